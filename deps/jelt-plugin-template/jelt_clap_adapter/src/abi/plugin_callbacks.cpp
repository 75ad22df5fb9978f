// The plug-in factory's create_plugin and the clap_plugin callbacks.
#include <cstring>
#include <thread>

#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "foundation/thread_id.hpp"
#include "jelt_clap_adapter/abi/entry_callbacks.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/interface/process.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::abi {

namespace {

using foundation::text::escape_for_log;
using jelt_log::Level;
using jelt_quor_gui::host_identity::PluginFormat;
using plugin_interface::PluginError;
// Takes a plug-in instance through its life under the host: create_plugin builds it and fills in
// its callback table, init gives it a core, an extension cache and an inactive processor, and
// activate and deactivate trade that processor for an active one and back. Activate and deactivate
// take the lifecycle guard first, hold the processor guard just long enough to check or empty a
// slot, and call the core under its mutex. The audio callbacks only try the processor guard and
// back off when it is taken, so they do not wait for that work.
constexpr std::string_view kCallbacksTarget = plugin_callbacks::kLogTarget;
constexpr std::string_view kEntryTarget = entry_callbacks::kLogTarget;

// ---- init ----

bool plugin_init(const clap_plugin_t* plugin) noexcept {
  InstanceState* instance = InstanceState::from(plugin);
  if (instance == nullptr) {
    JLOG_WARN(kCallbacksTarget, "plugin.init: missing plugin instance");
    return false;
  }
  return guarded(false, [&] {
    auto guard = LifecycleGuard::try_acquire(*instance);
    if (!guard) {
      JLOG_WARN(kCallbacksTarget, "plugin.init: lifecycle is busy");
      return false;
    }
    // Either a core or an extension cache marks an instance that went through init. Both are
    // stored at the end, so an init that failed earlier leaves neither and may be tried again.
    bool has_core = false;
    {
      std::lock_guard lock(instance->core_mutex());
      has_core = instance->core() != nullptr;
    }
    if (instance->extensions() != nullptr || has_core) {
      JLOG_WARN(kCallbacksTarget, "plugin.init: plugin instance is already initialized");
      return false;
    }

    // The context gets its own reference to this identity, since the log line after the core's
    // creation still reads it.
    auto identity = std::make_shared<const HostIdentity>(instance->host_identity().clone());
    host_proxy::HostProxies& proxies = instance->proxies();
    plugin_interface::PluginCreateContext context{
        identity,           proxies.params,    proxies.state, proxies.audio_ports,
        proxies.note_ports, proxies.lifecycle, proxies.gui,   proxies.host};
    plugin_interface::ProductFactory* factory = instance->entry().hooks().plugin_factory();
    if (factory == nullptr) {
      JLOG_WARN(kCallbacksTarget, "plugin.init: product factory returned no plugin core");
      return false;
    }
    std::unique_ptr<plugin_interface::PluginCore> core =
        factory->create_plugin_core(instance->plugin_id(), std::move(context));
    if (!core) {
      JLOG_WARN(kCallbacksTarget, "plugin.init: product factory returned no plugin core");
      return false;
    }

    const auto current = identity->current();
    JLOG_INFO(kCallbacksTarget, "plugin.init: host_context host=\"{}\" process=\"{}\" format={} clap_host_name=\"{}\"",
              escape_for_log(current.name), escape_for_log(current.process_name),
              jelt_quor_gui::host_identity::format_name(instance->host_identity().format),
              escape_for_log(instance->host_name().value_or("")));

    // Filled as a local object and handed to the instance only after the inactive processor
    // exists. Until then extensions() stays null, and get_extension and activate refuse on that.
    auto cache = std::make_unique<ExtensionCache>();
    cache->audio_ports = core->audio_ports();
    cache->configurable_audio_ports = core->configurable_audio_ports();
    cache->note_ports = core->note_ports();
    cache->params = core->params();
    // The one extension a core must offer: get_extension hands out the params table without
    // looking in the cache. The throw ends in guarded, whose fallback makes init answer false.
    if (!cache->params) throw std::logic_error("plugin core offers no params extension");

    auto inactive = core->create_inactive_processor();
    if (!inactive) {
      JLOG_WARN(kCallbacksTarget, "plugin.init: inactive processor creation failed: {}", inactive.error());
      return false;  // the core is dropped without PluginCore::destroy
    }

    cache->state = core->state();
    cache->gui = core->gui();
    cache->render = core->render();
    cache->tail = core->tail();
    cache->latency = core->latency();
    // Not a failure, because get_extension offers the latency table whether or not the core has
    // one.
    if (!cache->latency) {
      JLOG_WARN(kCallbacksTarget,
                "plugin.init: plugin has no latency extension; exposing zero-latency wrapper fallback");
    }
    if (!instance->set_extensions(std::move(cache))) {
      JLOG_WARN(kCallbacksTarget, "plugin.init: runtime was already initialized");
      return false;
    }

    instance->install_inactive_processor(std::move(*inactive));
    {
      std::lock_guard lock(instance->core_mutex());
      instance->core() = std::move(core);
    }
    // Comes last, once the extensions, the processor and the core are in place. plugin_destroy
    // clears it again, and announce_latency reads it to learn whether the instance is still there.
    proxies.binding->set_ready(true);
    return true;
  });
}

// ---- get_extension ----

const void* plugin_get_extension(const clap_plugin_t* plugin, const char* id) noexcept {
  return guarded<const void*>(nullptr, [&]() -> const void* {
    if (id == nullptr) {
      JRT_LOG(Level::Warn, kCallbacksTarget, "plugin.get_extension: null extension id");
      return nullptr;
    }
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kCallbacksTarget, "plugin.get_extension: missing plugin instance");
      return nullptr;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr) {
      JRT_LOG(Level::Warn, kCallbacksTarget, "plugin.get_extension: plugin instance is not initialized");
      return nullptr;
    }
    const std::string_view name(id);
    // Params, latency and the VST3 info are answered for any initialized instance. The ids after
    // them depend on the cache: a null member gives a null answer, which tells the host the
    // extension is not supported.
    if (name == CLAP_EXT_PARAMS) return &kParamsExtension;
    if (name == CLAP_EXT_LATENCY) return &kLatencyExtension;
    if (name == CLAP_PLUGIN_AS_VST3) return &kVst3InfoExtension;
    if (name == CLAP_EXT_STATE) return cache->state ? &kStateExtension : nullptr;
    if (name == CLAP_EXT_RENDER) return cache->render ? &kRenderExtension : nullptr;
    if (name == CLAP_EXT_TAIL) return cache->tail ? &kTailExtension : nullptr;
    if (name == CLAP_EXT_AUDIO_PORTS) return cache->audio_ports ? &kAudioPortsExtension : nullptr;
    if (name == CLAP_EXT_NOTE_PORTS) return cache->note_ports ? &kNotePortsExtension : nullptr;
    // The compat id is an older name for the same extension, so both lead to one table.
    if (name == CLAP_EXT_CONFIGURABLE_AUDIO_PORTS || name == CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT) {
      return cache->configurable_audio_ports ? &kConfigurableAudioPortsExtension : nullptr;
    }
    if (name == CLAP_EXT_GUI) return cache->gui ? &kGuiExtension : nullptr;
    return nullptr;
  });
}

// ---- activate / deactivate ----

void plugin_deactivate(const clap_plugin_t* plugin) noexcept;

bool holds_active_processor(InstanceState& instance) noexcept {
  // Waits for the guard instead of backing off, so a process or flush call that holds it at this
  // moment does not distort the answer.
  ProcessorGuard busy = ProcessorGuard::acquire_waiting(instance, true);
  return instance.active_slot() != nullptr;
}

// What the locked part of an activation came to.
enum class Activation {
  Refused,               // logged; no processor was made active
  Active,                // active; nothing to announce
  ActiveWithNewLatency,  // active; the host is to hear of the changed latency
};

// The checks, then one activate of the core, under the instance's lifecycle
// guard and core lock.
Activation activate_locked(InstanceState& instance, double sample_rate, std::uint32_t min_frames,
                           std::uint32_t max_frames) noexcept {
  return guarded(Activation::Refused, [&] {
    auto guard = LifecycleGuard::try_acquire(instance);
    if (!guard) {
      JLOG_WARN(kCallbacksTarget, "plugin.activate: lifecycle is busy");
      return Activation::Refused;
    }
    {
      // A guard that cannot be had means a process, reset or flush call is using a processor,
      // which is refused just like an active processor already in the slot. The guard is let go
      // before logging and is not held through the core's activation.
      auto busy = ProcessorGuard::try_acquire(instance);
      if (!busy || instance.active_slot() != nullptr) {
        if (busy) busy->release();
        JLOG_WARN(kCallbacksTarget, "plugin.activate: processor already exists or audio callback is busy");
        return Activation::Refused;
      }
    }
    const ExtensionCache* cache = instance.extensions();
    if (cache == nullptr) {
      JLOG_WARN(kCallbacksTarget, "plugin.activate: plugin instance is not initialized");
      return Activation::Refused;
    }
    std::unique_ptr<plugin_interface::InactiveProcessor> inactive;
    {
      // The slot is emptied under the processor guard because flush_inactive_processor uses the
      // processor under it. A flush that arrives from here on finds no active processor and then a
      // busy lifecycle, so it is dropped.
      ProcessorGuard busy = ProcessorGuard::acquire_waiting(instance, true);
      inactive = std::move(instance.inactive_slot());
    }
    if (!inactive) {
      JLOG_WARN(kCallbacksTarget, "plugin.activate: inactive processor is unavailable");
      return Activation::Refused;
    }
    std::lock_guard lock(instance.core_mutex());
    plugin_interface::PluginCore* core = instance.core().get();
    if (core == nullptr) {
      JLOG_WARN(kCallbacksTarget, "plugin.activate: plugin core is not initialized");
      return Activation::Refused;
    }
    plugin_interface::ActivateConfig config;
    // The host's tail proxy is passed on only if the core offers a tail extension; otherwise the
    // field keeps its default.
    if (cache->tail) config.host_tail = instance.proxies().tail->host_tail_proxy();
    config.sample_rate = sample_rate;
    config.min_frames = min_frames;
    config.max_frames = max_frames;
    auto result = core->activate(std::move(config), std::move(inactive));
    // A success that carries no processor is turned into an error, so that it takes the same
    // recovery path as a failed activation.
    if (result && !result->processor) {
      result = std::unexpected(PluginError::static_message("activation returned no processor"));
    }
    if (!result) {
      JLOG_WARN(kCallbacksTarget, "plugin.activate: plugin activate failed: {}", result.error());
      // The failed call has consumed the inactive processor. A new one goes into the slot so that
      // parameter flushes still have a target and the host can try activate again; without it the
      // next activate is refused.
      auto replacement = core->create_inactive_processor();
      if (replacement) {
        instance.install_inactive_processor(std::move(*replacement));
      } else {
        JLOG_WARN(kCallbacksTarget, "plugin.activate: inactive processor recreation failed after activation error: {}",
                  replacement.error());
      }
      return Activation::Refused;
    }
    // The first activation announces nothing: the host has no earlier latency
    // to correct and asks for this one once activate has returned. A host that
    // restarts the plug-in on every announcement (dropping its automation of
    // it) would otherwise restart each project it opens.
    Activation outcome = Activation::Active;
    // activated_before must be read ahead of mark_activated below. With latency_changed set both
    // times, the first activation comes out as Active and the second as ActiveWithNewLatency.
    if (result->latency_changed && instance.activated_before()) {
      if (cache->latency) {
        outcome = Activation::ActiveWithNewLatency;
      } else {
        JLOG_WARN(kCallbacksTarget, "plugin.activate: latency_changed requested without latency extension");
      }
    }
    instance.mark_activated();
    // The frame limit is stored before the processor goes in, because run_process measures each
    // block against it. Going from 512 to 1024 frames, a 1024-frame block would be rejected for as
    // long as the old limit stood.
    instance.set_max_frames(max_frames);
    instance.install_active_processor(std::move(result->processor));
    return outcome;
  });
}

// The host hears of the new latency still inside activate, but only once the
// instance is active and its lifecycle guard and core lock are released: a
// host that answers by restarting the plug-in or loading its state from
// inside the announcement finds an instance it may call. Answers whether a
// restart was asked for inside the announcement of an instance that is still
// the host's (`binding` tells whether the host destroyed it there) and still
// active (an instance the host deactivated there reports its latency at its
// next activation).
bool announce_latency(InstanceState& instance, host_proxy::HostBinding& binding) noexcept {
  {
    // Marks this thread as announcing for the length of the inner block only, so a restart the
    // host asks for in there is told apart from one asked for at any other time.
    const auto announcing = binding.lifecycle().announcing(foundation::current_thread_id().value);
    guarded_void([&] { instance.proxies().latency->changed(); });
  }
  // Taken before the other tests, so the request is used up even when the answer is false and
  // cannot turn up in a later announcement.
  const bool restart_asked = binding.lifecycle().take_restart_in_announcement();
  // The order of the tests matters: ready() goes through the binding the caller keeps alive, and
  // only if it holds may the instance be touched, since the host may have destroyed it.
  return restart_asked && binding.ready() && holds_active_processor(instance);
}

bool plugin_activate(const clap_plugin_t* plugin, double sample_rate, std::uint32_t min_frames,
                     std::uint32_t max_frames) noexcept {
  // A restart asked for inside the announcement (a state the host loaded there
  // changed the latency again) is not passed on to the host, which is still
  // inside its own activate call: it is done here, once. The instance is
  // activated again and its latency announced again, still inside activate.
  // Only a restart asked for inside the announcement of that second
  // activation goes to the host.
  for (bool may_restart = true;; may_restart = false) {
    // At most two rounds run. In the first, a restart request leads to a deactivate and another
    // pass; in the second, with may_restart false, it goes to the host and the loop ends.
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kCallbacksTarget, "plugin.activate: missing plugin instance");
      return false;
    }
    // If the second round is refused, the host gets false although the first one succeeded,
    // because the instance has been deactivated in between.
    const Activation activation = activate_locked(*instance, sample_rate, min_frames, max_frames);
    if (activation != Activation::ActiveWithNewLatency) return activation == Activation::Active;
    // Kept alive here: the host may destroy the instance inside the announcement.
    const std::shared_ptr<host_proxy::HostBinding> binding = instance->proxies().binding;
    // Also true when the host deactivated or destroyed the instance inside the announcement. The
    // instance is not touched after this.
    if (!announce_latency(*instance, *binding)) return true;
    if (!may_restart) {
      guarded_void([&] { instance->proxies().lifecycle->request_restart(); });
      return true;
    }
    JLOG_INFO(kCallbacksTarget,
              "plugin.activate: activating again for a restart asked for inside the latency announcement");
    // Possible here because activate_locked has let go of its lifecycle guard on return; with the
    // guard still held, this call would be refused as re-entrant. It puts back the inactive
    // processor the next round needs.
    plugin_deactivate(plugin);
  }
}

void plugin_deactivate(const clap_plugin_t* plugin) noexcept {
  InstanceState* instance = InstanceState::from(plugin);
  if (instance == nullptr) {
    JLOG_WARN(kCallbacksTarget, "plugin.deactivate: missing plugin instance");
    return;
  }
  guarded_void([&] {
    // Waits for lifecycle work on another thread, where activate gives up at once: the host gets
    // no result from this call and could not learn that it was refused.
    auto guard = LifecycleGuard::acquire_waiting(*instance);
    if (!guard) {
      JLOG_WARN(kCallbacksTarget, "plugin.deactivate: refused re-entrant call from inside another lifecycle callback");
      return;
    }
    std::unique_ptr<plugin_interface::ActiveProcessor> active;
    {
      // Waits for a running process or flush call to end, then empties the slot and clears the
      // flag in one step. Later process calls find no processor and answer with silence, and
      // flushes turn to the inactive path.
      ProcessorGuard busy = ProcessorGuard::acquire_waiting(*instance, true);
      active = std::move(instance->active_slot());
      if (active) instance->set_has_active(false);
    }
    // An instance that is not active is left as it is, so a repeated deactivate does nothing.
    if (!active) return;
    std::lock_guard lock(instance->core_mutex());
    plugin_interface::PluginCore* core = instance->core().get();
    if (core == nullptr) {
      JLOG_WARN(kCallbacksTarget, "plugin.deactivate: plugin core is not initialized");
      return;
    }
    // Called without the processor guard, so an audio callback that arrives during the core's work
    // returns at once. On failure no inactive processor goes back, and the next activate is
    // refused for want of one.
    auto inactive = core->deactivate(std::move(active));
    if (inactive) {
      instance->install_inactive_processor(std::move(*inactive));
    } else {
      JLOG_WARN(kCallbacksTarget, "plugin.deactivate: plugin deactivate failed: {}", inactive.error());
    }
  });
}

// ---- audio-thread housekeeping ----

bool plugin_start_processing(const clap_plugin_t* plugin) noexcept {
  InstanceState* instance = InstanceState::from(plugin);
  if (instance == nullptr) {
    JRT_LOG(Level::Warn, kCallbacksTarget, "plugin.start_processing: missing plugin instance");
    return false;
  }
  return guarded(false, [&] {
    auto busy = ProcessorGuard::try_acquire(*instance);
    if (!busy) return true;  // the audio callback is running
    const bool available = instance->active_slot() != nullptr;
    // Let go before logging, so that a process call is not turned away while the message is
    // written.
    busy->release();
    if (!available) JRT_LOG(Level::Warn, kCallbacksTarget, "plugin.start_processing: no processor is available");
    return available;
  });
}

// Nothing to release here: the active processor stays in its slot until deactivate takes it out.
void plugin_stop_processing(const clap_plugin_t*) noexcept {}

void plugin_reset(const clap_plugin_t* plugin) noexcept {
  InstanceState* instance = InstanceState::from(plugin);
  if (instance == nullptr) {
    JRT_LOG(Level::Warn, kCallbacksTarget, "plugin.reset: missing plugin instance");
    return;
  }
  guarded_void([&] {
    // A reset that finds the processor in use is dropped, not put off until later.
    auto busy = ProcessorGuard::try_acquire(*instance);
    if (!busy) {
      JRT_LOG(Level::Warn, kCallbacksTarget, "plugin.reset: processor is busy");
      return;
    }
    if (instance->active_slot()) {
      instance->active_slot()->reset();
    } else {
      JRT_LOG(Level::Debug, kCallbacksTarget, "plugin.reset: no processor is available");
    }
  });
}

void plugin_on_main_thread(const clap_plugin_t* plugin) noexcept {
  InstanceState* instance = InstanceState::from(plugin);
  if (instance == nullptr) {
    JLOG_WARN(kCallbacksTarget, "plugin.on_main_thread: missing plugin instance");
    return;
  }
  // The loading test stands first in the condition below, so a callback run from inside a state
  // load does not take the pending mark and leaves it for a later callback.
  guarded_void([&] {
    // A rescan a state load left for this callback, unless the host runs it
    // from inside that load. Made last, through the proxy kept alive here: the
    // host may destroy the instance from inside the rescan.
    const bool rescan =
        !instance->lifecycle().loading_on(foundation::current_thread_id().value) && instance->take_rescan_pending();
    const std::shared_ptr<host_proxy::ClapHostParams> params = instance->proxies().params;
    {
      std::lock_guard lock(instance->core_mutex());
      if (instance->core()) {
        instance->core()->on_main_thread();
      } else {
        JLOG_WARN(kCallbacksTarget, "plugin.on_main_thread: plugin core is not initialized");
      }
    }
    // The core mutex is released by now. A host that answers the rescan by deactivating or
    // activating would otherwise lock it a second time on this thread.
    if (rescan) params->rescan_values();
  });
}

// ---- destroy ----

void plugin_destroy(const clap_plugin_t* plugin) noexcept {
  InstanceState* instance = InstanceState::from(plugin);
  if (instance == nullptr) {
    JLOG_WARN(kCallbacksTarget, "plugin.destroy: missing plugin instance");
    return;
  }
  guarded_void([&] {
    auto guard = LifecycleGuard::acquire_waiting(*instance);
    if (!guard) {
      JLOG_WARN(kCallbacksTarget, "plugin.destroy: refused re-entrant call from inside another lifecycle callback");
      return;
    }
    // Cleared before the instance goes, so that an announce_latency still on the call stack sees
    // that it must not touch the instance any more.
    instance->proxies().binding->set_ready(false);
    // The lifecycle guard is handed over with the request instead of ending here, and nothing in
    // this callback uses the instance afterwards.
    request_destroy(instance, std::move(*guard));
  });
}

// ---- process ----

// Zeros what the host gave as outputs, skipping anything it left null.
void zero_host_outputs(const clap_process_t& process) noexcept {
  // Needed although run_process rejects a null array with a nonzero count: that rejection is an
  // error, and errors lead here.
  if (process.audio_outputs == nullptr) return;
  plugin_interface::zero_outputs(plugin_interface::AudioBuffers{nullptr, 0, process.audio_outputs,
                                                                process.audio_outputs_count, process.frames_count});
}

// Opened before the processor guard is tried, so the count covers calls that find it busy too.
// params_flush reads the count to log a flush that arrives while process is running.
struct DepthScope {
  InstanceState& instance;
  explicit DepthScope(InstanceState& i) noexcept : instance(i) { instance.enter_process(); }
  ~DepthScope() { instance.leave_process(); }
};

clap_process_status run_process(InstanceState& instance, const clap_process_t& process) {
  // A limit of 0 means none is set. With a limit of 512, a block of 512 frames passes and one of
  // 513 is an error, which plugin_process answers with silence.
  const std::uint32_t max_frames = instance.max_frames();
  if (max_frames != 0 && process.frames_count > max_frames) return CLAP_PROCESS_ERROR;

  // A null array is accepted when its count is 0, as for an instrument without audio inputs.
  if ((process.audio_inputs == nullptr && process.audio_inputs_count != 0) ||
      (process.audio_outputs == nullptr && process.audio_outputs_count != 0)) {
    JRT_LOG(Level::Error, kCallbacksTarget, "plugin.process: invalid audio buffers: {}",
            plugin_interface::display_text(plugin_interface::AudioBufferError::InvalidPortBuffer));
    return CLAP_PROCESS_ERROR;
  }
  auto buffers =
      plugin_interface::validate_audio_buffers(process.audio_inputs, process.audio_inputs_count, process.audio_outputs,
                                               process.audio_outputs_count, process.frames_count);
  if (!buffers) {
    JRT_LOG(Level::Error, kCallbacksTarget, "plugin.process: invalid audio buffers: {}",
            plugin_interface::display_text(buffers.error()));
    return CLAP_PROCESS_ERROR;
  }

  // Only tried, since the audio thread must not wait. A parameter flush, a reset or a lifecycle
  // step may hold the guard; this block is then silent and the next call tries again.
  auto busy = ProcessorGuard::try_acquire(instance);
  if (!busy) {
    JRT_LOG(Level::Debug, kCallbacksTarget, "plugin.process busy fd={}", instance.flush_depth());
    JRT_LOG(Level::Warn, kCallbacksTarget, "plugin.process: processor is busy");
    return CLAP_PROCESS_SLEEP;
  }
  plugin_interface::ActiveProcessor* processor = instance.active_slot().get();
  // The slot is empty before the first activate, after a deactivate and while the core is still
  // activating. That is no error, so the answer is sleep.
  if (processor == nullptr) {
    JRT_LOG(Level::Debug, kCallbacksTarget, "plugin.process: no processor is available");
    return CLAP_PROCESS_SLEEP;
  }
  plugin_interface::ProcessContext context;
  // CLAP allows a null transport for a host that runs freely; the context then keeps its default.
  if (process.transport != nullptr) context.transport = plugin_interface::transport_from_clap(*process.transport);
  context.audio = *buffers;
  context.input_events = process.in_events;
  context.output_events = process.out_events;
  context.frames_count = process.frames_count;
  context.sysex_store = &instance.sysex_store();
  auto status = processor->process(context);
  if (!status) {
    JRT_LOG(Level::Error, kCallbacksTarget, "plugin.process: processor failed: {}", status.error().display());
    return CLAP_PROCESS_ERROR;
  }
  return plugin_interface::to_clap_status(*status);
}

clap_process_status plugin_process(const clap_plugin_t* plugin, const clap_process_t* process) noexcept {
  InstanceState* instance = InstanceState::from(plugin);
  if (instance == nullptr) {
    JRT_LOG(Level::Error, kCallbacksTarget, "plugin.process: missing plugin instance");
    return CLAP_PROCESS_ERROR;
  }
  if (process == nullptr) {
    JRT_LOG(Level::Warn, kCallbacksTarget, "plugin.process: null process pointer");
    // Returns ahead of the depth scope and the zeroing, as there is no process data to find output
    // buffers in.
    return CLAP_PROCESS_SLEEP;
  }
  DepthScope depth(*instance);
  const clap_process_status status =
      guarded<clap_process_status>(CLAP_PROCESS_ERROR, [&] { return run_process(*instance, *process); });
  // Unless the processor succeeded, the host gets silence rather than whatever
  // its buffers held.
  if (status == CLAP_PROCESS_ERROR || status == CLAP_PROCESS_SLEEP) zero_host_outputs(*process);
  return status;
}

}  // namespace

// ---- the factory's create_plugin ----

const clap_plugin_t* create_plugin(const clap_plugin_factory_t* factory, const clap_host_t* host,
                                   const char* plugin_id) noexcept {
  return guarded<const clap_plugin_t*>(nullptr, [&]() -> const clap_plugin_t* {
    if (host == nullptr || plugin_id == nullptr) {
      JLOG_WARN(kEntryTarget, "factory.create_plugin: invalid arguments host_is_null={} plugin_id_is_null={}",
                host == nullptr, plugin_id == nullptr);
      return nullptr;
    }
    // CLAP's 0.x versions were development stages that are not compatible with 1.0 and later.
    if (host->clap_version.major == 0) {
      JLOG_WARN(kEntryTarget, "factory.create_plugin: incompatible CLAP version");
      return nullptr;
    }
    if (factory == nullptr) {
      JLOG_WARN(kEntryTarget, "factory.create_plugin: invalid factory pointer");
      return nullptr;
    }
    const std::string_view id(plugin_id);
    if (!foundation::text::is_valid_utf8(id)) {
      JLOG_WARN(kEntryTarget, "factory.create_plugin: invalid UTF-8 plugin id: {}", "invalid utf-8 sequence");
      return nullptr;
    }
    // The cast relies on the host passing back the factory table it was given, which sits inside a
    // FactoryWithEntry. That is how a plain C callback finds its entry without a global.
    EntryState& entry = *reinterpret_cast<const FactoryWithEntry<clap_plugin_factory_t>*>(factory)->entry;
    const EntryTables& tables = entry.tables();
    // Ends at the matching record, or at the table's size if there is none: with two records, an
    // index of 2 means the id is unknown.
    std::size_t index = 0;
    while (index < tables.records.size() && tables.records[index]->id != id) ++index;
    if (index == tables.records.size()) {
      JLOG_WARN(kEntryTarget, "factory.create_plugin: requested unknown plugin id");
      return nullptr;
    }

    std::optional<std::string> host_name;
    // A host without a name stays nullopt and is not turned into an empty string. The text is
    // copied, so it does not depend on the host's pointer later.
    if (host->name != nullptr) host_name = foundation::text::to_utf8_lossy(host->name);
    HostIdentity identity =
        HostIdentity::detect(host_name ? std::optional<std::string_view>(*host_name) : std::nullopt).identity;
    // Kept as a bool because identity is moved into the instance below, and the failure path still
    // has to know whether the attach hook ran.
    const bool plain_clap = identity.format == PluginFormat::unknown;
    if (plain_clap) entry.hooks().on_main_thread_attached();

    std::unique_ptr<InstanceState> instance;
    // Running out of memory is turned into a null instance, so that it reaches the branch below,
    // which undoes the attach.
    try {
      instance = create_instance_state(entry, index, std::string(id), host, std::move(host_name), std::move(identity));
    } catch (const std::bad_alloc&) {
      instance = nullptr;
    }
    if (!instance) {
      if (plain_clap) entry.hooks().on_main_thread_detached();
      JLOG_WARN(kEntryTarget, "factory.create_plugin: failed to allocate plugin instance state");
      return nullptr;
    }
    // From here no smart pointer owns the instance: the host holds it through plugin_data until
    // plugin_destroy passes it to request_destroy.
    InstanceState* record = instance.release();
    clap_plugin_t& clap = const_cast<clap_plugin_t&>(*record->clap());
    clap.plugin_data = record;
    clap.init = plugin_init;
    clap.destroy = plugin_destroy;
    clap.activate = plugin_activate;
    clap.deactivate = plugin_deactivate;
    clap.start_processing = plugin_start_processing;
    clap.stop_processing = plugin_stop_processing;
    clap.reset = plugin_reset;
    clap.process = plugin_process;
    clap.get_extension = plugin_get_extension;
    clap.on_main_thread = plugin_on_main_thread;
    // Counted only once nothing further can fail, so a refused creation leaves the entry's count
    // as it was.
    entry.instance_acquired();
    return &clap;
  });
}

}  // namespace jelt_clap_adapter::abi

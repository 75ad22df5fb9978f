// The state extension: the core's state blob through the host's streams.
#include "foundation/log.hpp"
#include "foundation/thread_id.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"
#include "jelt_clap_adapter/abi/host_buffers.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::abi {

namespace {

using jelt_log::Level;

constexpr std::string_view kStateTarget = "jelt_clap_adapter::abi::state_extension";

bool state_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) noexcept {
  return guarded(false, [&] {
    if (stream == nullptr) {
      JLOG_WARN(kStateTarget, "state.save: null stream");
      return false;
    }
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kStateTarget, "state.save: missing plugin instance");
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->state) {
      JLOG_DEBUG(kStateTarget, "state.save: plugin has no state support");
      return false;
    }
    plugin_interface::PluginResult<plugin_interface::StateSaveResult> saved = cache->state->save();
    if (!saved) {
      JLOG_WARN(kStateTarget, "state.save: plugin save_state failed: {}", saved.error());
      return false;
    }
    const std::size_t length = saved->bytes.size();
    const bool written = write_stream(*stream, saved->bytes);
    if (written) {
      JLOG_DEBUG(kStateTarget, "state.save: wrote byte_len={}", length);
    } else {
      JLOG_WARN(kStateTarget, "state.save: writing state stream failed byte_len={}", length);
    }
    if (saved->completion) saved->completion(written);
    return written;
  });
}

bool state_load(const clap_plugin_t* plugin, const clap_istream_t* stream) noexcept {
  return guarded(false, [&] {
    if (stream == nullptr) {
      JLOG_WARN(kStateTarget, "state.load: null stream");
      return false;
    }
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kStateTarget, "state.load: missing plugin instance");
      return false;
    }
    // Waiting for the lifecycle guard from inside process or flush could
    // stall the audio thread; the stream is not even read.
    if (instance->inside_realtime_callback()) {
      JRT_LOG(Level::Warn, kStateTarget, "state.load: rejected from realtime callback");
      return false;
    }
    std::optional<std::vector<std::uint8_t>> bytes = read_stream_to_end(*stream);
    if (!bytes) {
      JLOG_WARN(kStateTarget, "state.load: failed to read state stream");
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->state) {
      JLOG_DEBUG(kStateTarget, "state.load: plugin has no state support");
      return false;
    }
    std::optional<LifecycleGuard> guard = LifecycleGuard::acquire_waiting(*instance);
    if (!guard) {
      JLOG_WARN(kStateTarget, "state.load: rejected lifecycle re-entry");
      return false;
    }
    const std::size_t length = bytes->size();
    const plugin_interface::PluginStatus loaded = cache->state->load(std::move(*bytes));
    if (!loaded) {
      JLOG_WARN(kStateTarget, "state.load: plugin restore_state failed: {}", loaded.error());
      return false;
    }
    JLOG_DEBUG(kStateTarget, "state.load: restored byte_len={}", length);
    // The host re-reads the values from its main-thread callback, once this
    // call has returned: a callback the host runs at once, from inside the
    // request (or the restart request the guard lets out), leaves the rescan
    // to the next one. The binding and the proxy, kept alive here, do nothing
    // if the host destroys the instance meanwhile.
    instance->set_rescan_pending();
    const std::shared_ptr<host_proxy::HostBinding> binding = instance->proxies().binding;
    const std::shared_ptr<host_proxy::ClapHostLifecycle> lifecycle = instance->proxies().lifecycle;
    const auto loading = binding->lifecycle().loading(foundation::current_thread_id().value);
    guard.reset();
    lifecycle->request_callback();
    return true;
  });
}

}  // namespace

const clap_plugin_state_t kStateExtension{
    .save = state_save,
    .load = state_load,
};

}  // namespace jelt_clap_adapter::abi

/*
 * Carries the plugin's requests to the host through CLAP's C callbacks. The proxies share one
 * HostBinding and a host pointer they do not own. A typical call first checks that the binding is
 * ready, then takes the host's function pointers from a cell that is filled on demand, and reaches
 * the host only if the needed pointer exists. The readiness check has to precede the lookup,
 * because CLAP forbids get_extension before plugin.init. Restart requests are also routed by the
 * lifecycle sequence, which may hold them back.
 */
#include "jelt_clap_adapter/host_proxy/host_proxies.hpp"

#include "foundation/log.hpp"
#include "foundation/thread_id.hpp"

namespace jelt_clap_adapter::host_proxy {

namespace {

// The host's extension struct, or null when the host cannot be asked or has none.
const void* lookup(const clap_host_t* host, const char* id) {
  // A null result becomes a record that is not present, so a host without the extension and one
  // that cannot be asked look the same to callers.
  if (host == nullptr || host->get_extension == nullptr) return nullptr;
  return host->get_extension(host, id);
}

// Not ready: logs the proxy's before-init line and answers false.
bool ready_or_log(const HostBinding& binding, std::string_view target, std::string_view prefix) {
  // The caller usually logs its own "unavailable" line as well, so one early call can leave two
  // lines in the log.
  if (binding.ready()) return true;
  JLOG_DEBUG(target, "{}: host extension unavailable before plugin.init", prefix);
  return false;
}

}  // namespace

// ---- params ----

const ParamsRecord& ClapHostParams::record() {
  return cell_.get_or_fill([this] {
    ParamsRecord record;
    // present only says that the host returned the extension struct. Its individual callbacks may
    // still be null, which is why each method tests the pointer it needs before calling.
    if (const auto* ext = static_cast<const clap_host_params_t*>(lookup(host_, CLAP_EXT_PARAMS))) {
      record = {true, ext->rescan, ext->clear, ext->request_flush};
    }
    return record;
  });
}

void ClapHostParams::request_flush() {
  // The order of the two tests matters: || skips record() while the binding is not ready, so the
  // host is not queried too early and the cell is not filled with an absent record that would
  // outlast init.
  if (!ready_or_log(*binding_, kLogTarget, "host_params") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_params.request_flush: host params extension unavailable");
    return;
  }
  if (record().request_flush == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_params.request_flush: host request_flush callback unavailable");
    return;
  }
  record().request_flush(host_);
}

void ClapHostParams::rescan(std::uint32_t flags) {
  if (!ready_or_log(*binding_, kLogTarget, "host_params") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_params.rescan: host params extension unavailable");
    return;
  }
  if (record().rescan == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_params.rescan: host rescan callback unavailable");
    return;
  }
  // The flags are handed on unexamined; the caller has to pass CLAP's own rescan bits.
  record().rescan(host_, flags);
}

void ClapHostParams::clear(std::uint32_t param_id, std::uint32_t flags) {
  if (!ready_or_log(*binding_, kLogTarget, "host_params") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_params.clear: host params extension unavailable");
    return;
  }
  if (record().clear == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_params.clear: host clear callback unavailable");
    return;
  }
  record().clear(host_, param_id, flags);
}

// The same host callback as rescan with the flag fixed to CLAP_PARAM_RESCAN_VALUES, which tells
// the host that values changed. It logs under its own name so the two can be told apart.
void ClapHostParams::rescan_values() {
  if (!ready_or_log(*binding_, kLogTarget, "host_params") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_params.rescan_values: host params extension unavailable");
    return;
  }
  if (record().rescan == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_params.rescan_values: host rescan callback unavailable");
    return;
  }
  record().rescan(host_, CLAP_PARAM_RESCAN_VALUES);
}

// ---- state ----

void ClapHostState::mark_dirty() {
  if (ready_or_log(*binding_, kLogTarget, "host_state")) {
    const StateRecord& record = cell_.get_or_fill([this] {
      StateRecord r;
      const auto* ext = static_cast<const clap_host_state_t*>(lookup(host_, CLAP_EXT_STATE));
      // Unlike the params record, this one is present only if the callback itself exists, so a
      // single test of present is enough before the call below.
      if (ext != nullptr && ext->mark_dirty != nullptr) r = {true, ext->mark_dirty};
      return r;
    });
    if (record.present) {
      record.mark_dirty(host_);
      return;
    }
  }
  JLOG_DEBUG(kLogTarget, "host_state.mark_dirty: host state extension unavailable");
}

// ---- audio ports ----

const AudioPortsRecord& ClapHostAudioPorts::record() {
  return cell_.get_or_fill([this] {
    AudioPortsRecord record;
    if (const auto* ext = static_cast<const clap_host_audio_ports_t*>(lookup(host_, CLAP_EXT_AUDIO_PORTS))) {
      record = {true, ext->is_rescan_flag_supported, ext->rescan};
    }
    return record;
  });
}

// False covers three cases: the host is unreachable, it lacks the callback, or it really does not
// support the flag. Callers cannot tell them apart except through the log.
bool ClapHostAudioPorts::is_rescan_flag_supported(std::uint32_t flag) {
  if (!ready_or_log(*binding_, kLogTarget, "host_audio_ports") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_audio_ports.is_rescan_flag_supported: host extension unavailable");
    return false;
  }
  if (record().is_rescan_flag_supported == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_audio_ports.is_rescan_flag_supported: host callback unavailable");
    return false;
  }
  return record().is_rescan_flag_supported(host_, flag);
}

void ClapHostAudioPorts::rescan(std::uint32_t flags) {
  if (!ready_or_log(*binding_, kLogTarget, "host_audio_ports") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_audio_ports.rescan: host extension unavailable");
    return;
  }
  if (record().rescan == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_audio_ports.rescan: host callback unavailable");
    return;
  }
  record().rescan(host_, flags);
}

// ---- note ports ----

const NotePortsRecord& ClapHostNotePorts::record() {
  return cell_.get_or_fill([this] {
    NotePortsRecord record;
    if (const auto* ext = static_cast<const clap_host_note_ports_t*>(lookup(host_, CLAP_EXT_NOTE_PORTS))) {
      record = {true, ext->supported_dialects, ext->rescan};
    }
    return record;
  });
}

// Returns a bit mask, so 0 reads as "no dialects" whether the host said so or could not be asked.
std::uint32_t ClapHostNotePorts::supported_dialects() {
  if (!ready_or_log(*binding_, kLogTarget, "host_note_ports") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_note_ports.supported_dialects: host extension unavailable");
    return 0;
  }
  if (record().supported_dialects == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_note_ports.supported_dialects: host callback unavailable");
    return 0;
  }
  return record().supported_dialects(host_);
}

void ClapHostNotePorts::rescan(std::uint32_t flags) {
  if (!ready_or_log(*binding_, kLogTarget, "host_note_ports") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_note_ports.rescan: host extension unavailable");
    return;
  }
  if (record().rescan == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_note_ports.rescan: host callback unavailable");
    return;
  }
  record().rescan(host_, flags);
}

// ---- lifecycle ----

ClapHostLifecycle::ClapHostLifecycle(std::shared_ptr<HostBinding> binding, const clap_host_t* host) noexcept
    : binding_(std::move(binding)), host_(host) {
  // These members of the host struct are only copied here, not called, so the proxy can be built
  // before plugin.init. The calls themselves wait for the binding to be ready.
  if (host != nullptr) {
    request_restart_ = host->request_restart;
    request_process_ = host->request_process;
    request_callback_ = host->request_callback;
  }
}

namespace {
// Shared tail of the three core requests. The function pointer may be null and is tested after
// readiness; name only serves the log.
void call_core(const HostBinding& binding, const clap_host_t* host, void (*function)(const clap_host_t*),
               std::string_view name) {
  if (!binding.ready()) {
    JLOG_DEBUG(ClapHostLifecycle::kLogTarget, "host.{}: host lifecycle unavailable before plugin.init", name);
    return;
  }
  if (function == nullptr) {
    JLOG_DEBUG(ClapHostLifecycle::kLogTarget, "host.{}: callback unavailable", name);
    return;
  }
  function(host);
}
}  // namespace

void ClapHostLifecycle::request_restart() {
  // Before init the routing is skipped and the request falls through to call_core, which logs and
  // drops it. Nothing is held for later in that case.
  if (binding_->ready()) {
    // The calling thread's id is part of the decision, so the same request may be held on one
    // thread and passed on another.
    switch (binding_->lifecycle().route_restart(foundation::current_thread_id().value)) {
      case LifecycleSequence::Restart::Held:
        JLOG_DEBUG(kLogTarget, "host.request_restart: held until the lifecycle callback releases the instance");
        return;
      case LifecycleSequence::Restart::Announcing:
        JLOG_DEBUG(kLogTarget, "host.request_restart: asked inside the latency announcement; activate restarts itself");
        return;
      // Leaves only the switch, so the request goes on to the host below.
      case LifecycleSequence::Restart::Pass:
        break;
    }
  }
  call_core(*binding_, host_, request_restart_, "request_restart");
}
void ClapHostLifecycle::request_process() { call_core(*binding_, host_, request_process_, "request_process"); }
void ClapHostLifecycle::request_callback() { call_core(*binding_, host_, request_callback_, "request_callback"); }

// True means the host accepted the new latency directly. False after the ready check means the
// restart route was taken instead, and before init it means that nothing was asked at all.
bool ClapHostLifecycle::request_latency_change(std::uint32_t latency) {
  if (!binding_->ready()) {
    JLOG_DEBUG(kLogTarget, "host.request_latency_change: host lifecycle unavailable before plugin.init");
    return false;
  }
  // Looked up anew on each call, as this extension has no cached record.
  const auto* ext = static_cast<const clap_host_latency_change_t*>(lookup(host_, CLAP_EXT_HOST_LATENCY_CHANGE));
  if (ext != nullptr && ext->request_latency_change != nullptr && ext->request_latency_change(host_, latency)) {
    return true;
  }
  // Reached when the extension or its callback is missing and when the host refuses. It goes
  // through request_restart and not straight to call_core, so the restart can still be held or
  // absorbed by the latency announcement.
  request_restart();
  return false;
}

// ---- gui ----

const GuiRecord& ClapHostGui::record() {
  return cell_.get_or_fill([this] {
    GuiRecord record;
    const auto* ext = static_cast<const clap_host_gui_t*>(lookup(host_, CLAP_EXT_GUI));
    // A GUI extension that cannot resize counts as no GUI extension.
    if (ext != nullptr && ext->request_resize != nullptr) {
      record = {true,       ext->resize_hints_changed, ext->request_resize, ext->request_show, ext->request_hide,
                ext->closed};
    }
    return record;
  });
}

void ClapHostGui::resize_hints_changed() {
  if (!ready_or_log(*binding_, kLogTarget, "host_gui") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_gui.resize_hints_changed: host GUI extension unavailable");
    return;
  }
  if (record().resize_hints_changed == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_gui.resize_hints_changed: host resize_hints_changed callback unavailable");
    return;
  }
  record().resize_hints_changed(host_);
}

// Reports failure through the returned error instead of a log line of its own. Not being ready and
// having no usable GUI extension give the same message; a refusal by the host gives a different
// one.
std::expected<void, PluginError> ClapHostGui::request_resize(std::uint32_t width, std::uint32_t height) {
  if (!ready_or_log(*binding_, kLogTarget, "host_gui") || !record().present) {
    return std::unexpected(PluginError::static_message("host does not expose CLAP GUI extension"));
  }
  // No null test is needed: record() marks the extension present only when request_resize exists.
  if (!record().request_resize(host_, width, height)) {
    return std::unexpected(PluginError::static_message("host rejected GUI resize request"));
  }
  return {};
}

bool ClapHostGui::request_show() {
  if (!ready_or_log(*binding_, kLogTarget, "host_gui") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_gui.request_show: host GUI extension unavailable");
    return false;
  }
  if (record().request_show == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_gui.request_show: host request_show callback unavailable");
    return false;
  }
  // The host's own answer is passed back, so false can also mean that it declined.
  return record().request_show(host_);
}

bool ClapHostGui::request_hide() {
  if (!ready_or_log(*binding_, kLogTarget, "host_gui") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_gui.request_hide: host GUI extension unavailable");
    return false;
  }
  if (record().request_hide == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_gui.request_hide: host request_hide callback unavailable");
    return false;
  }
  return record().request_hide(host_);
}

void ClapHostGui::closed(bool was_destroyed) {
  if (!ready_or_log(*binding_, kLogTarget, "host_gui") || !record().present) {
    JLOG_DEBUG(kLogTarget, "host_gui.closed: host GUI extension unavailable");
    return;
  }
  if (record().closed == nullptr) {
    JLOG_DEBUG(kLogTarget, "host_gui.closed: host closed callback unavailable");
    return;
  }
  record().closed(host_, was_destroyed);
}

// ---- latency and tail ----

namespace {
// The id selects which of the two extensions is read. A null callback counts as absent, so users
// of the record need only test present.
ChangedRecord changed_record(const clap_host_t* host, const char* id) {
  ChangedRecord record;
  // clap_host_latency and clap_host_tail both hold a single `changed`.
  const auto* ext = static_cast<const clap_host_latency_t*>(lookup(host, id));
  if (ext != nullptr && ext->changed != nullptr) record = {true, ext->changed};
  return record;
}
}  // namespace

void HostLatency::changed() {
  if (ready_or_log(*binding_, kLogTarget, "host_latency")) {
    // The record sits in this object's own cell, apart from the tail proxy's, so the two ids
    // cannot be mixed up although they share changed_record.
    const ChangedRecord& record = cell_.get_or_fill([this] { return changed_record(host_, CLAP_EXT_LATENCY); });
    if (record.present) {
      record.changed(host_);
      return;
    }
  }
  JLOG_DEBUG(kLogTarget, "host_latency.changed: host latency extension unavailable");
}

// Hands out an object for tail changes instead of forwarding one call. Null means that the host is
// not ready or has no tail callback. The early return before init leaves the cell untouched, so
// asking again after init can still succeed.
std::unique_ptr<HostTail> HostTailProxy::host_tail_proxy() {
  if (!ready_or_log(*binding_, kLogTarget, "host_tail")) return nullptr;
  const ChangedRecord& record = cell_.get_or_fill([this] { return changed_record(host_, CLAP_EXT_TAIL); });
  if (!record.present) return nullptr;
  // The new object gets the raw host pointer and callback, with the extension lookup already done
  // here.
  return std::make_unique<HostTail>(host_, record.changed);
}

// One binding is shared by all the proxies, so they become ready together. A null host is
// accepted, since lookup and the lifecycle constructor both test for it. Six proxies and the
// binding are shared_ptr, which lets a caller keep them alive on its own, as state_load does with
// binding and lifecycle; latency and tail have a single owner.
HostProxies HostProxies::create(const clap_host_t* host) {
  HostProxies proxies;
  proxies.host = host;
  proxies.binding = std::make_shared<HostBinding>();
  proxies.params = std::make_shared<ClapHostParams>(proxies.binding, host);
  proxies.state = std::make_shared<ClapHostState>(proxies.binding, host);
  proxies.audio_ports = std::make_shared<ClapHostAudioPorts>(proxies.binding, host);
  proxies.note_ports = std::make_shared<ClapHostNotePorts>(proxies.binding, host);
  proxies.lifecycle = std::make_shared<ClapHostLifecycle>(proxies.binding, host);
  proxies.gui = std::make_shared<ClapHostGui>(proxies.binding, host);
  proxies.latency = std::make_unique<HostLatency>(proxies.binding, host);
  proxies.tail = std::make_unique<HostTailProxy>(proxies.binding, host);
  return proxies;
}

}  // namespace jelt_clap_adapter::host_proxy

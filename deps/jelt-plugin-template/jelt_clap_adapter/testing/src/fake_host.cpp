/*
 * Fills the CLAP host tables with captureless functions that find their FakeHost through
 * host_data, record the call as text and, where a result is due, return the one set in the
 * options. The plug-in reaches the extension tables through extension(), which counts each lookup
 * separately from the recorded calls. One mutex guards the call list and the lookup counts, but
 * not the options, so change those only while no host call can run.
 */
#include "jelt_clap_adapter/testing/fake_host.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace jelt_clap_adapter::testing {

namespace {

// Depends on host_data being the FakeHost itself, which is why the class can't be copied and must
// outlive any plug-in that holds its host pointer.
FakeHost& self(const clap_host_t* host) { return *static_cast<FakeHost*>(host->host_data); }

// Chooses between the function and null once, during construction. Later edits to null_functions
// have no effect, whereas missing_extensions and the result switches are read on each call. The
// plus sign before each lambda turns it into a plain function pointer, without which F would be a
// closure type that can't be null.
template <typename F>
F pick(const FakeHostOptions& options, std::string_view key, F function) {
  return options.null_functions.contains(std::string(key)) ? nullptr : function;
}

}  // namespace

FakeHost::FakeHost(FakeHostOptions options) : options_(std::move(options)) {
  // Refers to the member, since the parameter has already been moved from.
  const auto& o = options_;
  host_.clap_version = o.version;
  host_.host_data = this;
  // Points into options_.name, so replacing that string after construction can leave the host with
  // a stale pointer.
  host_.name = o.name ? o.name->c_str() : nullptr;
  host_.vendor = "Test";
  host_.url = "";
  host_.version = "1.0";
  host_.get_extension = pick(
      o, "host:get_extension", +[](const clap_host_t* h, const char* id) { return self(h).extension(id); });
  host_.request_restart = pick(
      o, "host:request_restart", +[](const clap_host_t* h) { self(h).record("host.request_restart"); });
  host_.request_process = pick(
      o, "host:request_process", +[](const clap_host_t* h) { self(h).record("host.request_process"); });
  host_.request_callback = pick(
      o, "host:request_callback", +[](const clap_host_t* h) { self(h).record("host.request_callback"); });

  params_.rescan = pick(
      o, "clap.params:rescan",
      +[](const clap_host_t* h, uint32_t flags) { self(h).record(fmt::format("params.rescan({})", flags)); });
  params_.clear = pick(
      o, "clap.params:clear", +[](const clap_host_t* h, clap_id id, uint32_t flags) {
        self(h).record(fmt::format("params.clear({},{})", id, flags));
      });
  params_.request_flush = pick(
      o, "clap.params:request_flush", +[](const clap_host_t* h) { self(h).record("params.request_flush"); });
  state_.mark_dirty = pick(
      o, "clap.state:mark_dirty", +[](const clap_host_t* h) { self(h).record("state.mark_dirty"); });
  audio_ports_.is_rescan_flag_supported = pick(
      o, "clap.audio-ports:is_rescan_flag_supported", +[](const clap_host_t* h, uint32_t flag) {
        self(h).record(fmt::format("audio_ports.is_rescan_flag_supported({})", flag));
        return self(h).options().rescan_flag_supported;
      });
  audio_ports_.rescan = pick(
      o, "clap.audio-ports:rescan",
      +[](const clap_host_t* h, uint32_t flags) { self(h).record(fmt::format("audio_ports.rescan({})", flags)); });
  note_ports_.supported_dialects = pick(
      o, "clap.note-ports:supported_dialects", +[](const clap_host_t* h) {
        self(h).record("note_ports.supported_dialects");
        return self(h).options().note_dialects;
      });
  note_ports_.rescan = pick(
      o, "clap.note-ports:rescan",
      +[](const clap_host_t* h, uint32_t flags) { self(h).record(fmt::format("note_ports.rescan({})", flags)); });
  gui_.resize_hints_changed = pick(
      o, "clap.gui:resize_hints_changed", +[](const clap_host_t* h) { self(h).record("gui.resize_hints_changed"); });
  gui_.request_resize = pick(
      o, "clap.gui:request_resize", +[](const clap_host_t* h, uint32_t width, uint32_t height) {
        self(h).record(fmt::format("gui.request_resize({},{})", width, height));
        return self(h).options().gui_resize_accepts;
      });
  gui_.request_show = pick(
      o, "clap.gui:request_show", +[](const clap_host_t* h) {
        self(h).record("gui.request_show");
        return self(h).options().gui_show_result;
      });
  gui_.request_hide = pick(
      o, "clap.gui:request_hide", +[](const clap_host_t* h) {
        self(h).record("gui.request_hide");
        return self(h).options().gui_hide_result;
      });
  gui_.closed = pick(
      o, "clap.gui:closed",
      +[](const clap_host_t* h, bool was_destroyed) { self(h).record(fmt::format("gui.closed({})", was_destroyed)); });
  latency_.changed = pick(
      o, "clap.latency:changed", +[](const clap_host_t* h) {
        self(h).record("latency.changed");
        // Runs after record() has released the mutex, so the callback may lead to further host
        // calls without a deadlock.
        if (self(h).options().inside_latency_changed) self(h).options().inside_latency_changed();
      });
  tail_.changed = pick(
      o, "clap.tail:changed", +[](const clap_host_t* h) { self(h).record("tail.changed"); });
  // The default options list this extension as missing, so the function is reachable only after a
  // test takes it out of missing_extensions.
  latency_change_.request_latency_change = pick(
      o, std::string(CLAP_EXT_HOST_LATENCY_CHANGE) + ":request_latency_change",
      +[](const clap_host_t* h, uint32_t latency) {
        self(h).record(fmt::format("host.request_latency_change({})", latency));
        return self(h).options().latency_change_accepts;
      });
}

// Returns a copy, so the caller can walk it while further calls are recorded.
std::vector<std::string> FakeHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeHost::count(std::string_view call) const {
  std::lock_guard lock(mutex_);
  // Compares the whole text including arguments: "params.rescan(1)" doesn't count
  // "params.rescan(2)".
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

void FakeHost::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::size_t FakeHost::lookups(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = lookups_.find(id);
  return it == lookups_.end() ? 0 : it->second;
}

void FakeHost::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

const void* FakeHost::extension(std::string_view id) {
  {
    // The count comes first and so includes ids that are unknown or switched off. The scope ends
    // the lock before options_ is read.
    std::lock_guard lock(mutex_);
    ++lookups_[std::string(id)];
  }
  // Checked on each lookup, so a test can remove or restore an extension while the host is in use.
  if (options_.missing_extensions.contains(std::string(id))) return nullptr;
  if (id == CLAP_EXT_PARAMS) return &params_;
  if (id == CLAP_EXT_STATE) return &state_;
  if (id == CLAP_EXT_AUDIO_PORTS) return &audio_ports_;
  if (id == CLAP_EXT_NOTE_PORTS) return &note_ports_;
  if (id == CLAP_EXT_GUI) return &gui_;
  if (id == CLAP_EXT_LATENCY) return &latency_;
  if (id == CLAP_EXT_TAIL) return &tail_;
  if (id == CLAP_EXT_HOST_LATENCY_CHANGE) return &latency_change_;
  return nullptr;
}

}  // namespace jelt_clap_adapter::testing

// A recording CLAP host for tests: core host functions, the host extensions
// the plug-in looks up, and switches to remove an extension or null one of
// its functions. Calls are recorded as short texts such as "params.rescan(1)".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "clap_abi/clap.hpp"

namespace jelt_clap_adapter::testing {

struct FakeHostOptions {
  std::optional<std::string> name = std::string("Fake Host");
  clap_version_t version = kClapVersion;
  // Extension ids the host answers with null ("clap.params", "clap.gui", ...).
  std::set<std::string> missing_extensions = {CLAP_EXT_HOST_LATENCY_CHANGE};
  // "extension:function" pairs left null, e.g. "clap.gui:request_resize";
  // "host:request_restart" nulls a core host function; "host:get_extension" too.
  std::set<std::string> null_functions;
  bool latency_change_accepts = true;
  bool gui_resize_accepts = true;
  bool gui_show_result = true;
  bool gui_hide_result = true;
  bool rescan_flag_supported = true;
  std::uint32_t note_dialects = CLAP_NOTE_DIALECT_CLAP;
  // Run inside latency.changed, once it is recorded (a host that answers there).
  std::function<void()> inside_latency_changed;
};

class FakeHost {
 public:
  explicit FakeHost(FakeHostOptions options = {});
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  const clap_host_t* host() const noexcept { return &host_; }
  FakeHostOptions& options() noexcept { return options_; }

  // Recorded host calls, in order (extension lookups not included).
  std::vector<std::string> calls() const;
  std::size_t count(std::string_view call) const;
  void clear_calls();
  // How often the plug-in asked for an extension id.
  std::size_t lookups(std::string_view id) const;

  void record(std::string call);
  const void* extension(std::string_view id);

 private:
  FakeHostOptions options_;
  clap_host_t host_{};
  clap_host_params_t params_{};
  clap_host_state_t state_{};
  clap_host_audio_ports_t audio_ports_{};
  clap_host_note_ports_t note_ports_{};
  clap_host_gui_t gui_{};
  clap_host_latency_t latency_{};
  clap_host_tail_t tail_{};
  clap_host_latency_change_t latency_change_{};
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::size_t, std::less<>> lookups_;
};

}  // namespace jelt_clap_adapter::testing

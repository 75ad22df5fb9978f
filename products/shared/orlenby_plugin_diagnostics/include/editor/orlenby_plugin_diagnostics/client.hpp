// The process-wide owner of the crash-report decision: live instances, the
// user's consent, the host, and the running crash-report client.
//
// Threads: every member may be called from any thread. The "Sentry state"
// lock guards the client state; when the main-thread state lock of the
// watchdog is held too, that one is taken first. One process-wide object
// (diagnostics_client()), never destroyed; tests build their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crash_report/crash_report.hpp"
#include "foundation/poisonable_mutex.hpp"
#include "orlenby_plugin_diagnostics/context.hpp"
#include "orlenby_plugin_diagnostics/main_thread.hpp"

namespace orlenby_plugin_diagnostics {

using client::kLogTarget;

// Vantrel Pro's identity; the DSN comes from the build option VANTREL_CRASH_REPORT_DSN.
const DiagnosticsIdentity& vantrel_identity() noexcept;

struct ClientState {
  std::optional<HostIdentity> host_identity;
  crash_report::ClientHandle client;
  std::uint64_t instance_count = 0;
  std::uint64_t session_epoch = 0;
  bool opted_out = true;
  bool validation_host = false;
  bool unconfigured_noted = false;  // the build has no crash-report address, and the log said so
};

// Bit-or flags and compare-and-swap counters, kept for the life of the loaded plug-in.
struct ReportLimits {
  std::atomic<std::uint8_t> gui_failures{0};
  std::atomic<std::uint8_t> frontend_errors{0};
  std::atomic<std::uint8_t> page_load_timeouts{0};
  std::atomic<std::uint8_t> page_load_delays{0};
};

class DiagnosticsClient {
 public:
  using RuntimeVersionQuery = std::function<std::expected<std::string, std::string>()>;

  struct Options {
    const DiagnosticsIdentity* identity = &vantrel_identity();
    // None: HTTP to the DSN.
    std::shared_ptr<crash_report::Transport> transport{};
    // The web-view runtime's version; none: reported as unavailable.
    RuntimeVersionQuery runtime_version{};
  };

  explicit DiagnosticsClient(Options options);
  ~DiagnosticsClient();
  DiagnosticsClient(const DiagnosticsClient&) = delete;
  DiagnosticsClient& operator=(const DiagnosticsClient&) = delete;

  using Guard = foundation::PoisonableMutex<ClientState>::Guard;
  // None when poisoned (logged).
  std::optional<Guard> lock();

  void register_instance(const HostIdentity& identity, bool opted_out);
  void release_instance();
  void set_opted_out(bool opted_out);
  // True unless a client runs, the user opted in and the host is not a validation host.
  bool is_reporting_suppressed();

  // The per-instance context; call right after register_instance.
  GuiReportContext new_context(const HostIdentity& identity);
  const std::string& session_id();
  std::optional<std::string> report_runtime_version();

  // The message when `api` was called off the recorded main thread (reported once per code).
  std::optional<std::string> report_main_thread_violation(std::string_view api, const HostIdentity& identity);

  const DiagnosticsIdentity& identity() const noexcept { return *options_.identity; }
  client::MainThreadDiagnostics& main_thread() noexcept { return main_thread_; }
  ReportLimits& limits() noexcept { return limits_; }
  bool client_running();

  // Test hook.
  void poison_state_for_testing() noexcept { state_.poison_for_testing(); }

 private:
  void update(ClientState& state);
  void shutdown(crash_report::ClientHandle client);
  void configure_crash_report_scope(std::uint64_t epoch, const std::optional<ReportIdentity>& identity);
  void send_main_thread_event(const client::MainThreadEvent& event);

  Options options_;
  foundation::PoisonableMutex<ClientState> state_;
  std::atomic<std::uint64_t> instance_counter_{1};
  std::once_flag session_once_;
  std::string session_id_;
  std::once_flag runtime_once_;
  std::optional<std::string> runtime_version_;
  ReportLimits limits_;
  client::MainThreadDiagnostics main_thread_;
};

// Sets the six host and system tags of `identity`.
void set_identity_tags(crash_report::Scope& scope, const ReportIdentity& identity);

// The process-wide client.
DiagnosticsClient& diagnostics_client();

// True when the switch variable keeps reporting off: its value is exactly
// "0", or the host is a validation host. It can never switch reporting on.
bool crash_reporting_env_override(std::string_view variable, std::string_view product_name, bool validation_host);

// The before-send filter: strips native detail from "gui." reports and
// machine-identifying paths and names from every report. Never drops.
crash_report::Event scrub_event(crash_report::Event event);

}  // namespace orlenby_plugin_diagnostics

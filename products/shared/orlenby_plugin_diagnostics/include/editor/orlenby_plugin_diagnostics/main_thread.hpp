// Main-thread watchdog: records the thread a host declared as the plug-in's
// main thread and reports hosts that break the threading rules (attach or
// detach from another thread, detach without attach, GUI calls from another
// thread). Each kind of problem is reported once per entry initialisation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/thread_id.hpp"
#include "orlenby_plugin_diagnostics/context.hpp"

namespace orlenby_plugin_diagnostics::client {

inline constexpr std::string_view kLogTarget = kClientLogTarget;
// The product name that begins every log line of the diagnostics client.
inline constexpr std::string_view kProductName = "Vantrel";

inline constexpr std::string_view kCodeAttachMismatch = "clap.main_thread_attach_mismatch";
inline constexpr std::string_view kCodeDetachMismatch = "clap.main_thread_detach_mismatch";
inline constexpr std::string_view kCodeDetachWithoutAttach = "clap.main_thread_detach_without_attach";
inline constexpr std::string_view kCodeViolation = "clap.main_thread_violation";

struct MainThreadEvent {
  std::string message;
  std::string_view code;
  std::string api;
  foundation::ThreadId current;
  std::optional<foundation::ThreadId> expected;
  // The reporting instance's host; none for attach and detach problems.
  std::optional<ReportIdentity> identity{};
};

class MainThreadDiagnostics {
 public:
  // Receives every event that is reported (after the Error line is logged).
  using EventSink = std::function<void(const MainThreadEvent&)>;

  explicit MainThreadDiagnostics(std::string_view product_name = kProductName);

  // Forgets the main thread, the attach count and the codes already reported.
  void reset();
  void on_attached();
  void on_detached();
  // The message when `api` is called from a thread other than the recorded
  // main thread; none otherwise.
  // `identity` is asked only when a violation is recorded.
  std::optional<std::string> report_violation(std::string_view api,
                                              const std::function<std::optional<ReportIdentity>()>& identity = nullptr);

  // On validation hosts the main thread is never tracked.
  void set_validation_host(bool validation_host) noexcept;
  void set_event_sink(EventSink sink);

  std::optional<foundation::ThreadId> expected_main_thread() const;
  std::uint64_t attach_count() const;
  std::vector<std::string_view> reported_codes() const;

 private:
  void record_event(MainThreadEvent event);  // state lock held

  std::string product_name_;
  std::atomic<bool> validation_host_{false};

  mutable std::mutex mutex_;
  std::vector<std::string_view> reported_codes_;
  std::optional<foundation::ThreadId> expected_;
  std::uint64_t attach_count_ = 0;
  EventSink sink_;
};

// The process-wide watchdog (that of the process-wide diagnostics client).
MainThreadDiagnostics& main_thread_diagnostics();

void reset_main_thread_diagnostics();
void on_main_thread_attached();
void on_main_thread_detached();

}  // namespace orlenby_plugin_diagnostics::client

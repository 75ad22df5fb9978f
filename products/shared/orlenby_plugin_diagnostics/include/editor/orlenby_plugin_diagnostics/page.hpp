// The per-editor page-load watch and the page's "vantrel.page_diagnostic"
// command. The watch counts only the time the editor is shown and reports a
// page that has not rendered after 10 s of it. Where the page is loaded by an
// external browser, its loading begins when that browser connects, so the
// watch counts from then: the time before it is the person's, not the page's.
//
// Threads: the editor's GUI (run-loop) thread only. The editor owns the
// watch through a shared handle; timers and commands hold weak references.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "foundation/seams.hpp"
#include "orlenby_plugin_diagnostics/gui_reports.hpp"

namespace orlenby_plugin_diagnostics::page {

inline constexpr std::string_view kLogTarget = "orlenby_plugin_diagnostics::page";
inline constexpr auto kPageLoadTimeout = std::chrono::seconds(10);
// While a browser is awaited, how often the watch looks whether the web view
// has begun loading the page after all.
inline constexpr auto kWebViewCheckInterval = std::chrono::seconds(1);
inline constexpr std::uint8_t kErrorEventsPerWatch = 5;
inline constexpr std::size_t kReasonCharacters = 2048;

using gui_reports::PageLoadStage;
using gui_reports::PageLoadState;

// Dropping the handle cancels its timer.
class TimerCancelHandle {
 public:
  TimerCancelHandle() = default;
  explicit TimerCancelHandle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  TimerCancelHandle(TimerCancelHandle&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  TimerCancelHandle& operator=(TimerCancelHandle&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  ~TimerCancelHandle() { reset(); }
  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

// One-shot timers of the editor's run loop. The callback runs on the loop
// thread, never after the loop has shut down.
class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;
  // None when the loop has shut down.
  virtual std::optional<TimerCancelHandle> schedule(std::chrono::nanoseconds delay, std::function<void()> callback) = 0;
  // A scheduler on the same loop that the watch may keep for timers it sets
  // from a timer's callback; none when there is no such thing.
  virtual std::shared_ptr<TimerScheduler> lasting() const { return nullptr; }
};

// Reads the web view's page-load state cell.
using PageLoadStateReader = std::function<PageLoadState()>;

class PageLoadWatch : public std::enable_shared_from_this<PageLoadWatch> {
 public:
  static std::shared_ptr<PageLoadWatch> create(DiagnosticsClient& client, GuiReportContext context);

  void install(PageLoadStateReader state);
  // Starts the visible-time clock and arms the timeout for the rest of the 10 s.
  void resume(TimerScheduler& scheduler);
  // Stops the clock and disarms the timeout.
  void pause();
  // The browser bridge is on: the page may also be opened in a browser. The
  // web view's page is timed all the same; when the time is up and the web
  // view has not even begun loading the page (a web view that runs no
  // pages), nothing is reported and the watch awaits a browser instead. A
  // web view that begins loading the page later gets its 10 s of visible
  // time from then, as a browser does: whichever starts the page, a page
  // that does not render is reported once.
  void bridge_started();
  // A browser connected. With the bridge on and the web view not loading
  // the page, the first browser's page gets its 10 s of visible time from
  // now; a page the web view is loading keeps its clock.
  void browser_connected(TimerScheduler& scheduler);
  bool awaiting_browser() const noexcept { return awaiting_browser_; }
  std::chrono::nanoseconds visible_elapsed() const;
  // Runs one page event; the reply is always {"ok": true}.
  nlohmann::json handle_page_diagnostic(const nlohmann::json& arguments);

  PageLoadStage stage() const noexcept { return stage_; }
  bool running() const noexcept { return visible_since_.has_value(); }
  bool timeout_reported() const noexcept { return timeout_reported_; }

  // The timers' callbacks.
  static void on_page_load_timeout(const std::weak_ptr<PageLoadWatch>& watch);
  static void on_web_view_check(const std::weak_ptr<PageLoadWatch>& watch);

 private:
  PageLoadWatch(DiagnosticsClient& client, GuiReportContext context);
  std::uint64_t visible_elapsed_ms() const;
  // Arms the timeout for the rest of the 10 s.
  void arm(TimerScheduler& scheduler);
  // Awaiting a browser: the page's clock starts over when the web view has
  // begun loading it, or the next look is scheduled.
  void check_web_view();
  // Starts the page's 10 s of visible time over, from now.
  void start_clock_over(TimerScheduler& scheduler);
  void on_error_event(const nlohmann::json& arguments);
  // The installed page-load state is past "not started".
  bool embedded_page_loading() const;

  std::optional<TimerCancelHandle> timer_;
  std::shared_ptr<TimerScheduler> lasting_;  // for the timers set from a timer's callback
  GuiReportContext context_;
  std::chrono::nanoseconds visible_time_{0};
  std::optional<foundation::MonotonicTime> visible_since_;
  DiagnosticsClient& client_;
  PageLoadStateReader state_;
  bool timeout_reported_ = false;
  bool bridge_on_ = false;
  bool browser_timed_ = false;  // the clock started over at a browser's connection or the web view's late start
  bool awaiting_browser_ = false;
  PageLoadStage stage_ = PageLoadStage::webview_requested;
  std::uint8_t error_events_ = 0;
};

}  // namespace orlenby_plugin_diagnostics::page

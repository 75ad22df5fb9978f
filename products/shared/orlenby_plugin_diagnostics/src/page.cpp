/*
 * Measures how long a page takes to render while its editor is visible, and reports a timeout, a
 * late render or a script error through gui_reports. resume() and pause() start and stop the
 * visible clock, while handle_page_diagnostic() takes the page's own events and moves the stage
 * on. When time runs out with the bridge on and the web view not yet loading, the watch polls the
 * web view instead of reporting, and the clock starts over once loading begins or a browser
 * connects. Timer callbacks hold weak pointers, so a watch may be destroyed while one is pending.
 */
#include "orlenby_plugin_diagnostics/page.hpp"

#include <nlohmann/json.hpp>

#include "foundation/log.hpp"
#include "foundation/text.hpp"

namespace orlenby_plugin_diagnostics::page {

using nlohmann::json;

namespace {

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  // The lead byte gives the length of each character: 0x41 is one byte, 0xC3 two, 0xE2 three, 0xF0
  // four. With "é1" and a count of 1, i ends at 2, so no character is split.
  std::size_t i = 0;
  while (i < text.size() && count > 0) {
    const auto lead = static_cast<unsigned char>(text[i]);
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    --count;
  }
  return text.substr(0, std::min(i, text.size()));
}

// The arguments come from the page and may be any JSON, so a wrong type counts as missing instead
// of throwing.
std::optional<std::string> string_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A non-negative integer; any other value counts as missing.
std::optional<std::uint64_t> count_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The JSON library keeps an integer built from a plain int as signed, so 12 can arrive this way
  // too; -1 and 2.5 end as missing.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::shared_ptr<PageLoadWatch> PageLoadWatch::create(DiagnosticsClient& client, GuiReportContext context) {
  // The timers rely on weak_from_this(), which is empty unless a shared_ptr owns the watch; their
  // callbacks would then do nothing.
  return std::shared_ptr<PageLoadWatch>(new PageLoadWatch(client, std::move(context)));
}

PageLoadWatch::PageLoadWatch(DiagnosticsClient& client, GuiReportContext context)
    : context_(std::move(context)), client_(client) {}

// Without a reader the web view counts as not loading, and a timeout is reported without a
// page-load state.
void PageLoadWatch::install(PageLoadStateReader state) { state_ = std::move(state); }

void PageLoadWatch::resume(TimerScheduler& scheduler) {
  // Resuming a running watch would move visible_since_ forward and lose the time since the first
  // call.
  if (stage_ == PageLoadStage::rendered || running()) return;
  visible_since_ = foundation::monotonic_now();
  // The clock still runs after a reported timeout, so that a late render can tell its elapsed
  // time, but no timer is armed.
  if (timeout_reported_) return;
  // check_web_view() arms timers after this call has returned, when the caller's scheduler may be
  // gone.
  if (auto kept = scheduler.lasting()) lasting_ = std::move(kept);
  if (awaiting_browser_) {
    check_web_view();
    return;
  }
  arm(scheduler);
}

void PageLoadWatch::arm(TimerScheduler& scheduler) {
  // Only the time not yet used is armed: after 6 s visible of a 10 s timeout the delay is 4 s. It
  // stops at zero and is never negative.
  const auto remaining =
      visible_time_ >= kPageLoadTimeout ? std::chrono::nanoseconds(0) : kPageLoadTimeout - visible_time_;
  std::weak_ptr<PageLoadWatch> weak = weak_from_this();
  // A scheduler that cannot arm leaves timer_ empty; the clock runs on without a timeout.
  timer_ = scheduler.schedule(remaining, [weak] { on_page_load_timeout(weak); });
}

void PageLoadWatch::start_clock_over(TimerScheduler& scheduler) {
  // From here on a timeout is reported rather than waited out again, and further browser
  // connections are ignored.
  browser_timed_ = true;
  awaiting_browser_ = false;
  visible_time_ = std::chrono::nanoseconds(0);
  // While hidden, only the counted time is cleared; the next resume() arms the full timeout.
  if (!running()) return;
  visible_since_ = foundation::monotonic_now();
  arm(scheduler);
}

void PageLoadWatch::check_web_view() {
  // Without a kept scheduler there is no polling, and the wait ends through browser_connected() or
  // a later resume().
  if (!lasting_) return;
  if (embedded_page_loading()) {
    start_clock_over(*lasting_);
    return;
  }
  std::weak_ptr<PageLoadWatch> weak = weak_from_this();
  timer_ = lasting_->schedule(kWebViewCheckInterval, [weak] { on_web_view_check(weak); });
}

void PageLoadWatch::on_web_view_check(const std::weak_ptr<PageLoadWatch>& weak) {
  const std::shared_ptr<PageLoadWatch> watch = weak.lock();
  // The watch may have been hidden, or its clock started over, since this check was scheduled.
  if (!watch || !watch->running() || !watch->awaiting_browser_) return;
  if (watch->stage_ == PageLoadStage::rendered || watch->timeout_reported_) return;
  watch->check_web_view();
}

void PageLoadWatch::bridge_started() { bridge_on_ = true; }

bool PageLoadWatch::embedded_page_loading() const { return state_ && state_() != PageLoadState::NotStarted; }

void PageLoadWatch::browser_connected(TimerScheduler& scheduler) {
  if (!bridge_on_ || browser_timed_ || stage_ == PageLoadStage::rendered || timeout_reported_) return;
  // A page already loading in the web view keeps its own clock; a browser must not give it more
  // time.
  if (embedded_page_loading()) return;
  start_clock_over(scheduler);
}

void PageLoadWatch::pause() {
  // Dropping the handle cancels the pending timer, so hidden time cannot trigger a timeout.
  timer_.reset();
  if (visible_since_) {
    visible_time_ += foundation::monotonic_now() - *visible_since_;
    visible_since_.reset();
  }
}

std::chrono::nanoseconds PageLoadWatch::visible_elapsed() const {
  auto elapsed = visible_time_;
  if (visible_since_) elapsed += foundation::monotonic_now() - *visible_since_;
  return elapsed;
}

std::uint64_t PageLoadWatch::visible_elapsed_ms() const {
  // Fractions are cut off, not rounded: 1999.9 ms gives 1999.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(visible_elapsed()).count());
}

void PageLoadWatch::on_page_load_timeout(const std::weak_ptr<PageLoadWatch>& weak) {
  const std::shared_ptr<PageLoadWatch> watch = weak.lock();
  if (!watch) return;
  if (!watch->running() || watch->stage_ == PageLoadStage::rendered || watch->timeout_reported_) return;
  if (watch->bridge_on_ && !watch->browser_timed_ && !watch->embedded_page_loading()) {
    // The web view has not begun loading the page: the page is not running
    // here, and the person will open it in a browser, unless the web view
    // begins after all.
    watch->awaiting_browser_ = true;
    // The fired timer is dropped first, because check_web_view() may return without setting a new
    // one.
    watch->timer_.reset();
    watch->check_web_view();
    return;
  }
  // This blocks a second timeout report and makes a later "rendered" event send a delay report.
  watch->timeout_reported_ = true;
  std::optional<PageLoadState> state;
  if (watch->state_) state = watch->state_();
  gui_reports::report_page_load_problem(watch->client_, watch->context_, gui_reports::PageLoadTimeout{state},
                                        watch->stage_, watch->visible_elapsed_ms());
}

// The reply is the same for known, unknown and malformed events, so the page learns nothing about
// what was done with them.
json PageLoadWatch::handle_page_diagnostic(const json& arguments) {
  const std::optional<std::string> event = string_member(arguments, "event");
  if (event == "html") {
    // Events can arrive out of order; a late "html" must not move a started script back.
    if (stage_ == PageLoadStage::webview_requested) stage_ = PageLoadStage::html_started;
  } else if (event == "script") {
    if (stage_ != PageLoadStage::rendered) stage_ = PageLoadStage::script_started;
  } else if (event == "rendered") {
    if (stage_ != PageLoadStage::rendered) {
      timer_.reset();
      if (timeout_reported_) {
        gui_reports::report_page_load_problem(client_, context_, gui_reports::PageLoadDelayed{},
                                              PageLoadStage::rendered, visible_elapsed_ms());
      }
      stage_ = PageLoadStage::rendered;
    }
  } else if (event == "error") {
    on_error_event(arguments);
  }
  return json{{"ok", true}};
}

void PageLoadWatch::on_error_event(const json& arguments) {
  // The cap covers logging as well as sending, so a page that fails in a loop cannot flood the
  // log.
  if (error_events_ >= kErrorEventsPerWatch) return;
  error_events_ += 1;
  if (foundation::log::level_enabled(foundation::log::Level::Error)) {
    const std::string detail = foundation::text::to_utf8_lossy(string_member(arguments, "detail").value_or(""));
    JLOG_ERROR(kLogTarget, "code=gui.frontend_error instance={} diagnostic_session_id={} reason={}",
               context_.context.instance_id, context_.context.session_id,
               foundation::text::escape_for_log(first_characters(detail, kReasonCharacters)));
  }
  gui_reports::FrontendError problem{
      .line = count_member(arguments, "line"),
      .column = count_member(arguments, "column"),
      .kind = string_member(arguments, "kind"),
      .file = string_member(arguments, "file"),
  };
  gui_reports::report_page_load_problem(client_, context_, problem, stage_, visible_elapsed_ms());
}

}  // namespace orlenby_plugin_diagnostics::page

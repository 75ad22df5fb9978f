/*
 * Tests when a page-load watch reports a timeout, with the watch's timer on a run loop owned by
 * the test thread and a manual clock in place of real waiting. A test takes the loop with
 * RunLoop::init, creates a watch, resumes it, and then lets pump_for move time on in exact steps.
 * Results are read mostly from the captured log text, where a report shows its code, stage, page
 * state and elapsed time. The last test needs no loop: it sends page events through the registered
 * command.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "foundation/log_capture.hpp"

#include "orlenby_plugin_diagnostics/page_command.hpp"
#include "orlenby_plugin_diagnostics/page_run_loop.hpp"
#include "test_fixtures.hpp"
#include "win32_shim/testing.hpp"

namespace orlenby_plugin_diagnostics::page {
namespace {

using namespace std::chrono_literals;
using run_loop::RunLoop;

// The calling thread plays the host's GUI thread and pumps its messages.
class PageWatchOnTheRunLoop : public ::testing::Test {
 protected:
  // Tests call init without a matching release, so this gives up the references the thread still
  // holds, whether or not the test released one itself. The pump afterwards handles leftover
  // messages while the clock and the client still exist; the watches, locals of the test body, are
  // already gone.
  void TearDown() override {
    while (RunLoop::is_loop_thread()) RunLoop::release();
    win32_shim::pump_until_idle();
  }

  win32_shim::ManualClock clock;
  testing::TestIdentity id;
  // The options hold a pointer into `id`, so `id` must be declared first: it is then built before
  // the client and destroyed after it.
  DiagnosticsClient client{DiagnosticsClient::Options{.identity = &id.identity}};
  foundation::log::LogCapture capture;
};

TEST_F(PageWatchOnTheRunLoop, TheTimeoutFiresAfterTenSecondsOfVisibleTime) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto watch = PageLoadWatch::create(client, client.new_context(testing::reaper_host()));
  // A finished load does not stop the timeout, because no rendered event ever comes. The state
  // only appears in the report as page_load=finished.
  watch->install([] { return PageLoadState::Finished; });
  resume(*watch, *loop);
  win32_shim::pump_for(6000ms);
  watch->pause();
  win32_shim::pump_for(60000ms);
  EXPECT_FALSE(capture.contains_fragment("gui.page_load_timeout")) << "hidden time does not count";
  resume(*watch, *loop);
  // Visible time is 6000 + 3999 = 9999 ms here, one short of the limit. The next millisecond makes
  // it 10000, and the 60000 hidden ones add nothing.
  win32_shim::pump_for(3999ms);
  EXPECT_FALSE(capture.contains_fragment("gui.page_load_timeout"));
  win32_shim::pump_for(1ms);
  EXPECT_TRUE(capture.contains_fragment("code=gui.page_load_timeout stage=webview_requested page_load=finished"));
  EXPECT_TRUE(capture.contains_fragment("elapsed_ms=10000"));
}

TEST_F(PageWatchOnTheRunLoop, RenderingCancelsTheTimerAndAGoneLoopSchedulesNothing) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto watch = PageLoadWatch::create(client, client.new_context(testing::reaper_host()));
  resume(*watch, *loop);
  win32_shim::pump_for(3000ms);
  watch->handle_page_diagnostic({{"event", "rendered"}});
  // With the 3000 ms before it this makes 23000 ms, well past the limit, so a timer that survived
  // the rendered event would have reported by now.
  win32_shim::pump_for(20000ms);
  EXPECT_FALSE(capture.contains_fragment("gui.page_load"));

  auto late = PageLoadWatch::create(client, client.new_context(testing::reaper_host()));
  std::weak_ptr<RunLoop> weak = *loop;
  // Drops the test's own handle and then the thread's reference, so the scheduler is built from
  // whatever weak.lock() still finds. Scheduling must then be refused and not fail in some other
  // way.
  loop->reset();
  RunLoop::release();
  RunLoopTimerScheduler scheduler(weak.lock());
  EXPECT_FALSE(scheduler.schedule(1s, [] {}));
}

TEST_F(PageWatchOnTheRunLoop, OnTheBrowserRoadThePageIsTimedFromTheBrowsersConnection) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  // The web view never begins loading the page (it runs none).
  auto watch = PageLoadWatch::create(client, client.new_context(testing::reaper_host()));
  watch->install([] { return PageLoadState::NotStarted; });
  watch->bridge_started();
  resume(*watch, *loop);
  win32_shim::pump_for(60000ms);
  EXPECT_FALSE(capture.contains_fragment("gui.page_load")) << "the minute before a browser came is the person's";
  EXPECT_TRUE(watch->awaiting_browser());
  browser_connected(*watch, *loop);
  EXPECT_FALSE(watch->awaiting_browser());
  // Counted from the browser's connection: 9999 + 1 gives the 10000 ms in the report. Had the
  // minute before counted, elapsed_ms would be 70000.
  win32_shim::pump_for(9999ms);
  EXPECT_FALSE(capture.contains_fragment("gui.page_load_timeout"));
  win32_shim::pump_for(1ms);
  EXPECT_TRUE(capture.contains_fragment("code=gui.page_load_timeout stage=webview_requested page_load=not_started"));
  EXPECT_TRUE(capture.contains_fragment("elapsed_ms=10000"));

  // A later browser does not start the clock again.
  auto rendered = PageLoadWatch::create(client, client.new_context(testing::reaper_host()));
  rendered->bridge_started();
  resume(*rendered, *loop);
  browser_connected(*rendered, *loop);
  win32_shim::pump_for(3000ms);
  rendered->handle_page_diagnostic({{"event", "rendered"}});
  browser_connected(*rendered, *loop);
  // A clock restarted by the second connection would read 0 here, as no time is pumped after it.
  EXPECT_EQ(rendered->visible_elapsed(), 3000ms);
}

TEST_F(PageWatchOnTheRunLoop, WithTheBridgeOnAWebViewThatBeginsLateIsTimedFromItsBeginningAndReportedOnce) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  struct Case {
    const char* name;
    bool hidden_meanwhile;  // the editor is hidden and shown again while a browser is awaited
    bool browser_connects;  // a browser connects too, after the web view began
  };
  const Case cases[] = {{"shown throughout", false, false},
                        {"hidden and shown again", true, false},
                        {"a browser connects later", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    // The callback reads this variable by reference, so changing it later plays the web view's
    // progress. It is declared before the watch and so outlives it.
    PageLoadState state = PageLoadState::NotStarted;
    auto watch = PageLoadWatch::create(client, client.new_context(testing::reaper_host()));
    watch->install([&state] { return state; });
    watch->bridge_started();
    resume(*watch, *loop);
    win32_shim::pump_for(10000ms);
    EXPECT_TRUE(watch->awaiting_browser());
    if (c.hidden_meanwhile) {
      watch->pause();
      win32_shim::pump_for(30000ms);
      resume(*watch, *loop);
    }
    win32_shim::pump_for(5000ms);
    // The web view begins loading the page and stalls.
    state = PageLoadState::Started;
    // Nothing calls the watch between the state change and the next check. It has to notice the
    // start by itself while the loop is pumped, within this one second.
    win32_shim::pump_for(1000ms);
    EXPECT_FALSE(watch->awaiting_browser());
    if (c.browser_connects) browser_connected(*watch, *loop);
    // Since the web view began, 1000 + 8000 = 9000 ms have passed, so no report is due. The next
    // 2000 make it 11000, which leaves room for a start noticed up to a second late.
    win32_shim::pump_for(8000ms);
    EXPECT_FALSE(capture.contains_fragment("gui.page_load_timeout"));
    win32_shim::pump_for(2000ms);
    EXPECT_TRUE(capture.contains_fragment("code=gui.page_load_timeout stage=webview_requested page_load=started"));
    win32_shim::pump_for(60000ms);
    browser_connected(*watch, *loop);
    win32_shim::pump_for(60000ms);
    // Counts the records because contains_fragment cannot tell one report from two. Two more
    // minutes and another browser connection must not have added a second.
    std::size_t reports = 0;
    for (const auto& record : capture.records())
      reports += record.message.find("code=gui.page_load_timeout") != std::string::npos;
    EXPECT_EQ(reports, 1u);
  }
}

TEST_F(PageWatchOnTheRunLoop, WithTheBridgeOnAPageTheWebViewLoadsIsTimedFromTheEditorsOpening) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto watch = PageLoadWatch::create(client, client.new_context(testing::reaper_host()));
  watch->install([] { return PageLoadState::Started; });
  watch->bridge_started();
  resume(*watch, *loop);
  win32_shim::pump_for(4000ms);
  browser_connected(*watch, *loop);  // keeps the web view's clock
  // 4000 + 6000 reaches the limit from the opening. A clock restarted by the browser would stand
  // at 6000 and report nothing.
  win32_shim::pump_for(6000ms);
  EXPECT_TRUE(capture.contains_fragment("code=gui.page_load_timeout stage=webview_requested page_load=started"));
  EXPECT_TRUE(capture.contains_fragment("elapsed_ms=10000"));
}

TEST_F(PageWatchOnTheRunLoop, ThePageCommandDrivesTheWatchAndAlwaysRepliesOk) {
  auto watch = PageLoadWatch::create(client, client.new_context(testing::reaper_host()));
  auto handler = quor::CommandHandler::create();
  register_page_diagnostic_command(watch, *handler);
  auto command = handler->lookup("vantrel.page_diagnostic");
  ASSERT_TRUE(command);
  auto call = [&](std::shared_ptr<const nlohmann::json> args) {
    return foundation::async::block_on(command->call({"vantrel.page_diagnostic", std::move(args), {}, {}}));
  };
  EXPECT_EQ(call(std::make_shared<nlohmann::json>(nlohmann::json{{"event", "script"}})),
            quor::CommandResult(nlohmann::json{{"ok", true}}));
  EXPECT_EQ(watch->stage(), PageLoadStage::script_started);
  // A null argument pointer gets the same reply as a valid event, so the page never sees an error
  // from this command.
  EXPECT_EQ(call(nullptr), quor::CommandResult(nlohmann::json{{"ok", true}}));
}

}  // namespace
}  // namespace orlenby_plugin_diagnostics::page

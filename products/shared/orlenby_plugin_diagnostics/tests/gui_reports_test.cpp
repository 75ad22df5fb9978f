/*
 * Tests the reports about a plugin's GUI: failures to create it, script errors, page timeouts and
 * late renders, plus the lists and versions those reports rely on. A PageLoadWatch gets its events
 * by direct calls, its time from the test world's clock and its timers from a scheduler that fires
 * on request, so no test waits for real time. Results are read in two places, the captured log and
 * the in-memory transport, because logging and sending have different limits. Reading what was
 * sent closes the client, so it comes last in a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "foundation/log_capture.hpp"
#include "orlenby_plugin_diagnostics/gui_reports.hpp"
#include "orlenby_plugin_diagnostics/page.hpp"
#include "test_fixtures.hpp"
#include "webview2_fake/testing.hpp"

namespace orlenby_plugin_diagnostics {
namespace {

using foundation::log::Level;
using foundation::log::LogCapture;
using gui_reports::PageLoadStage;
using gui_reports::PageLoadState;
using nlohmann::json;
using page::PageLoadWatch;
using namespace std::chrono_literals;

// The script files of the page this build ships, named as the page names an
// error's file.
std::vector<std::string> built_page_scripts() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VANTREL_PAGE_DIST)) {
    if (entry.path().extension() == ".js") names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting makes the choice in built_page_script()
  // repeatable.
  std::ranges::sort(names);
  return names;
}

// The built script whose name starts with `prefix`.
std::string built_page_script(std::string_view prefix) {
  for (const auto& name : built_page_scripts()) {
    if (name.starts_with(prefix)) return name;
  }
  // This marks the test as failed but does not stop it, so the caller goes on with an empty name.
  ADD_FAILURE() << "the page build has no script " << prefix << "*";
  return {};
}

// Timers that fire when the test says so.
class ManualScheduler final : public page::TimerScheduler {
 public:
  struct Timer {
    std::chrono::nanoseconds delay;
    std::function<void()> callback;
    // The flag is shared with the cancel handle, so cancelling still reaches the timer after the
    // vector has moved it.
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
  };
  std::optional<page::TimerCancelHandle> schedule(std::chrono::nanoseconds delay,
                                                  std::function<void()> callback) override {
    // Stands in for a loop that has shut down, which gives no handle.
    if (shut_down) return std::nullopt;
    // Entries are never removed, so timers.size() counts every timer armed so far, cancelled ones
    // included.
    timers.push_back({delay, std::move(callback)});
    return page::TimerCancelHandle([cancelled = timers.back().cancelled] { *cancelled = true; });
  }
  // Runs the newest live timer; false when there is none.
  bool fire() {
    // A watch arms its newest timer last, so the search runs from the back and skips cancelled
    // ones.
    for (auto it = timers.rbegin(); it != timers.rend(); ++it) {
      if (!*it->cancelled) {
        *it->cancelled = true;
        it->callback();
        return true;
      }
    }
    return false;
  }
  bool live() const {
    return std::ranges::any_of(timers, [](const Timer& t) { return !*t.cancelled; });
  }
  std::vector<Timer> timers;
  bool shut_down = false;
};

class GuiReportsTest : public ::testing::Test {
 protected:
  void SetUp() override { client->register_instance(testing::reaper_host(), false); }
  // The client goes before the hub is reset, and the identity and transport it was given are
  // members that live longer still.
  void TearDown() override {
    client->release_instance();
    client.reset();
    crash_report::reset_hub_for_testing();
  }

  // Takes only what has been delivered so far, without waiting; sent() is the one that drains
  // first.
  std::vector<json> events() {
    std::vector<json> out;
    for (const auto& envelope : transport->envelopes()) out.push_back(testing::event_of(envelope));
    return out;
  }
  std::vector<json> sent() {
    // Delivery runs on the client's thread; closing drains it.
    crash_report::current_client()->close(2000ms);
    return events();
  }
  std::shared_ptr<PageLoadWatch> watch() {
    return PageLoadWatch::create(*client, client->new_context(testing::reaper_host()));
  }
  // Counts records, not occurrences, so a fragment found twice in one line adds 1.
  std::size_t lines_with(std::string_view fragment) const {
    std::size_t n = 0;
    for (const auto& r : capture.records()) n += r.message.find(fragment) != std::string::npos;
    return n;
  }

  testing::TestWorld world;
  testing::TestIdentity id;
  std::shared_ptr<crash_report::MemoryTransport> transport = std::make_shared<crash_report::MemoryTransport>();
  std::unique_ptr<DiagnosticsClient> client = std::make_unique<DiagnosticsClient>(
      DiagnosticsClient::Options{.identity = &id.identity, .transport = transport, .runtime_version = [] {
                                   // A fixed version keeps the reports independent of the runtime
                                   // installed on the machine.
                                   return std::expected<std::string, std::string>("131.0.2903.70");
                                 }});
  LogCapture capture{Level::Trace};
  ManualScheduler loop;
};

// Two failures with one code and one with another give two events but a log line for each repeat.
// The third call passes true, which selects the threading code.
TEST_F(GuiReportsTest, GuiFailuresAreLoggedEveryTimeAndSentOncePerCode) {
  const auto context = client->new_context(testing::reaper_host());
  gui_reports::report_gui_failure(*client, context, false, "create_webview", R"(Message("no runtime"))");
  gui_reports::report_gui_failure(*client, context, false, "create_webview", R"(Message("no runtime"))");
  gui_reports::report_gui_failure(*client, context, true, "set_parent", "UnsupportedHostGuiThreadingModel");
  EXPECT_EQ(lines_with("code=gui.creation_failed stage=create_webview instance=1 diagnostic_session_id=vt-"), 2u);
  // Quotes in the reason are escaped in the log line.
  EXPECT_TRUE(capture.contains_fragment(R"(reason=Message(\"no runtime\"))"));
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["message"]["formatted"], "gui.creation_failed");
  EXPECT_EQ(all[0]["tags"]["stage"], "create_webview");
  EXPECT_EQ(all[0]["extra"]["instance_id"], 1);
  EXPECT_EQ(all[0]["fingerprint"], json::array({"vantrel_pro", "gui.creation_failed"}));
  EXPECT_FALSE(all[0].contains("stacktrace")) << "editor reports carry no native stack";
  EXPECT_FALSE(all[0].contains("debug_meta"));
  EXPECT_EQ(all[1]["tags"]["code"], "gui.unsupported_host_threading");
}

// A suppressed failure must leave the counter at 0, or failures before consent would use up what
// may be sent after it.
TEST_F(GuiReportsTest, SuppressedReportsAreOnlyLoggedAndUseNoLimit) {
  client->set_opted_out(true);
  const auto context = client->new_context(testing::reaper_host());
  gui_reports::report_gui_failure(*client, context, false, "initial_show", "InvalidState");
  EXPECT_EQ(lines_with("code=gui.creation_failed stage=initial_show"), 1u);
  EXPECT_EQ(client->limits().gui_failures.load(), 0u);
  EXPECT_TRUE(events().empty());
}

// Each case gives the end of the expected fingerprint: kind, file, line, column. An unlisted kind
// or file becomes "unknown", and without a known file the line and column are dropped as well,
// even valid ones such as 3 and 4.
TEST_F(GuiReportsTest, PageErrorsCarryOnlyKnownAssetsAndTheirPlaces) {
  auto w = watch();
  // The script names are looked up in the built page, because they change with its content.
  const std::string index_js = built_page_script("index-");
  const std::string core_js = built_page_script("core-");
  struct Case {
    json arguments;
    std::vector<std::string> fingerprint_tail;
    bool has_asset;
  };
  // The last two cases use a known file with unusable places: 0 and -1 are too low, 2.5 is not an
  // integer, and 10000001 is over the limit.
  const Case cases[] = {
      {{{"event", "error"}, {"kind", "TypeError"}, {"file", index_js}, {"line", 12}, {"column", 5}},
       {"TypeError", index_js, "12", "5"},
       true},
      {{{"event", "error"}, {"kind", "MyError"}, {"file", "https://evil.example/x.js"}, {"line", 3}, {"column", 4}},
       {"unknown", "unknown", "unknown", "unknown"},
       false},
      {{{"event", "error"}, {"kind", "Error"}, {"file", "index.html"}, {"line", 0}, {"column", -1}},
       {"Error", "index.html", "unknown", "unknown"},
       true},
      {{{"event", "error"}, {"kind", "Error"}, {"file", core_js}, {"line", 2.5}, {"column", 10000001}},
       {"Error", core_js, "unknown", "unknown"},
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(w->handle_page_diagnostic(c.arguments), json({{"ok", true}}));
  const auto all = sent();
  // The loop below indexes cases by event, so a missing event has to stop the test here.
  ASSERT_EQ(all.size(), std::size(cases));
  for (std::size_t i = 0; i < all.size(); ++i) {
    json expected = json::array({"vantrel_pro", "gui.frontend_error"});
    for (const auto& part : cases[i].fingerprint_tail) expected.push_back(part);
    EXPECT_EQ(all[i]["fingerprint"], expected) << i;
    EXPECT_EQ(all[i].contains("extra") && all[i]["extra"].contains("asset"), cases[i].has_asset) << i;
    EXPECT_EQ(all[i]["extra"]["webview2_runtime_version"], "131.0.2903.70");
    // No "html" event was sent, so the stage is still the first one.
    EXPECT_EQ(all[i]["tags"]["stage"], "webview_requested");
  }
  EXPECT_EQ(all[0]["extra"]["line"], 12);
  EXPECT_EQ(all[0]["extra"]["column"], 5);
  EXPECT_FALSE(all[2]["extra"].contains("line"));
}

// Two limits meet here. The first watch takes five of its six errors, which also uses up the five
// events for sending; the second watch's error is logged as the sixth line but not sent.
TEST_F(GuiReportsTest, AtMostFiveErrorsPerWatchAndFiveEventsPerLoad) {
  const json error{{"event", "error"}, {"kind", "Error"}, {"detail", "boom"}};
  auto first = watch();
  for (int i = 0; i < 6; ++i) first->handle_page_diagnostic(error);
  EXPECT_EQ(lines_with("code=gui.frontend_error instance="), 5u) << "the sixth is not even logged";
  auto second = watch();
  second->handle_page_diagnostic(error);
  // This is the line written by the report itself, while the one counted above comes from the
  // watch.
  EXPECT_EQ(lines_with("code=gui.frontend_error stage="), 6u);
  EXPECT_EQ(sent().size(), 5u);
}

TEST_F(GuiReportsTest, PageTextCannotForgeLogLinesAndIsCapped) {
  auto w = watch();
  // The line break would start a false log record if it were written as it is, and the 5000
  // letters go far past the length limit.
  const std::string forged = "boom\n[2026-01-01T00:00:00Z ERROR forged] injected" + std::string(5000, 'x');
  w->handle_page_diagnostic({{"event", "error"}, {"detail", forged}});
  const auto records = capture.records();
  const auto it = std::ranges::find_if(
      records, [](const auto& r) { return r.message.starts_with("code=gui.frontend_error instance="); });
  ASSERT_NE(it, records.end());
  EXPECT_EQ(it->message.find('\n'), std::string::npos);
  EXPECT_NE(it->message.find("boom\\n[2026"), std::string::npos);
  // The bound leaves room for the rest of the line around the shortened page text.
  EXPECT_LT(it->message.size(), 2200u);
}

// 6 s visible, 60 s hidden and 4 s visible again make up the 10 s timeout; the hidden minute must
// not count in the delay or the reported time.
TEST_F(GuiReportsTest, TheTimeoutCountsOnlyVisibleTime) {
  auto w = watch();
  // A web view that has begun loading makes the timeout count at once, with "started" as its
  // state.
  w->install([] { return PageLoadState::Started; });
  w->resume(loop);
  ASSERT_EQ(loop.timers.size(), 1u);
  EXPECT_EQ(loop.timers[0].delay, 10s);
  world.now += 6s;
  w->pause();
  EXPECT_FALSE(loop.live()) << "hiding disarms the timeout";
  world.now += 60s;
  w->resume(loop);
  ASSERT_EQ(loop.timers.size(), 2u);
  EXPECT_EQ(loop.timers[1].delay, 4s);
  world.now += 4s;
  // fire() does not move the clock, so the time is advanced by hand first and elapsed_ms reads
  // exactly 10000.
  ASSERT_TRUE(loop.fire());
  EXPECT_TRUE(w->timeout_reported());
  EXPECT_TRUE(
      capture.contains_fragment("code=gui.page_load_timeout stage=webview_requested page_load=started instance="));
  EXPECT_TRUE(capture.contains_fragment("elapsed_ms=10000"));

  w->pause();
  w->resume(loop);
  EXPECT_EQ(loop.timers.size(), 2u) << "after a timeout, resume arms no timer";
  world.now += 1s;
  // The late render is reported once. Its page load reads "none" because a delay report carries no
  // web view state, and the second event changes nothing as the stage is already final.
  w->handle_page_diagnostic({{"event", "rendered"}});
  EXPECT_TRUE(capture.contains_fragment("code=gui.page_load_delayed stage=rendered page_load=none"));
  w->handle_page_diagnostic({{"event", "rendered"}});
  EXPECT_EQ(lines_with("gui.page_load_delayed"), 1u);

  // A second editor of the same load also times out: logged, not sent.
  auto other = watch();
  // This watch has no reader, but its bridge was never started either, so it reports instead of
  // waiting for a browser.
  other->resume(loop);
  world.now += 10s;
  loop.fire();
  EXPECT_EQ(lines_with("code=gui.page_load_timeout"), 2u);
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["tags"]["code"], "gui.page_load_timeout");
  EXPECT_EQ(all[0]["tags"]["webview.page_load"], "started");
  EXPECT_EQ(all[0]["extra"]["elapsed_ms"], 10000);
  EXPECT_EQ(all[1]["tags"]["code"], "gui.page_load_delayed");
}

// The events arrive out of order on purpose: "html" after "script", then "script" after
// "rendered", and neither may move the stage back.
TEST_F(GuiReportsTest, StagesMoveForwardAndARenderedPageNeverTimesOut) {
  auto w = watch();
  w->resume(loop);
  w->handle_page_diagnostic({{"event", "script"}});
  w->handle_page_diagnostic({{"event", "html"}});
  EXPECT_EQ(w->stage(), PageLoadStage::script_started) << "html only moves on from webview_requested";
  world.now += 3s;
  w->handle_page_diagnostic({{"event", "rendered"}});
  // Rendering cancels the timer that resume() armed.
  EXPECT_FALSE(loop.live());
  w->handle_page_diagnostic({{"event", "script"}});
  EXPECT_EQ(w->stage(), PageLoadStage::rendered) << "rendered is final";
  w->pause();
  w->resume(loop);
  EXPECT_FALSE(w->running()) << "once rendered, resume no longer starts the clock";
  // Null, an event that is not text, an unknown event and an array all get the normal reply and
  // leave no trace in the log.
  for (const json& odd : {json(nullptr), json{{"event", 3}}, json{{"event", "other"}}, json::array()}) {
    EXPECT_EQ(w->handle_page_diagnostic(odd), json({{"ok", true}}));
  }
  EXPECT_EQ(lines_with("gui.page_load"), 0u);
}

// Covers both ends of a timer's life: one that fires after its watch is gone, and one that could
// never be armed.
TEST_F(GuiReportsTest, ATimerOutlivingItsWatchDoesNothing) {
  auto w = watch();
  w->resume(loop);
  // The callback is copied and called directly, past the cancel flag, as a loop would that had
  // already taken it up.
  auto callback = loop.timers[0].callback;
  w.reset();
  callback();
  loop.shut_down = true;
  auto later = watch();
  later->resume(loop);
  EXPECT_TRUE(later->running()) << "the clock runs even when no timer can be armed";
  EXPECT_EQ(lines_with("gui.page_load_timeout"), 0u);
}

TEST(KnownAssets, EveryScriptOfTheShippedPageIsKnown) {
  const auto scripts = built_page_scripts();
  // With no scripts the loop below would pass without checking a name.
  ASSERT_FALSE(scripts.empty());
  for (const auto& name : scripts) {
    EXPECT_TRUE(gui_reports::known_asset_name(vantrel_identity().known_page_assets, name)) << name;
  }
}

// A name must match a whole line, whether it ends in CRLF, LF or the end of the list. Parts of a
// name, paths, queries and full addresses are refused, even when they end in a known name.
TEST(KnownAssets, OnlyWholeLinesAndIndexHtml) {
  const std::string_view assets = "core-Dut2WE1F.js\r\nindex-Ce8Auh8K.js\nthird-party-licenses-BkzFIxbb.js";
  // "index.html" is accepted although the list does not hold it.
  EXPECT_TRUE(gui_reports::known_asset_name(assets, "index.html"));
  EXPECT_TRUE(gui_reports::known_asset_name(assets, "core-Dut2WE1F.js"));
  EXPECT_TRUE(gui_reports::known_asset_name(assets, "third-party-licenses-BkzFIxbb.js"));
  for (const char* other : {"", "core", "index-Ce8Auh8K.js?x=1", "/assets/index-Ce8Auh8K.js", "https://x/index.html"}) {
    EXPECT_FALSE(gui_reports::known_asset_name(assets, other)) << other;
  }
}

TEST(RuntimeVersion, MalformedOrUnavailableVersionsAreDropped) {
  LogCapture capture;
  // One text has a letter at the end, the other is 41 characters long; each breaks one rule for a
  // version.
  for (const std::string& text : {std::string("131.0.2903.70a"), std::string(41, '1')}) {
    DiagnosticsClient client(
        DiagnosticsClient::Options{.identity = &vantrel_identity(), .transport = nullptr, .runtime_version = [text] {
                                     return std::expected<std::string, std::string>(text);
                                   }});
    EXPECT_FALSE(client.report_runtime_version());
  }
  int asked = 0;
  DiagnosticsClient failing(
      DiagnosticsClient::Options{.identity = &vantrel_identity(), .transport = nullptr, .runtime_version = [&asked] {
                                   ++asked;
                                   return std::expected<std::string, std::string>(std::unexpect, "runtime missing");
                                 }});
  EXPECT_FALSE(failing.report_runtime_version());
  // The second call must not ask again: a failure is remembered, so the provider runs once.
  EXPECT_FALSE(failing.report_runtime_version());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(capture.contains("Could not get WebView2 runtime version: runtime missing"));
}

TEST(RuntimeVersion, ThePluginsClientAsksTheInstalledWebView2Runtime) {
  // The fake runtime stands in for the installed one, so the result does not depend on the
  // machine.
  webview2_fake::testing::set_runtime_version(L"131.0.2903.70");
  EXPECT_EQ(diagnostics_client().report_runtime_version(), std::optional<std::string>("131.0.2903.70"));
  // The fake's version is shared by the whole process and must not reach later tests.
  webview2_fake::testing::reset();
}

}  // namespace
}  // namespace orlenby_plugin_diagnostics

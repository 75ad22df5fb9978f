/*
 * Runs whole editor sessions against a fake WebView2 and checks what the page, the data folder and
 * the log show. Creating a session opens a web view in the parent window and loads an HTML page, a
 * URL or a zip archive; the tests pump the message loop and then inspect the fake's last page. A
 * local URL that refuses connections is replaced by a fallback page, whose escaping is tested
 * separately. The fixture holds the GUI thread lease for each test, and environment variables send
 * the data folders to a temporary directory.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <string>

#include "foundation/log_capture.hpp"
#include "jelt_quor_gui/fallback_page.hpp"
#include "jelt_quor_gui/runtime.hpp"
#include "jelt_quor_gui/session.hpp"
#include "jelt_quor_gui/testing/refusing_port.hpp"
#include "jelt_quor_gui/url_probe.hpp"
#include "quor/unified.hpp"
#include "webview2_fake/testing.hpp"
#include "win32_shim/desktop_testing.hpp"
#include "win32_shim/testing.hpp"

namespace jelt_quor_gui::session {
namespace {

namespace fake = webview2_fake::testing;

using jelt_quor_gui::testing::RefusingPort;

LRESULT parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    win32_shim::reset_desktop();
    // mkdtemp writes the generated name into this buffer, so it has to be a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "gui-session-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    // Must be set before a session is created, because the data folder is derived from it.
    setenv("APPDATA", (home_ / "Roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (home_ / "Local").c_str(), 1);
    WNDCLASSW parent_class{};
    parent_class.lpfnWndProc = parent_proc;
    parent_class.lpszClassName = L"SessionTestParent";
    RegisterClassW(&parent_class);
    parent_ = CreateWindowExW(0, L"SessionTestParent", L"host", WS_VISIBLE, 0, 0, 1200, 800, nullptr, nullptr, nullptr,
                              nullptr);
    lease_.emplace(*runtime::GuiThreadLease::acquire());
  }
  void TearDown() override {
    // The lease is given up first and its release pumped while the window still exists; the second
    // pump handles what destroying the window posts. The folder is removed after the sessions that
    // used it have ended.
    lease_.reset();
    win32_shim::pump_until_idle();
    DestroyWindow(parent_);
    win32_shim::pump_until_idle();
    std::filesystem::remove_all(home_);
    fake::reset();
  }
  // The size is in physical pixels: 2302x1316 is 1151x658 at a scale of 2.
  QuorGuiSessionOptions options(GuiFrontend frontend) {
    return QuorGuiSessionOptions{
        std::move(frontend), wevel::ParentWindow::win32(parent_), "com.orlenby.vantrel-pro", 2302, 1316, false};
  }

  std::filesystem::path home_;
  HWND parent_ = nullptr;
  std::optional<runtime::GuiThreadLease> lease_;
  foundation::log::LogCapture logs_;
};

TEST_F(SessionTest, AnHtmlSessionLoadsItsPageAndFollowsSizeAndScale) {
  auto handler = quor::CommandHandler::create();
  auto session = QuorGuiSession::create(options(HtmlFrontend{"<p>hi</p>"}), handler);
  ASSERT_TRUE(session) << session.error().display();
  win32_shim::pump_until_idle();
  auto page = fake::last_page();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->navigations(), (std::vector<std::wstring>{L"html:<p>hi</p>"}));
  EXPECT_FALSE(handler->webview()->is_closed());
  EXPECT_TRUE(std::filesystem::is_directory(
      home_ / "Roaming/orlenby/vantrel-pro/data/webview/com.orlenby.vantrel-pro/dpi-unaware"));

  ASSERT_TRUE((*session)->set_scale(2.0));
  // The applied size is logical, 2302x1316 divided by 2, whereas the page bounds checked further
  // down are physical.
  EXPECT_EQ((*session)->applied_size(), (std::pair{1151.0, 658.0}));
  ASSERT_TRUE((*session)->set_scale(1.5));
  ASSERT_TRUE((*session)->set_size(1001, 501));
  // 1001 divided by 1.5 is 667.333. The logical size keeps its fraction, so the bounds stay
  // exactly 1001x501 and do not drift through rounding.
  EXPECT_NEAR((*session)->applied_size().first, 667.333, 1e-3);
  EXPECT_EQ(page->bounds().right - page->bounds().left, 1001);
  EXPECT_EQ(page->bounds().bottom - page->bounds().top, 501);
  ASSERT_TRUE((*session)->hide());
  EXPECT_FALSE(page->visible());
  ASSERT_TRUE((*session)->show());
  EXPECT_TRUE(page->visible());
  session->reset();
  const auto records = logs_.records();
  std::vector<std::string> drop_lines;
  for (const auto& r : records) {
    if (r.message.starts_with("dropping quor WebView session")) drop_lines.push_back(r.message);
  }
  // The order is part of the check: the web view has to go before the web context it was created
  // from.
  EXPECT_EQ(drop_lines,
            (std::vector<std::string>{"dropping quor WebView session", "dropping quor WebView session: webview dropped",
                                      "dropping quor WebView session: web context dropped"}));
}

TEST_F(SessionTest, PageMessagesAreTakenFromTheFrontendsOwnOriginOnly) {
  auto handler = quor::CommandHandler::create();
  handler->register_command("get_plugin_info", quor::web_view_command(quor::get_plugin_info_command("Vantrel Pro")));
  auto session = QuorGuiSession::create(options(HtmlFrontend{"<p>hi</p>"}), handler);
  ASSERT_TRUE(session) << session.error().display();
  win32_shim::pump_until_idle();
  auto page = fake::last_page();
  ASSERT_TRUE(page);
  // A command is answered by running a script that calls the page's callback by number, so looking
  // for that prefix tells whether a message was taken, whatever the reply contains.
  const auto answered = [&](int callback) {
    const std::wstring reply = L"window.__QUOR_INTERNALS__.invoke[" + std::to_wstring(callback) + L"](";
    for (const auto& script : page->executed_scripts()) {
      if (script.starts_with(reply)) return true;
    }
    return false;
  };
  const std::pair<const wchar_t*, bool> sources[] = {
      {L"about:blank", true},                      // the HTML frontend's own document
      {L"http://quor-channel.localhost/", false},  // a scheme host is not the frontend
      {L"https://evil.example/", false},
  };
  int callback = 10;
  for (const auto& [source, taken] : sources) {
    // Each source gets its own pair of numbers, 10 and 11, then 12 and 13, so an answer to one
    // message cannot be mistaken for an answer to another.
    page->simulate_web_message(source, L"{\"cmd\":\"get_plugin_info\",\"callback\":" + std::to_wstring(callback) +
                                           L",\"error\":" + std::to_wstring(callback + 1) + L"}");
    win32_shim::pump_until_idle();
    EXPECT_EQ(answered(callback), taken) << std::string(source, source + std::wcslen(source));
    callback += 2;
  }
}

TEST_F(SessionTest, AnUnreachableLocalUrlShowsTheFallbackPage) {
  const RefusingPort port;
  const std::string url = "http://localhost:" + port.text() + "/app";
  auto session = QuorGuiSession::create(options(UrlFrontend{url}), quor::CommandHandler::create());
  ASSERT_TRUE(session);
  win32_shim::pump_until_idle();
  const auto navigations = fake::last_page()->navigations();
  // A single navigation, and it is the fallback markup: the probe runs first, so the view is never
  // sent to the dead address.
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_TRUE(navigations[0].starts_with(L"html:<!DOCTYPE html>"));
  EXPECT_TRUE(logs_.contains_fragment("quor WebView URL probe failed: url=" + url +
                                      ", target=localhost:" + port.text() + ", error=127.0.0.1:" + port.text() + ": "));
}

TEST_F(SessionTest, TheFallbackPagesRetryOpensTheUrlFrontendWithItsCommands) {
  const RefusingPort port;
  const std::string url = "http://localhost:" + port.text() + "/app";
  // Copying character by character is enough because the URL is plain ASCII.
  const std::wstring wide_url(url.begin(), url.end());
  auto handler = quor::CommandHandler::create();
  handler->register_command("get_plugin_info", quor::web_view_command(quor::get_plugin_info_command("Vantrel Pro")));
  auto session = QuorGuiSession::create(options(UrlFrontend{url}), handler);
  ASSERT_TRUE(session);
  win32_shim::pump_until_idle();
  auto page = fake::last_page();
  EXPECT_FALSE(page->simulate_navigation_starting(wide_url));  // not sent elsewhere
  // The session opened on the fallback page, yet a message from the configured URL is answered, so
  // the frontend's commands work once a retry has reached it.
  page->simulate_web_message(wide_url, LR"({"cmd":"get_plugin_info","callback":4,"error":5})");
  win32_shim::pump_until_idle();
  const auto scripts = page->executed_scripts();
  EXPECT_NE(std::ranges::find(scripts, LR"(window.__QUOR_INTERNALS__.invoke[4]({"plugin_name":"Vantrel Pro"}))"),
            scripts.end());
}

TEST_F(SessionTest, ABrokenArchiveCannotServeTheGui) {
  // Three bytes that are no zip archive. The error comes from create itself, so the host learns of
  // it instead of getting an empty window.
  static const std::uint8_t kNotZip[] = {1, 2, 3};
  auto session = QuorGuiSession::create(options(ZipFrontend{"quor-plugin", "quor-plugin://localhost/", kNotZip}),
                                        quor::CommandHandler::create());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(), "failed to serve GUI assets");
}

TEST(SessionSteps, DataDirectoriesFollowThePluginId) {
  setenv("APPDATA", "/r", 1);
  setenv("LOCALAPPDATA", "/l", 1);
  // The first part of the id is left out, the second names a folder, and the remaining parts are
  // joined with a hyphen: a.b.c.d gives b/c-d. The full id appears again below webview.
  EXPECT_EQ(*gui_data_directory("a.b.c.d"), std::filesystem::path("/r/b/c-d/data/webview/a.b.c.d/dpi-unaware"));
  // Ids without three non-empty parts, such as "a.b." with its empty last one, have no vendor and
  // product folder and go to the temp folder instead.
  for (const char* id : {"single", "a.b", "a.b."}) {
    EXPECT_EQ(*gui_data_directory(id),
              foundation::temp_folder() / sanitize_plugin_folder_name(id) / "webview" / "data" / "dpi-unaware");
  }
  // The space, the slash and the accented letter each become one underscore, the letter only one
  // although it is two bytes in UTF-8. Dots are kept.
  EXPECT_EQ(sanitize_plugin_folder_name("a b/c\xC3\xA9.x"), "a_b_c_.x");
  using SetThreadDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set_context = reinterpret_cast<SetThreadDpiAwarenessContextFn>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
  // The folder name follows the calling thread's DPI awareness, so views with different awareness
  // do not share a data folder. The context is set back to unaware below, since it would otherwise
  // stay on this thread for later tests.
  set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  EXPECT_EQ(gui_data_directory("com.orlenby.vantrel-pro")->filename(), "dpi-per-monitor-aware");
  set_context(DPI_AWARENESS_CONTEXT_UNAWARE);
}

TEST(SessionSteps, FallbackPageEscapesItsValues) {
  // The ampersand in the input is escaped once, and those that begin the other entities are not
  // escaped again.
  EXPECT_EQ(escape_html("&<>\"'x"), "&amp;&lt;&gt;&quot;&#39;x");
  // The angle brackets and the ampersand become hex escapes, so a value cannot close the script
  // element around it. The last six bytes are the separators U+2028 and U+2029. The single quote
  // is kept, because the page puts the value in double quotes.
  EXPECT_EQ(escape_js_string("\t\n\r\"\\&<>'\xE2\x80\xA8\xE2\x80\xA9"),
            "\\t\\n\\r\\\"\\\\\\x26\\x3C\\x3E'\\u2028\\u2029");
  const auto page = fallback_page("http://h/\"<x>", "localhost:1", "boom <b>");
  // The same URL appears twice, as HTML text here and as a script string in the next check, and
  // each place needs its own escaping.
  EXPECT_NE(page.find("<code>http://h/&quot;&lt;x&gt;</code>"), std::string::npos);
  EXPECT_NE(page.find("const url = \"http://h/\\\"\\x3Cx\\x3E\";"), std::string::npos);
  EXPECT_NE(page.find("<pre id=\"error\">boom &lt;b&gt;</pre>"), std::string::npos);
  EXPECT_NE(page.find("const timeoutMs = 500;"), std::string::npos);
}

}  // namespace
}  // namespace jelt_quor_gui::session

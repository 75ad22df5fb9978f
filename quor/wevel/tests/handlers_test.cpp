/*
 * Checks how events raised by a page reach the callbacks set on the builder, and what happens when
 * no callback is set. Most tests create a ready view, raise an event through the simulate_ methods
 * of page_, and compare the recorded results with the expected ones. The remaining tests look at
 * the builder and the error texts without any window. Callbacks often capture local vectors by
 * reference, so those are declared before the view and destroyed after it.
 */
#include <gmock/gmock.h>

#include "fixture.hpp"

namespace wevel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds the page behind the newest view and the links handed to the launcher to what the base
// fixture records.
class HandlersTest : public WevelTest {
 protected:
  std::unique_ptr<WevelWebView> view_with(WevelWebViewBuilder builder) {
    auto view = create_ready(std::move(builder));
    // Taken after set-up, when the page exists. A second call in the same test points page_ at the
    // newer view's page.
    page_ = fake::last_page();
    return view;
  }
  // Records links instead of opening them, so a test can compare exactly which ones left the view
  // and in what order.
  WevelWebViewBuilder builder_with_launcher() {
    return product_builder().with_external_link_launcher([this](std::string_view url) { launched_.emplace_back(url); });
  }
  std::shared_ptr<fake::Page> page_;
  std::vector<std::string> launched_;
};

TEST_F(HandlersTest, WebMessagesFromTheProductPageReachTheIpcHandler) {
  auto view = view_with(product_builder());
  page_->simulate_web_message(L"http://quor-plugin.localhost/", L"{\"cmd\":\"a\"}");
  ASSERT_EQ(ipc_messages_.size(), 1u);
  EXPECT_EQ(ipc_messages_[0].method, "GET");
  EXPECT_EQ(ipc_messages_[0].uri, "http://quor-plugin.localhost/");
  EXPECT_EQ(ipc_messages_[0].body_text(), "{\"cmd\":\"a\"}");
  EXPECT_TRUE(ipc_messages_[0].headers.empty());
}

// Each message breaks one condition while the others hold: the page's origin, a string payload,
// the top frame, and a source that parses as a URI. None may reach the handler; the log check
// covers the foreign origin.
TEST_F(HandlersTest, WebMessagesFromElsewhereAreDropped) {
  auto view = view_with(product_builder());
  page_->simulate_web_message(L"https://evil.example/", L"{\"cmd\":\"a\"}");
  page_->simulate_web_message(L"http://quor-plugin.localhost/", std::nullopt);               // not a string
  page_->simulate_web_message(L"http://quor-plugin.localhost/", L"{\"cmd\":\"a\"}", false);  // a child frame
  page_->simulate_web_message(L"http://quor-plugin.localhost/bad path", L"{}");              // not a URI
  EXPECT_TRUE(ipc_messages_.empty());
  EXPECT_TRUE(logs_->contains("web message from a foreign page dropped: https://evil.example/"));
}

// The allowed origin follows the builder's URL, including its port: 5173 is accepted and 5174 is
// dropped. The path does not matter, since /index.html passes although the URL names only the
// root.
TEST_F(HandlersTest, MessagesFromADevelopmentServerPageAreAccepted) {
  auto view = view_with(product_builder().with_url("http://localhost:5173/"));
  page_->simulate_web_message(L"http://localhost:5173/index.html", L"1");
  page_->simulate_web_message(L"http://localhost:5174/", L"2");
  ASSERT_EQ(ipc_messages_.size(), 1u);
  EXPECT_EQ(ipc_messages_[0].body_text(), "1");
}

// A result of true means the navigation was cancelled. The development server address is foreign
// here because this view was built with the quor-plugin URL, so it goes to the launcher like any
// other outside link.
TEST_F(HandlersTest, NavigationStaysOnTheProductPagesAndSendsOtherLinksToTheBrowser) {
  auto view = view_with(builder_with_launcher());
  EXPECT_FALSE(page_->simulate_navigation_starting(L"http://quor-plugin.localhost/settings"));
  EXPECT_TRUE(page_->simulate_navigation_starting(L"https://example.com/manual"));
  EXPECT_TRUE(page_->simulate_navigation_starting(L"http://localhost:5173/"));
  EXPECT_THAT(launched_, ElementsAre("https://example.com/manual", "http://localhost:5173/"));
}

TEST_F(HandlersTest, AnHtmlPageMayLoadItselfButNothingElse) {
  auto builder = builder_with_launcher();
  // product_builder sets a URL, which has to go so that the view is built from the HTML text
  // alone.
  builder.attributes().url.reset();
  builder.attributes().html = "<p>fallback</p>";
  auto view = view_with(std::move(builder));
  // The page made from HTML text is itself loaded through a data: address, so cancelling that
  // navigation would keep it from appearing.
  EXPECT_FALSE(page_->simulate_navigation_starting(L"data:text/html;charset=utf-8;base64,PHA+"));
  EXPECT_TRUE(page_->simulate_navigation_starting(L"file:///etc/passwd"));
  page_->simulate_web_message(L"about:blank", L"1");
  page_->simulate_web_message(L"about:blank#x", L"2");
  // Of the two sources, about:blank and about:blank#x, exactly one is accepted as the page itself.
  EXPECT_EQ(ipc_messages_.size(), 1u);
  EXPECT_THAT(launched_, ElementsAre("file:///etc/passwd"));
}

// The origin check comes first and the handler second. The outside link is launched without asking
// the handler, while the page the handler refuses is cancelled and not launched: two questions
// asked, one link launched.
TEST_F(HandlersTest, ANavigationHandlerDecidesWithinTheAllowedPages) {
  auto builder = builder_with_launcher();
  std::vector<std::string> asked;
  builder.attributes().navigation_handler = [&](std::string_view url) {
    asked.emplace_back(url);
    return url.ends_with("/ok");
  };
  auto view = view_with(std::move(builder));
  EXPECT_FALSE(page_->simulate_navigation_starting(L"http://quor-plugin.localhost/ok"));
  EXPECT_TRUE(page_->simulate_navigation_starting(L"http://quor-plugin.localhost/no"));
  EXPECT_TRUE(page_->simulate_navigation_starting(L"https://example.com/"));
  EXPECT_THAT(asked, ElementsAre("http://quor-plugin.localhost/ok", "http://quor-plugin.localhost/no"));
  EXPECT_THAT(launched_, ElementsAre("https://example.com/"));
}

// The completion is reported as failed, yet Finished still follows Started, so code waiting for
// the end of a load is not left hanging. Three engine events give exactly two reports.
TEST_F(HandlersTest, PageLoadReportsStartedAndFinishedEvenForFailedNavigations) {
  auto view = view_with(product_builder());
  page_->simulate_navigation_starting(L"http://quor-plugin.localhost/");
  page_->simulate_content_loading();
  page_->simulate_navigation_completed(false);
  EXPECT_THAT(page_loads_,
              ElementsAre(std::pair{PageLoadEvent::Started, std::string("http://quor-plugin.localhost/")},
                          std::pair{PageLoadEvent::Finished, std::string("http://quor-plugin.localhost/")}));
}

TEST_F(HandlersTest, NewWindowsAreRefusedWithoutAHandler) {
  auto view = view_with(product_builder());
  EXPECT_TRUE(page_->simulate_new_window_requested(L"https://example.com/popup"));
  EXPECT_TRUE(launched_.empty());
}

// The handler must not run inside the engine's event: asked stays empty until the pump runs the
// posted task. Denying still marks the request as handled, once, so the engine opens no window of
// its own.
TEST_F(HandlersTest, ANewWindowHandlerAnswersFromThePostedTask) {
  auto builder = product_builder();
  std::vector<std::string> asked;
  builder.attributes().new_window_handler = [&](std::string_view url, const NewWindowFeatures&) {
    asked.emplace_back(url);
    return NewWindowResponse{NewWindowResponse::Kind::Deny};
  };
  auto view = view_with(std::move(builder));
  page_->simulate_new_window_requested(L"https://example.com/popup");
  EXPECT_TRUE(asked.empty());
  pump();
  EXPECT_THAT(asked, ElementsAre("https://example.com/popup"));
  EXPECT_THAT(journal({"NewWindowArgs.put_Handled"}), ElementsAre("NewWindowArgs.put_Handled(1)"));
}

TEST_F(HandlersTest, DownloadsAreCancelledByDefault) {
  auto view = view_with(product_builder());
  auto outcome = page_->simulate_download_starting(L"https://example.com/a.zip", L"C:\\Downloads\\a.zip");
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(outcome.handled);
}

// The handler rewrites the path through its reference parameter, and returning true lets the
// download proceed.
TEST_F(HandlersTest, ADownloadHandlerChoosesThePath) {
  auto builder = product_builder();
  builder.attributes().download_started_handler = [](std::string_view, std::filesystem::path& path) {
    path = "\\\\?\\D:\\Saved\\a.zip";
    return true;
  };
  std::vector<std::tuple<std::string, std::optional<std::filesystem::path>, bool>> finished;
  builder.attributes().download_completed_handler = std::make_shared<DownloadCompletedHandler>(
      [&](std::string_view url, const std::optional<std::filesystem::path>& path, bool success) {
        finished.emplace_back(std::string(url), path, success);
      });
  auto view = view_with(std::move(builder));
  auto outcome = page_->simulate_download_starting(L"https://example.com/a.zip", L"C:\\Downloads\\a.zip");
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_TRUE(outcome.handled);
  EXPECT_EQ(outcome.result_path, L"D:\\Saved\\a.zip");
  // Progress alone must not call the completion handler; only the second state change does, which
  // leaves one entry. Its URL comes from the start of the download, since the state change does
  // not carry one.
  page_->simulate_download_state(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS, L"D:\\Saved\\a.zip");
  page_->simulate_download_state(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, L"D:\\Saved\\a.zip");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(std::get<0>(finished[0]), "https://example.com/a.zip");
  EXPECT_EQ(std::get<1>(finished[0]), std::filesystem::path("D:\\Saved\\a.zip"));
  EXPECT_TRUE(std::get<2>(finished[0]));
}

// A page asking to close its window must not destroy the container, which belongs to the host's
// layout. The view still accepts bounds and scripts afterwards.
TEST_F(HandlersTest, ACloseRequestLeavesTheContainerInTheHostWindow) {
  auto view = view_with(product_builder());
  page_->simulate_window_close_requested();
  pump();
  EXPECT_TRUE(IsWindow(view->container()));
  EXPECT_TRUE(view->set_bounds(ViewRect{PhysicalPosition{}, PhysicalSize{10, 10}}));
  EXPECT_TRUE(view->evaluate_script("still_here()"));
}

TEST_F(HandlersTest, ClipboardReadIsAllowedOnlyWhenAsked) {
  auto view = view_with(product_builder());
  EXPECT_EQ(page_->simulate_permission_requested(COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ),
            COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
  // The first view is still alive here; the reset clears the engine's state before a second view
  // is built with the other setting.
  fake::reset();
  auto builder = product_builder();
  builder.attributes().clipboard_read = true;
  auto second = view_with(std::move(builder));
  EXPECT_EQ(page_->simulate_permission_requested(COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ),
            COREWEBVIEW2_PERMISSION_STATE_ALLOW);
  // The setting covers reading the clipboard and nothing else, so the camera request keeps the
  // engine's default answer.
  EXPECT_EQ(page_->simulate_permission_requested(COREWEBVIEW2_PERMISSION_KIND_CAMERA),
            COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
}

TEST_F(HandlersTest, TitleChangesReachTheirHandler) {
  auto builder = product_builder();
  std::vector<std::string> titles;
  builder.attributes().title_changed_handler = [&](std::string_view title) { titles.emplace_back(title); };
  auto view = view_with(std::move(builder));
  // The title arrives as UTF-16 and is handed on as UTF-8: the single unit U+00E9 becomes the two
  // bytes C3 A9.
  page_->simulate_title_changed(L"Vantrel Pro \u00e9");
  EXPECT_THAT(titles, ElementsAre("Vantrel Pro \xc3\xa9"));
}

// A later IPC handler replaces the earlier one, and an empty script is left out. Synchronous and
// asynchronous protocols share one set of names, so registering quor-channel both ways is a
// duplicate.
TEST(BuilderTest, MethodsFillTheAttributes) {
  WevelWebContext context;
  int first = 0;
  int second = 0;
  auto builder = WevelWebViewBuilder(context)
                     .with_ipc_handler([&](const http::Request&) { ++first; })
                     .with_ipc_handler([&](const http::Request&) { ++second; })
                     .with_initialization_script("", true)
                     .with_initialization_script("a()", false)
                     .with_custom_protocol("quor-channel", nullptr)
                     .with_asynchronous_custom_protocol("quor-channel", nullptr)
                     .with_custom_protocol("quor-plugin", nullptr)
                     .with_custom_protocol("quor-plugin", nullptr)
                     .with_url("quor-plugin://localhost/");
  builder.attributes().ipc_handler(http::Request{});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  ASSERT_EQ(builder.attributes().initialization_scripts.size(), 1u);
  EXPECT_EQ(builder.attributes().initialization_scripts[0].script, "a()");
  EXPECT_EQ(builder.attributes().custom_protocols.size(), 2u);
  // The chain cannot return an error midway, so the builder keeps it. The first one stays:
  // quor-channel is reported although quor-plugin is duplicated later.
  ASSERT_TRUE(builder.deferred_error());
  EXPECT_EQ(*builder.deferred_error(), WevelError::duplicate_custom_protocol("quor-channel"));
  EXPECT_EQ(builder.deferred_error()->debug(), "DuplicateCustomProtocol(\"quor-channel\")");
  EXPECT_EQ(builder.attributes().url, "quor-plugin://localhost/");
  EXPECT_FALSE(builder.attributes().request_headers);
}

TEST(ErrorTest, DisplayTexts) {
  EXPECT_EQ(WevelError::webview2(E_FAIL).display(), "WebView2 error: Unspecified error (0x80004005)");
  EXPECT_EQ(WevelError::io("denied").display(), "IO error: denied");
  EXPECT_EQ(WevelError::with_texts(WevelError::Kind::RpcScriptError, "a", "b").display(), "Bad RPC request: a ((1))");
  EXPECT_EQ(
      WevelError::with_texts(WevelError::Kind::UrlSchemeRegisterError, "x").display(),
      "Failed to register URL scheme: x, could be due to invalid URL scheme or the scheme is already registered.");
  EXPECT_EQ(WevelError::with_texts(WevelError::Kind::ContextDuplicateCustomProtocol, "x").display(),
            "Duplicate custom protocol 'x' registered on the same web context on Linux");
  EXPECT_EQ(WevelError::of(WevelError::Kind::CustomProtocolTaskInvalid).display(), "Custom protocol task is invalid.");
  // With no last error set, the code must still be a failure, because converting zero would give a
  // success value.
  SetLastError(0);
  EXPECT_EQ(PlatformError::from_last_error().code, E_FAIL);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  // ERROR_INVALID_WINDOW_HANDLE is 1400, or 0x578, and the Win32 facility turns it into
  // 0x80070578.
  EXPECT_EQ(PlatformError::from_last_error().code, static_cast<HRESULT>(0x80070578u));
}

}  // namespace
}  // namespace wevel::test

namespace wevel::test {
namespace {

// The engine calls handlers through COM, which C++ exceptions must not cross. The exception is
// caught on the way out and its text logged, so the simulated call returns normally.
TEST_F(HandlersTest, AThrowingCallbackDoesNotUnwindIntoWebView2) {
  auto builder = product_builder();
  builder.attributes().ipc_handler = [](const http::Request&) -> void { throw std::runtime_error("boom"); };
  auto view = view_with(std::move(builder));
  page_->simulate_web_message(L"http://quor-plugin.localhost/", L"{}");
  EXPECT_TRUE(logs_->contains("WebView2 handler failed: boom"));
}

}  // namespace
}  // namespace wevel::test

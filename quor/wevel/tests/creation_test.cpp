/*
 * Exercises how a web view comes into being against a fake WebView2 engine and a Win32 shim that
 * write calls to a journal. Creation has two stages: a synchronous part that makes the container
 * window and requests an environment, then a chain of completions (environment, controller,
 * start-up script) that runs while the test pumps. Tests steer that chain by holding completions,
 * making named calls fail or hiding interfaces, then compare the filtered journal, the log and the
 * reported errors. The fake's state outlives a single view, so tests that go through several cases
 * reset it between them.
 */
#include <gmock/gmock.h>

#include "fixture.hpp"
#include "test_support/temp_dir.hpp"

namespace wevel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds nothing to the fixture; deriving gives these tests their own suite name. The unnamed
// namespace reopened near the end is the same one within this translation unit, so the later tests
// use this class too.
class CreationTest : public WevelTest {};

// A view handed back by creation is valid but not yet usable: it turns ready during the pump, not
// during the call.
TEST_F(CreationTest, CreateReturnsBeforeTheEnvironmentExists) {
  auto view = create(product_builder());
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->is_ready());
  // The environment request is recorded at once, while the journal has no calls on an environment
  // or controller object, because neither object has been delivered yet.
  EXPECT_EQ(fake::environments().size(), 1u);
  EXPECT_THAT(journal({"Environment.", "Controller."}), IsEmpty());
  pump();
  EXPECT_TRUE(view->is_ready());
}

// Pins the exact call sequence of set-up. Event handlers and resource filters are in place before
// the first navigation, which comes last, so the first page load can't slip past them.
TEST_F(CreationTest, SetUpCallsTheEngineInOrderWithTheBuilderValues) {
  auto view = create(product_builder());
  // Drops what the synchronous part wrote, such as the container's first SetWindowPos calls, so
  // that the expected list starts with the asynchronous part.
  fake::clear_journal();
  pump();
  // The container's handle differs from run to run, so the expected window calls are built from
  // its text form.
  const std::string container = win32_shim::handle_text(view->container());
  // The journal is filtered by prefix and keeps its order, and ElementsAre rejects extra or
  // missing entries. A new engine call under one of these prefixes therefore needs a line here, in
  // its place. Controller visibility is expected twice: once before focus moves, and once after
  // the script registration, together with the container's own ShowWindow.
  EXPECT_THAT(
      journal(
          {"Environment.", "ControllerOptions.", "Controller.", "Settings.", "WebView.", "ShowWindow", "SetWindowPos"}),
      ElementsAre(
          "Environment.CreateCoreWebView2ControllerOptions()", "ControllerOptions.put_IsInPrivateModeEnabled(0)",
          "Environment.CreateCoreWebView2ControllerWithOptions()", "Controller.get_CoreWebView2()",
          "WebView.get_Settings()", "Settings.put_IsStatusBarEnabled(0)",
          "Settings.put_AreDefaultContextMenusEnabled(1)", "Settings.put_IsZoomControlEnabled(0)",
          "Settings.put_AreDevToolsEnabled(0)", "Settings.put_IsScriptEnabled(1)",
          "Settings.put_IsGeneralAutofillEnabled(1)", "Settings.put_IsPinchZoomEnabled(0)",
          "Settings.put_IsSwipeNavigationEnabled(0)", "Settings.put_IsNonClientRegionSupportEnabled(1)",
          "WebView.add_WindowCloseRequested()", "WebView.add_ContentLoading()", "WebView.add_NavigationCompleted()",
          "WebView.add_NavigationStarting()", "WebView.add_NewWindowRequested()", "WebView.add_DownloadStarting()",
          "WebView.add_WebMessageReceived()",
          "WebView.AddWebResourceRequestedFilterWithRequestSourceKinds(http://quor-channel.*,0,0xffffffff)",
          "WebView.AddWebResourceRequestedFilterWithRequestSourceKinds(http://quor-plugin.*,0,0xffffffff)",
          "WebView.add_WebResourceRequested()", "Controller.put_IsVisible(1)", "Controller.MoveFocus(0)",
          "WebView.AddScriptToExecuteOnDocumentCreated()", "ShowWindow(" + container + ",5)",
          "Controller.put_IsVisible(1)", "Controller.put_Bounds(0,0,200,200)",
          "SetWindowPos(" + container + ",0,0,200,200,0x4014)", "WebView.Navigate(http://quor-plugin.localhost/)"));
  EXPECT_TRUE(logs_->contains("WebView2 environment created"));
  EXPECT_TRUE(logs_->contains("WebView2 controller created"));
  EXPECT_TRUE(logs_->contains("WebView2 initialization script registered"));
  // The log may hold messages from other sources, so the target is checked just for those that
  // start with the engine's name.
  for (const auto& record : logs_->records()) {
    if (record.message.starts_with("WebView2")) {
      EXPECT_EQ(record.target, "wevel::webview2");
    }
  }
  auto page = fake::last_page();
  // The ipc bridge and the page's own script reach the engine as one script, bridge first. The
  // lone semicolon between them ends the first part, so the two can't run together as one
  // expression. Freezing the object stops a page from replacing postMessage.
  EXPECT_THAT(page->init_scripts(),
              ElementsAre(L"Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s=> "
                          L"window.chrome.webview.postMessage(s) }) });\n;\nwindow.__boot = 1;"));
  // With no id set on the builder, the id is the container handle written as a decimal number.
  EXPECT_EQ(view->webview_id(), std::to_string(reinterpret_cast<std::intptr_t>(view->container())));
}

TEST_F(CreationTest, EnvironmentOptionsCarryTheBrowserArguments) {
  // An empty optional means the attribute is left unset, which differs from setting it to some
  // text: explicit arguments switch off the derived ones.
  struct Case {
    std::optional<std::string> explicit_arguments;
    bool autoplay;
    std::optional<ProxyConfig> proxy;
    std::wstring expected;
  };
  const std::vector<Case> cases{
      {std::nullopt, true, std::nullopt,
       L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required"},
      {std::nullopt, false, ProxyConfig{ProxyConfig::Kind::Socks5, "127.0.0.1", "1080"},
       L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --proxy-server=socks5://127.0.0.1:1080"},
      {std::nullopt, true, ProxyConfig{ProxyConfig::Kind::Http, "proxy", "8080"},
       L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required "
       L"--proxy-server=http://proxy:8080"},
      {"--exact", true, ProxyConfig{ProxyConfig::Kind::Http, "proxy", "8080"}, L"--exact"},
  };
  context_.data_directory = "/data/webview";
  for (const auto& c : cases) {
    // Without the reset, environments of earlier cases would still be counted, and front() would
    // return the first case's options again.
    fake::reset();
    auto builder = product_builder();
    builder.attributes().browser_arguments = c.explicit_arguments;
    builder.attributes().autoplay = c.autoplay;
    builder.attributes().proxy = c.proxy;
    auto view = create(std::move(builder));
    // No pump is needed, since the options are captured with the request. The assertion also
    // protects front() from an empty list.
    ASSERT_EQ(fake::environments().size(), 1u);
    const auto environment = fake::environments().front();
    EXPECT_EQ(environment.additional_browser_arguments, c.expected);
    EXPECT_EQ(environment.language, L"en-US");
    EXPECT_EQ(environment.user_data_folder, L"/data/webview");
  }
}

// Controller requests pass through a gate that admits one at a time. The order is set by which
// environment arrives first, not by which view was created first.
TEST_F(CreationTest, TwoViewsRequestControllersOneAtATimeInEnvironmentOrder) {
  fake::hold_completions(true);
  auto first = create(product_builder());
  auto second = create(product_builder());
  ASSERT_THAT(fake::held_completions(), ElementsAre("Environment.Completed", "Environment.Completed"));
  // Notes go into the same journal as the engine calls, so their position shows which calls
  // happened between two steps.
  fake::note("second environment ready");
  // Index 1 is the second view's environment. Once it is gone, the first view's is the sole one
  // left, hence index 0 in the next release.
  fake::release_completion(1);
  pump();
  fake::note("first environment ready");
  fake::release_completion(0);
  pump();
  // The second view's environment came first: its controller is requested; the
  // first view waits at the gate until that controller has arrived.
  ASSERT_THAT(fake::held_completions(), ElementsAre("Controller.Completed"));
  fake::note("second controller arrives");
  fake::release_completion(0);
  pump();
  // The second view's controller request falls between the two environment notes. The first view's
  // request comes only after the second controller has arrived, although its environment was there
  // before that.
  EXPECT_THAT(journal({"second", "first", "Environment.CreateCoreWebView2ControllerWithOptions"}),
              ElementsAre("second environment ready", "Environment.CreateCoreWebView2ControllerWithOptions()",
                          "first environment ready", "second controller arrives",
                          "Environment.CreateCoreWebView2ControllerWithOptions()"));
  // Holding is switched off before the release, so completions that follow from it, such as those
  // of the script registration, run through instead of being held again.
  fake::hold_completions(false);
  fake::release_all_completions();
  pump();
  EXPECT_TRUE(first->is_ready());
  EXPECT_TRUE(second->is_ready());
  // Pages are listed in the order their controllers were made, so the view created second owns
  // page 0.
  ASSERT_EQ(fake::pages().size(), 2u);
  EXPECT_EQ(fake::pages()[0]->container(), second->container());
  EXPECT_EQ(fake::pages()[1]->container(), first->container());
}

// The environment completion still fires for the dropped view, but it must end there. The single
// controller request belongs to the view that was kept, which also shows that a dropped view
// doesn't block the others.
TEST_F(CreationTest, ViewDroppedBeforeItsEnvironmentNeverRequestsAController) {
  fake::hold_completions(true);
  auto dropped = create(product_builder());
  auto kept = create(product_builder());
  dropped.reset();
  fake::hold_completions(false);
  fake::release_all_completions();
  pump();
  EXPECT_EQ(journal({"Environment.CreateCoreWebView2ControllerWithOptions"}).size(), 1u);
  EXPECT_TRUE(kept->is_ready());
  ASSERT_EQ(fake::pages().size(), 1u);
  EXPECT_EQ(fake::pages()[0]->container(), kept->container());
}

// A view that goes away while it holds the gate must give it up, or each later view would wait for
// a controller forever.
TEST_F(CreationTest, ViewDroppedWhileItsControllerIsCreatedReleasesTheGate) {
  auto view = create(product_builder());
  // Holding starts after the environment was requested, so that completion still gets through and
  // the controller's is the first to be held.
  fake::hold_completions(true);
  pump();  // environment arrives, the controller is requested and held
  ASSERT_THAT(fake::held_completions(), ElementsAre("Controller.Completed"));
  // The handle is copied because the view is gone after the reset. The container is destroyed as
  // part of the reset itself, before any pump.
  auto shared_container = view->container();
  view.reset();
  EXPECT_FALSE(IsWindow(shared_container));
  fake::clear_journal();
  fake::release_all_completions();
  pump();
  // The controller could not be made for a destroyed window; a later view still gets the gate.
  EXPECT_THAT(journal({"Controller.", "WebView."}), IsEmpty());
  // The controller failure is a result of dropping the view, so it isn't reported as a creation
  // error.
  EXPECT_TRUE(reports_.empty());
  fake::hold_completions(false);
  auto next = create_ready(product_builder());
  EXPECT_TRUE(next->is_ready());
}

// Covers the other outcome of the same race: the engine does deliver a controller although the
// window is gone. It has to be closed explicitly, and neither its web view nor its settings may be
// touched.
TEST_F(CreationTest, ControllerArrivingForADroppedViewIsClosedBeforeSetUp) {
  fake::set_controllers_outlive_their_window(true);
  auto view = create(product_builder());
  fake::hold_completions(true);
  pump();
  ASSERT_THAT(fake::held_completions(), ElementsAre("Controller.Completed"));
  view.reset();
  fake::clear_journal();
  fake::hold_completions(false);
  fake::release_all_completions();
  pump();
  EXPECT_THAT(journal({"Controller.", "WebView.", "Settings."}), ElementsAre("Controller.Close()"));
  EXPECT_TRUE(fake::last_page()->closed());
  EXPECT_TRUE(reports_.empty());
}

// Here the view is dropped one step later, after set-up has run but before the script registration
// completes. That completion must then close the controller rather than show the page and
// navigate.
TEST_F(CreationTest, ControllerThatArrivesAfterTeardownIsClosedAndNeverStored) {
  auto view = create(product_builder());
  fake::hold_completions(true);
  pump();
  pump();
  // Hold the script registration: set-up has run, the view is not ready yet.
  fake::release_all_completions();
  pump();
  ASSERT_THAT(fake::held_completions(), ElementsAre("Script.Completed"));
  view.reset();
  // Clearing after the drop means the expected Close comes from the late completion and not from
  // the view's destruction.
  fake::clear_journal();
  fake::release_all_completions();
  pump();
  EXPECT_THAT(journal({"Controller.", "WebView.Navigate"}), ElementsAre("Controller.Close()"));
  EXPECT_TRUE(fake::last_page()->closed());
}

// Changes made before the controller exists act on the container at once, and the controller gets
// the latest values during set-up.
TEST_F(CreationTest, VisibilityAndBoundsChangedBeforeSetUpAreAppliedAtSetUp) {
  auto view = create(product_builder());
  const std::string container = win32_shim::handle_text(view->container());
  ASSERT_TRUE(view->set_visible(false));
  ASSERT_TRUE(view->set_bounds(ViewRect{PhysicalPosition{1, 2}, PhysicalSize{300, 200}}));
  ASSERT_TRUE(view->set_bounds(ViewRect{PhysicalPosition{5, 6}, PhysicalSize{640, 480}}));
  EXPECT_FALSE(IsWindowVisible(view->container()));
  // The first two entries come from creation with its 200 by 200 default, the last two from the
  // calls above. None of them waits for the controller.
  EXPECT_THAT(journal({"SetWindowPos(" + container}),
              ElementsAre("SetWindowPos(" + container + ",0,0,0,0,0x4213)",
                          "SetWindowPos(" + container + ",0,0,200,200,0x4014)",
                          "SetWindowPos(" + container + ",1,2,300,200,0x4014)",
                          "SetWindowPos(" + container + ",5,6,640,480,0x4014)"));
  fake::clear_journal();
  pump();
  // Just the last bounds are replayed; 300 by 200 no longer appears. The container takes the full
  // rectangle 5,6,640,480, while the controller gets 0,0,640,480, because its bounds are relative
  // to the container. The hidden state is also used at both points where set-up writes visibility,
  // so the view doesn't flash up in between.
  EXPECT_THAT(
      journal({"Controller.put_IsVisible", "Controller.put_Bounds", "ShowWindow", "SetWindowPos"}),
      ElementsAre("Controller.put_IsVisible(0)", "ShowWindow(" + container + ",0)", "Controller.put_IsVisible(0)",
                  "Controller.put_Bounds(0,0,640,480)", "SetWindowPos(" + container + ",5,6,640,480,0x4014)"));
  EXPECT_FALSE(fake::last_page()->visible());
}

// A registered scheme becomes a host name under localhost, and the https attribute picks the
// scheme in front of it.
TEST_F(CreationTest, FirstNavigationRewritesOnlyTheLeadingCustomScheme) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> html;
    bool https;
    std::vector<std::wstring> expected;
  };
  const std::vector<Case> cases{
      {"quor-plugin://localhost/index.html", std::nullopt, false, {L"http://quor-plugin.localhost/index.html"}},
      {"quor-plugin://localhost/", std::nullopt, true, {L"https://quor-plugin.localhost/"}},
      {"quor-plugin://localhost/?next=quor-plugin://x",
       std::nullopt,
       false,
       {L"http://quor-plugin.localhost/?next=quor-plugin://x"}},
      {"http://localhost:5173/", std::nullopt, false, {L"http://localhost:5173/"}},
      {"other://x/", std::nullopt, false, {L"other://x/"}},
      {std::nullopt, "<p>hi</p>", false, {L"html:<p>hi</p>"}},
      {std::nullopt, std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    fake::reset();
    logs_->clear();
    // product_builder() brings a start URL of its own, so a plain builder with a single registered
    // scheme is used here.
    auto builder = WevelWebViewBuilder(context_).with_custom_protocol(
        "quor-plugin", [](std::string_view, const http::Request&) { return http::Response{}; });
    builder.attributes().url = c.url;
    builder.attributes().html = c.html;
    builder.attributes().https_custom_schemes = c.https;
    auto view = create_ready(std::move(builder));
    EXPECT_EQ(fake::last_page()->navigations(), c.expected);
    EXPECT_FALSE(logs_->contains_fragment("navigation failed"));
  }
}

// Navigation is the last step and its failure isn't fatal: the error is logged, but nothing is
// reported and the view stays usable. Failures in the steps before it are treated differently, as
// the table of asynchronous failures shows.
TEST_F(CreationTest, NavigationFailureIsLoggedAndTheViewStaysReady) {
  fake::fail_call("WebView.Navigate", E_ACCESSDENIED);
  auto view = create_ready(product_builder());
  EXPECT_TRUE(logs_->contains(
      "WebView2 navigation failed: WebView2Error(PlatformError { code: 0x80070005, message: \"Access is denied.\" })"));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(CreationTest, BackgroundColourFollowsTransparencyAndTheWindowsVersion) {
  struct Case {
    bool transparent;
    std::optional<RgbaColor> color;
    bool windows_7;
    std::optional<std::string> controller_color;  // A,R,G,B or none
  };
  // Colours go in as R,G,B,A and come out as A,R,G,B. Alpha is either 0 or 255: 10,20,30,40
  // becomes 255,10,20,30, while an alpha of 0 is kept. On Windows 7 that 0 is raised to 255, and a
  // transparent view sets no colour there. With neither attribute set, the engine keeps its
  // default.
  const std::vector<Case> cases{
      {true, std::nullopt, false, "0,0,0,0"},
      {true, std::nullopt, true, std::nullopt},
      {false, RgbaColor{10, 20, 30, 40}, false, "255,10,20,30"},
      {false, RgbaColor{10, 20, 30, 0}, false, "0,10,20,30"},
      {false, RgbaColor{10, 20, 30, 0}, true, "255,10,20,30"},
      {false, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    fake::reset();
    // Windows 7 identifies itself as version 6.1. The version is written for each row, so the one
    // from the row before can't carry over.
    win32_shim::set_windows_version(c.windows_7 ? 6 : 10, c.windows_7 ? 1 : 0);
    auto builder = product_builder();
    builder.attributes().transparent = c.transparent;
    builder.attributes().background_color = c.color;
    auto view = create_ready(std::move(builder));
    auto set = journal({"Controller.put_DefaultBackgroundColor"});
    if (c.controller_color) {
      EXPECT_THAT(set, ElementsAre("Controller.put_DefaultBackgroundColor(" + *c.controller_color + ")"));
    } else {
      EXPECT_THAT(set, IsEmpty());
    }
  }
}

// An invalid argument from MoveFocus is tolerated. Other errors from the same call still end
// set-up, as the E_FAIL row in the next test's table shows.
TEST_F(CreationTest, MoveFocusInvalidArgumentDoesNotFailSetUp) {
  fake::fail_call("Controller.MoveFocus", E_INVALIDARG);
  auto view = create_ready(product_builder());
  EXPECT_TRUE(reports_.empty());
}

// Once creation has returned a view, errors can't be returned any more, so each one is logged and
// reported once with the same text.
TEST_F(CreationTest, AsynchronousFailuresAreLoggedAndReported) {
  struct Case {
    std::string call;
    HRESULT result;
    std::string message;
    bool controller_closed;
  };
  // The rows follow the order of the chain. Up to the controller's completion there is nothing to
  // close; from MoveFocus on a controller exists and must be closed. A controller request that
  // fails at once and one that fails on completion share the same message prefix.
  const std::vector<Case> cases{
      {"Environment.Completed", E_FAIL,
       "WebView2 async environment creation failed: PlatformError { code: 0x80004005, message: \"Unspecified error\" }",
       false},
      {"ControllerOptions.put_IsInPrivateModeEnabled", E_FAIL,
       "WebView2 async controller options creation failed: PlatformError { code: 0x80004005, message: \"Unspecified "
       "error\" }",
       false},
      {"Environment.CreateCoreWebView2ControllerWithOptions", E_ACCESSDENIED,
       "WebView2 async controller creation failed: PlatformError { code: 0x80070005, message: \"Access is denied.\" }",
       false},
      {"Controller.Completed", E_ABORT,
       "WebView2 async controller creation failed: PlatformError { code: 0x80004004, message: \"Operation aborted\" }",
       false},
      {"Controller.MoveFocus", E_FAIL,
       "WebView2 initialization failed after controller creation: WebView2Error(PlatformError { code: 0x80004005, "
       "message: \"Unspecified error\" })",
       true},
      {"Settings.put_IsScriptEnabled", E_ACCESSDENIED,
       "WebView2 initialization failed after controller creation: WebView2Error(PlatformError { code: 0x80070005, "
       "message: \"Access is denied.\" })",
       true},
      {"WebView.AddScriptToExecuteOnDocumentCreated", E_FAIL,
       "WebView2 initialization script registration failed: PlatformError { code: 0x80004005, message: "
       "\"Unspecified error\" }",
       true},
      {"Script.Completed", E_FAIL,
       "WebView2 initialization script registration failed: PlatformError { code: 0x80004005, message: "
       "\"Unspecified error\" }",
       true},
  };
  for (const auto& c : cases) {
    fake::reset();
    logs_->clear();
    reports_.clear();
    fake::fail_call(c.call, c.result);
    auto view = create(product_builder());
    pump();
    EXPECT_FALSE(view->is_ready()) << c.call;
    EXPECT_TRUE(logs_->contains(c.message)) << c.call;
    EXPECT_THAT(reports_, ElementsAre(std::pair<std::string, std::string>("gui.webview_create_failed", c.message)))
        << c.call;
    EXPECT_EQ(!journal({"Controller.Close"}).empty(), c.controller_closed) << c.call;
    EXPECT_FALSE(view->evaluate_script("1")) << c.call;
    // The container belongs to the view and stays until the view is dropped, even though no page
    // will ever appear in it.
    EXPECT_TRUE(IsWindow(view->container())) << c.call;
  }
}

// A completion can carry a success code and still deliver a null object. Both stages have to check
// the pointer as well as the result and turn null into an error.
TEST_F(CreationTest, MissingObjectsCountAsPointerFailures) {
  fake::complete_without_object("Environment.Completed");
  auto view = create(product_builder());
  pump();
  EXPECT_TRUE(logs_->contains_fragment("WebView2 async environment creation failed: PlatformError { code: 0x80004003"));
  fake::complete_without_object("Controller.Completed");
  // This view has to get past its environment to reach the controller stage, so the missing
  // environment arranged above must no longer apply here.
  auto second = create(product_builder());
  pump();
  EXPECT_TRUE(logs_->contains_fragment("WebView2 async controller creation failed: PlatformError { code: 0x80004003"));
  EXPECT_EQ(reports_.size(), 2u);
}

// When these three interfaces are missing, set-up falls back to an older call or skips the
// setting, and the view still becomes ready.
TEST_F(CreationTest, OptionalInterfacesOfOlderRuntimes) {
  fake::set_interface_available<ICoreWebView2Environment10>(false);
  fake::set_interface_available<ICoreWebView2Settings9>(false);
  fake::set_interface_available<ICoreWebView2_22>(false);
  auto view = create_ready(product_builder());
  // The opening bracket in the prefix matters: without it, the variant that takes options would
  // match too.
  EXPECT_EQ(journal({"Environment.CreateCoreWebView2Controller("}).size(), 1u);
  EXPECT_TRUE(journal({"Settings.put_IsNonClientRegionSupportEnabled"}).empty());
  // This prefix also matches the variant with request source kinds, so the exact list shows that
  // just the plain call was used, once per scheme.
  EXPECT_THAT(journal({"WebView.AddWebResourceRequestedFilter"}),
              ElementsAre("WebView.AddWebResourceRequestedFilter(http://quor-channel.*,0)",
                          "WebView.AddWebResourceRequestedFilter(http://quor-plugin.*,0)"));
}

// Unlike the interfaces in the previous test, the one behind the download event has no fallback,
// so its absence ends set-up with an error.
TEST_F(CreationTest, MissingDownloadInterfaceFailsSetUp) {
  fake::set_interface_available<ICoreWebView2_4>(false);
  auto view = create(product_builder());
  pump();
  EXPECT_FALSE(view->is_ready());
  EXPECT_TRUE(
      logs_->contains_fragment("WebView2 initialization failed after controller creation: "
                               "WebView2Error(PlatformError { code: 0x80004002"));
}

TEST_F(CreationTest, ThemeIsSetThroughTheProfileAndIgnoredOnOlderRuntimes) {
  auto builder = product_builder();
  builder.attributes().theme = WebViewTheme::Dark;
  auto view = create_ready(std::move(builder));
  EXPECT_THAT(journal({"Profile."}), ElementsAre("Profile.put_PreferredColorScheme(2)"));
  // Clears the first view's Profile entry, which would otherwise make the final check fail.
  fake::reset();
  fake::set_interface_available<ICoreWebView2_13>(false);
  auto older = product_builder();
  older.attributes().theme = WebViewTheme::Light;
  auto second = create_ready(std::move(older));
  // Without access to the profile the theme is dropped quietly; the view is still created.
  EXPECT_TRUE(journal({"Profile."}).empty());
}

TEST_F(CreationTest, SynchronousFailuresLeaveNoContainerBehind) {
  const auto windows = win32_shim::window_count();
  fake::fail_call("CreateCoreWebView2EnvironmentWithOptions", E_ACCESSDENIED);
  // Calls the factory directly, as the error's kind and HRESULT are what is being checked.
  auto failed = WevelWebView::create(product_builder(), ParentWindow::win32(host_));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), WevelError::Kind::WebView2Error);
  EXPECT_EQ(failed.error().hresult(), E_ACCESSDENIED);
  // The window count is back at its starting value, so a container made along the way must have
  // been destroyed before the error was returned.
  EXPECT_EQ(win32_shim::window_count(), windows);
  // Pumping afterwards shows that the failed call left nothing queued that would still build a
  // page.
  pump();
  EXPECT_TRUE(fake::pages().empty());
}

// All three errors are found before any window or environment is made, so there is nothing to
// undo.
TEST_F(CreationTest, ParentAndDeferredErrorsComeBeforeAnythingIsCreated) {
  const auto windows = win32_shim::window_count();
  auto unavailable = WevelWebView::create(product_builder(), ParentWindow{});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().kind(), WevelError::Kind::WindowHandleError);
  auto other = WevelWebView::create(product_builder(), ParentWindow{ParentWindow::Kind::Xlib, nullptr});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), "the window handle kind is not supported");
  // product_builder() already registers quor-channel. The builder call itself doesn't fail on the
  // duplicate; it keeps the error, and it comes out when the view is created.
  auto duplicate = WevelWebView::create(product_builder().with_asynchronous_custom_protocol("quor-channel", nullptr),
                                        ParentWindow::win32(host_));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().display(), "Duplicate custom protocol 'quor-channel' registered on the WebViewBuilder");
  EXPECT_EQ(win32_shim::window_count(), windows);
  EXPECT_TRUE(fake::environments().empty());
}

TEST_F(CreationTest, SharedEnvironmentSkipsEnvironmentCreation) {
  auto first = create_ready(product_builder());
  // An environment the caller created and keeps.
  auto builder = product_builder();
  {
    ComPtr<ICoreWebView2Environment> created;
    // The handler writes to a local by reference, so the pump has to run inside this block. The
    // pointer passed in is only lent for the call; assigning it to the ComPtr takes a reference
    // that keeps the environment usable afterwards.
    auto handler = webview2_sdk::callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT, ICoreWebView2Environment* e) {
          created = e;
          return S_OK;
        });
    ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, L"", nullptr, handler.Get()), S_OK);
    pump();
    ASSERT_TRUE(created);
    builder.attributes().shared_environment = SharedEnvironment(created.Get());
  }
  // Counted after the manual creation, so that environment is included and any increase would come
  // from the second view.
  const auto environments = fake::environments().size();
  auto second = create_ready(std::move(builder));
  EXPECT_EQ(fake::environments().size(), environments);
  EXPECT_TRUE(second->is_ready());
}

}  // namespace
}  // namespace wevel::test

namespace wevel::test {
namespace {

// Request headers turn the first navigation into one with a request object. The value "a\nb"
// contains a line break, which would split the header block, so that header is left out and
// X-Token alone is sent.
TEST_F(CreationTest, RequestHeadersNavigateWithAWebResourceRequest) {
  auto builder = product_builder();
  http::HeaderMap headers;
  headers.append("X-Token", "abc");
  headers.append("X-Bad", "a\nb");
  builder.attributes().request_headers = headers;
  auto view = create_ready(std::move(builder));
  // The second prefix matches both kinds of navigation, so the list also shows that no plain
  // Navigate was made in addition.
  EXPECT_THAT(
      journal({"Environment.CreateWebResourceRequest", "WebView.Navigate"}),
      ::testing::ElementsAre("Environment.CreateWebResourceRequest(http://quor-plugin.localhost/,GET,X-Token: abc\n)",
                             "WebView.NavigateWithWebResourceRequest()"));
  fake::reset();
  fake::set_interface_available<ICoreWebView2_2>(false);
  auto older = product_builder();
  older.attributes().request_headers = headers;
  auto second = create_ready(std::move(older));
  // Without the interface for request objects the navigation fails and is logged, instead of going
  // ahead without the headers. The view becomes ready all the same.
  EXPECT_TRUE(logs_->contains_fragment("WebView2 navigation failed: WebView2Error(PlatformError { code: 0x80004002"));
}

// The subfolder is handed to the profile by its full path, and the environment must have been
// created with extensions enabled.
TEST_F(CreationTest, ExtensionsAreAddedFromTheFolder) {
  test_support::TempDir folder("wevel-extensions");
  std::filesystem::create_directory(folder / "one");
  auto builder = product_builder();
  builder.attributes().browser_extensions = true;
  builder.attributes().extensions_folder = folder.path();
  auto view = create_ready(std::move(builder));
  EXPECT_THAT(journal({"Profile.AddBrowserExtension"}),
              ::testing::ElementsAre("Profile.AddBrowserExtension(" + (folder / "one").string() + ")"));
  EXPECT_TRUE(fake::environments().back().are_browser_extensions_enabled);

  auto missing = product_builder();
  missing.attributes().browser_extensions = true;
  missing.attributes().extensions_folder = folder / "missing";
  // A folder that can't be read is an error during set-up, so this view never becomes ready, and
  // the ready-making helper can't be used.
  auto second = create(std::move(missing));
  pump();
  EXPECT_FALSE(second->is_ready());
  EXPECT_TRUE(logs_->contains_fragment("WebView2 initialization failed after controller creation: Io(\""));
}

TEST_F(CreationTest, ContainerIsAChildWindowOfItsOwnClass) {
  auto builder = product_builder();
  builder.attributes().webview_id = "editor-1";
  // The protocol handler below captures this by reference. It is declared before the view and so
  // outlives it.
  std::string seen_id;
  // The builder call consumes its object and returns the result, which is why it is moved from and
  // assigned back.
  builder = std::move(builder).with_asynchronous_custom_protocol(
      "app", [&](std::string_view id, http::Request, ProtocolResponder respond) {
        seen_id = id;
        respond(http::Response{});
      });
  auto view = create_ready(std::move(builder));
  EXPECT_EQ(view->webview_id(), "editor-1");
  fake::last_page()->simulate_resource_request(L"http://app.localhost/", L"GET", {}, {});
  EXPECT_EQ(seen_id, "editor-1");
  wchar_t name[64] = {};
  GetClassNameW(view->container(), name, 64);
  // Just the start of the class name is fixed; the rest isn't relied on.
  EXPECT_TRUE(std::wstring_view(name).starts_with(L"WEVEL_WEBVIEW_"));
  EXPECT_EQ(GetParent(view->container()), host_);
  // The mask keeps the three bits that matter, so other style bits may change freely. Being a
  // child window is also what makes GetParent return the host.
  EXPECT_EQ(GetWindowLongPtrW(view->container(), GWL_STYLE) & (WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE),
            static_cast<LONG_PTR>(WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE));
}

}  // namespace
}  // namespace wevel::test

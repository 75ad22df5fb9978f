/*
 * Checks what a view does with its windows: placement and DPI scaling, visibility, focus, scripts,
 * tasks posted to the container, and teardown. The tests drive a view on a simulated Win32 desktop
 * and a fake WebView2, then compare the journal of calls, whose order is often the point. create()
 * returns before the page is ready and pump() finishes the job, while create_ready() hands back a
 * view that has its controller. fail_call arms a failure for a coming call, so a test can see
 * which steps were already taken when an error is returned.
 */
#include <gmock/gmock.h>

#include <limits>

#include "fixture.hpp"

namespace wevel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WindowTest : public WevelTest {};

TEST_F(WindowTest, LogicalBoundsAreScaledRoundedAndSaturated) {
  struct Case {
    UINT dpi;
    ViewRect rect;
    std::string expected;  // x,y,width,height
  };
  // At 144 DPI the factor is 1.5: 10.5 gives 15.75 and rounds to 16, and -10.5 gives -16. Halves
  // go up, as 1/3 becomes 0.5 and then 1, and 1.0 becomes 1.5 and then 2. Results outside the int
  // range stop at its limits, and NaN becomes 0. Physical values are not scaled, but they are
  // still clamped.
  const std::vector<Case> cases{
      {144, {LogicalPosition{10.5, 0}, LogicalSize{100, 50}}, "16,0,150,75"},
      {144, {LogicalPosition{-10.5, 1.0 / 3}, LogicalSize{0.5, 1.0}}, "-16,1,1,2"},
      {0, {LogicalPosition{10, 20}, LogicalSize{100, 50}}, "10,20,100,50"},  // 0 DPI counts as 96
      {96, {PhysicalPosition{-5, 7}, PhysicalSize{4294967295u, 3}}, "-5,7,2147483647,3"},
      {96, {LogicalPosition{std::nan(""), 1e300}, LogicalSize{-1e300, 5}}, "0,2147483647,-2147483648,5"},
  };
  auto view = create_ready(product_builder());
  const std::string container = win32_shim::handle_text(view->container());
  for (const auto& c : cases) {
    // The scale comes from the container's own DPI, so it is set there and not on the host window.
    win32_shim::set_window_dpi(view->container(), c.dpi);
    fake::clear_journal();
    ASSERT_TRUE(view->set_bounds(c.rect));
    EXPECT_THAT(journal({"SetWindowPos"}), ElementsAre("SetWindowPos(" + container + "," + c.expected + ",0x4014)"));
  }
}

TEST_F(WindowTest, BoundsWithAControllerResizeItBeforeMovingTheWindow) {
  auto view = create_ready(product_builder());
  win32_shim::set_window_dpi(view->container(), 144);
  fake::clear_journal();
  ASSERT_TRUE(view->set_bounds(ViewRect{LogicalPosition{10.5, 0}, LogicalSize{100, 50}}));
  const std::string container = win32_shim::handle_text(view->container());
  // The controller's bounds are relative to the container, so its origin stays 0,0 while the
  // window takes the position. Both get the size already scaled.
  EXPECT_THAT(journal({"Controller.", "SetWindowPos"}),
              ElementsAre("Controller.put_Bounds(0,0,150,75)", "SetWindowPos(" + container + ",16,0,150,75,0x4014)"));
  fake::fail_call("Controller.put_Bounds", E_FAIL);
  fake::clear_journal();
  auto failed = view->set_bounds(ViewRect{PhysicalPosition{1, 1}, PhysicalSize{10, 10}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().hresult(), E_FAIL);
  // A controller that refuses the new size stops the call before the window moves, so the two do
  // not end up with different sizes.
  EXPECT_THAT(journal({"SetWindowPos"}), IsEmpty());
}

// The sources report different values, 120 for the window, 144 for the monitor and 168 for the
// device context, so the result tells which one answered; 96 is the default. Where the monitor
// function exists but gives no answer, the result is 96 directly: the device context is not tried,
// although it is valid in those cases.
TEST_F(WindowTest, DpiFallsBackThroughMonitorAndDeviceContext) {
  struct Case {
    bool window_function;
    bool monitor_function;
    bool monitor_valid;
    HRESULT monitor_result;
    bool dc_valid;
    bool process_aware;
    std::uint32_t expected;
  };
  const std::vector<Case> cases{
      {true, true, true, S_OK, true, true, 120},    // GetDpiForWindow
      {false, true, true, S_OK, true, true, 144},   // GetDpiForMonitor
      {false, true, false, S_OK, true, true, 96},   // no monitor
      {false, true, true, E_FAIL, true, true, 96},  // the monitor query fails
      {false, false, true, S_OK, true, true, 168},  // device caps of an aware process
      {false, false, true, S_OK, true, false, 96},  // unaware process
      {false, false, true, S_OK, false, true, 96},  // no device context
  };
  for (const auto& c : cases) {
    // Both resets keep one case's desktop and function lookups from reaching the next.
    win32_shim::reset_desktop();
    reset_system_functions_for_testing();
    win32_shim::set_window_dpi(host_, 120);
    win32_shim::set_monitor(c.monitor_valid, 144, c.monitor_result);
    win32_shim::set_device_context(c.dc_valid, 168);
    win32_shim::set_process_dpi_aware(c.process_aware);
    win32_shim::set_function_available("GetDpiForWindow", c.window_function);
    win32_shim::set_function_available("GetDpiForMonitor", c.monitor_function);
    EXPECT_EQ(window_dpi(host_), c.expected);
    // A device context obtained for the query has to be released whichever way the lookup ends.
    EXPECT_EQ(win32_shim::live_device_contexts(), 0);
  }
}

TEST_F(WindowTest, PlacementRunsUnderTheWindowsDpiAwarenessAndRestoresIt) {
  win32_shim::set_window_dpi_awareness_context(host_, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  auto view = create(product_builder());
  // The container gets a context unlike the thread's current one, so that the switch and the way
  // back both show in the journal: -2 is system aware, -4 per-monitor aware V2.
  win32_shim::set_window_dpi_awareness_context(view->container(), DPI_AWARENESS_CONTEXT_SYSTEM_AWARE);
  // Creation switched the thread to the host window's context; the thread
  // had none before, so there was nothing to restore.
  EXPECT_EQ(win32_shim::thread_dpi_awareness_context(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  fake::clear_journal();
  ASSERT_TRUE(view->set_bounds(ViewRect{PhysicalPosition{}, PhysicalSize{10, 10}}));
  EXPECT_THAT(journal({"SetThreadDpiAwarenessContext", "SetWindowPos"}),
              ElementsAre("SetThreadDpiAwarenessContext(-2)", ::testing::StartsWith("SetWindowPos("),
                          "SetThreadDpiAwarenessContext(-4)"));
  EXPECT_EQ(win32_shim::thread_dpi_awareness_context(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // Where the system lacks this function, placement still succeeds and the thread's context is
  // left untouched.
  win32_shim::set_function_available("GetWindowDpiAwarenessContext", false);
  reset_system_functions_for_testing();
  fake::clear_journal();
  ASSERT_TRUE(view->set_bounds(ViewRect{PhysicalPosition{}, PhysicalSize{30, 30}}));
  EXPECT_THAT(journal({"SetThreadDpiAwarenessContext"}), IsEmpty());
}

TEST_F(WindowTest, VisibilityActsOnTheWindowAndTheController) {
  auto view = create_ready(product_builder());
  const std::string container = win32_shim::handle_text(view->container());
  fake::clear_journal();
  ASSERT_TRUE(view->set_visible(false));
  EXPECT_THAT(journal({"ShowWindow", "Controller."}),
              ElementsAre("ShowWindow(" + container + ",0)", "Controller.put_IsVisible(0)"));
  EXPECT_FALSE(fake::last_page()->visible());
  // The window is changed first and is not changed back, so an error from set_visible does not
  // mean that nothing happened.
  fake::fail_call("Controller.put_IsVisible", E_FAIL);
  auto failed = view->set_visible(true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(IsWindowVisible(view->container()));  // shown before the controller failed
}

TEST_F(WindowTest, ScriptsRunOnlyOnAReadyPage) {
  auto view = create(product_builder());
  bool called = false;
  // A script given too early is refused, not queued: after pump() has made the page ready, it has
  // neither run nor called back.
  auto early = view->evaluate_script("early()", [&](std::string) { called = true; });
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind(), WevelError::Kind::NotReady);
  pump();
  EXPECT_FALSE(called);
  EXPECT_TRUE(fake::last_page()->executed_scripts().empty());

  std::vector<std::string> results;
  fake::last_page()->set_script_result(L"{\"a\":1}");
  ASSERT_TRUE(view->evaluate_script("late()", [&](std::string result) { results.push_back(std::move(result)); }));
  // A script whose completion reports failure still calls back, with the result string that came
  // along. That is why results holds two equal entries, and why a caller cannot tell the two
  // outcomes apart.
  fake::fail_call("ExecuteScript.Completed", E_FAIL);
  ASSERT_TRUE(view->evaluate_script("failing()", [&](std::string result) { results.push_back(std::move(result)); }));
  ASSERT_TRUE(view->evaluate_script("no_callback()"));
  pump();
  EXPECT_THAT(fake::last_page()->executed_scripts(), ElementsAre(L"late()", L"failing()", L"no_callback()"));
  EXPECT_THAT(results, ElementsAre("{\"a\":1}", "{\"a\":1}"));

  // Here the call itself is refused: the error is returned at once and the callback is dropped.
  fake::fail_call("WebView.ExecuteScript", E_ACCESSDENIED);
  auto refused = view->evaluate_script("x", [&](std::string) { called = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().hresult(), E_ACCESSDENIED);
  pump();
  EXPECT_FALSE(called);
}

TEST_F(WindowTest, FocusGoesToTheParent) {
  auto view = create_ready(product_builder());
  // SetFocus returns the previous focus window, so null can mean either failure or that nothing
  // had the focus. The last error decides between them.
  SetFocus(nullptr);
  // No window had the focus: SetFocus answers null with last error 0.
  ASSERT_TRUE(view->focus_parent());
  EXPECT_EQ(GetFocus(), host_);
  ASSERT_TRUE(view->focus_parent());

  auto orphan = WevelWebView::create(product_builder(), ParentWindow::win32(host_));
  ASSERT_TRUE(orphan);
  // The view outlives its parent here. With the handle dead, the null from SetFocus comes with an
  // error, and this time it must be reported.
  DestroyWindow(host_);
  auto failed = (*orphan)->focus_parent();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().hresult(), HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, ContainerGivesTheFocusToThePage) {
  auto view = create_ready(product_builder());
  SetFocus(view->container());
  // The container does not keep the focus; it passes it on to the page's first child window.
  EXPECT_EQ(GetFocus(), fake::last_page()->child_windows().front());
}

TEST_F(WindowTest, ExecMessagesRunTheirTaskAndLeaveOtherMessagesAlone) {
  auto view = create_ready(product_builder());
  std::vector<int> ran;
  ASSERT_TRUE(post_exec_task(view->container(), [&] { ran.push_back(1); }));
  ASSERT_TRUE(post_exec_task(view->container(), [&] { ran.push_back(2); }));
  EXPECT_TRUE(ran.empty());
  pump();
  EXPECT_THAT(ran, ElementsAre(1, 2));
  // The task message sent by hand carries no task, so it must be answered with 0 without following
  // a null pointer.
  EXPECT_EQ(SendMessageW(view->container(), exec_msg_id(), 0, 0), 0);
  EXPECT_EQ(SendMessageW(view->container(), WM_USER, 0, 0), 0);

  ASSERT_TRUE(post_exec_task(view->container(), [&] { ran.push_back(3); }));
  // Task 3 is discarded unrun, so ran still ends at 2 after the pump.
  view.reset();  // a task still queued is freed with the window
  pump();
  EXPECT_THAT(ran, ElementsAre(1, 2));
  auto refused = post_exec_task(reinterpret_cast<HWND>(0x42), [&] { ran.push_back(4); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().hresult(), HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, TeardownClosesTheControllerBeforeDestroyingTheContainer) {
  auto view = create_ready(product_builder());
  HWND container = view->container();
  // Placed in front of the container's window procedure to note when WM_DESTROY arrives. It hands
  // the message on, so the container's own cleanup still runs.
  auto note_destroy = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) -> LRESULT {
    if (message == WM_DESTROY) fake::note("container WM_DESTROY");
    return DefSubclassProc(hwnd, message, wparam, lparam);
  };
  SetWindowSubclass(container, note_destroy, 7, 0);
  // Held here so the page can still be asked whether it was closed once the view is gone.
  auto page = fake::last_page();
  fake::clear_journal();
  view.reset();
  EXPECT_THAT(journal({"Controller.", "container"}), ElementsAre("Controller.Close()", "container WM_DESTROY"));
  EXPECT_TRUE(page->closed());
  EXPECT_FALSE(IsWindow(container));
  fake::fail_call("Controller.Close", E_FAIL);
  auto second = create_ready(product_builder());
  HWND second_container = second->container();
  second.reset();  // a failing Close does not stop the teardown
  EXPECT_FALSE(IsWindow(second_container));
}

TEST_F(WindowTest, RuntimeVersion) {
  EXPECT_EQ(wevel_webview2_runtime_version(), "131.0.2903.70");
  // With no runtime to be found, the version query returns an error rather than an empty string.
  fake::set_runtime_version(std::nullopt);
  auto missing = wevel_webview2_runtime_version();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().hresult(), HRESULT_FROM_WIN32(2));
}

}  // namespace
}  // namespace wevel::test

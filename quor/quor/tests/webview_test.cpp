#include <latch>
#include <thread>

#include "foundation/log_capture.hpp"
#include "quor_fixture.hpp"

namespace quor_test {
namespace {

using quor::Error;

TEST(QuorError, TextsAreFixed) {
  const std::pair<Error, std::string> cases[] = {
      {Error::webview("boom"), "WebView error: boom"},
      {Error::webview_closed(), "WebView is closed"},
      {Error::run_loop_not_initialized(), "RunLoop is not initialized on the current thread"},
      {Error::io("archive unreadable"), "IO error: archive unreadable"},
      {Error::path_not_found("/x"), "Path not found: /x"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(WebViewCreate, OffTheLoopThreadFailsAndTearsTheBackEndDown) {
  auto journal = std::make_shared<quor_testing::RecordingJournal>();
  auto created = quor::WebView::create(std::make_unique<quor_testing::RecordingWebView>(journal),
                                       quor::new_page_load_state_cell());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), Error::run_loop_not_initialized());
  EXPECT_EQ(journal->calls, std::vector<std::string>{"dropped"});
}

using WebViewProxy = EditorFixture;

TEST_F(WebViewProxy, TheViewHoldsARunLoopReferenceUntilDropped) {
  run_loop::RunLoop::release();  // the fixture's own reference
  EXPECT_TRUE(run_loop::RunLoop::is_loop_thread());
  webview_.reset();
  EXPECT_FALSE(run_loop::RunLoop::is_loop_thread());
  EXPECT_EQ(journal_->calls.back(), "dropped");
  run_loop::RunLoop::init();  // for the fixture's TearDown
}

TEST_F(WebViewProxy, OnTheLoopThreadOperationsRunAtOnceAndBackEndFailuresAreOnlyLogged) {
  foundation::log::LogCapture capture;
  journal_->failures.emplace("set_bounds", wevel::WevelError::of(wevel::WevelError::Kind::NotReady));
  const auto weak = webview_->downgrade();
  EXPECT_TRUE(weak.set_bounds(wevel::ViewRect{}));
  EXPECT_TRUE(weak.set_visible(true));
  EXPECT_TRUE(weak.focus_parent());
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{"set_bounds", "set_visible true", "focus_parent"}));
  const std::string expected =
      "quor WebView set_bounds failed: " + wevel::WevelError::of(wevel::WevelError::Kind::NotReady).display();
  ASSERT_TRUE(capture.contains(expected));
  EXPECT_EQ(capture.records().front().target, "quor::webview");
  EXPECT_EQ(journal_->wrong_thread_calls, 0);
}

TEST_F(WebViewProxy, FromAWorkerOperationsArePostedAndRunOnTheLoopThread) {
  foundation::log::LogCapture capture;
  journal_->failures.emplace("evaluate_script", wevel::WevelError::io("page gone"));
  const auto weak = webview_->downgrade();
  std::expected<void, Error> bounds, script;
  std::thread([&] {
    bounds = weak.set_bounds(wevel::ViewRect{wevel::PhysicalPosition{1, 2}, wevel::PhysicalSize{30, 40}});
    script = weak.evaluate_script("evaluate_script", "x()");
  }).join();
  EXPECT_TRUE(bounds);
  EXPECT_TRUE(script);
  EXPECT_TRUE(journal_->calls.empty());
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{"set_bounds", "evaluate_script x()"}));
  EXPECT_EQ(std::get<wevel::PhysicalSize>(journal_->bounds->size).width, 30u);
  EXPECT_EQ(journal_->wrong_thread_calls, 0);
  EXPECT_TRUE(capture.contains("quor WebView evaluate_script failed: " + wevel::WevelError::io("page gone").display()));
}

TEST_F(WebViewProxy, AClosedHandleReportsWebViewClosedAndQueuedOperationsFindTheViewGone) {
  const auto weak = webview_->downgrade();
  std::thread([&] { EXPECT_TRUE(weak.set_visible(false)); }).join();
  webview_.reset();  // with the operation still queued
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->calls, std::vector<std::string>{"dropped"});
  EXPECT_EQ(weak.focus_parent().error(), Error::webview_closed());
  std::expected<void, Error> from_worker;
  std::thread([&] { from_worker = weak.set_visible(true); }).join();
  EXPECT_EQ(from_worker.error(), Error::webview_closed());
  EXPECT_EQ(quor::WeakWebView().focus_parent().error(), Error::webview_closed());
}

// Any thread may upgrade a weak handle for a moment (a channel parking bulk
// data, the notification hub checking a page) and be the one that lets go
// last. The view is torn down on the loop thread when its WebView lets go all
// the same, and its loop reference goes with it: the loop is not kept up for
// a thread that may never dispatch again.
TEST_F(WebViewProxy, AReferenceLetGoLastOnAWorkerTearsNothingDownThere) {
  run_loop::RunLoop::release();  // the fixture's own: the view's is the loop's last
  const auto weak = webview_->downgrade();
  std::latch upgraded(1);
  std::latch view_dropped(1);
  std::thread worker([&] {
    EXPECT_TRUE(weak.set_visible(false));  // queued for the loop thread
    auto held = weak.inner().lock();
    upgraded.count_down();
    view_dropped.wait();
    held.reset();  // the record's last reference
  });
  upgraded.wait();
  webview_.reset();
  // Torn down here and now, and the loop shut down with its last reference.
  EXPECT_EQ(journal_->calls, std::vector<std::string>{"dropped"});
  EXPECT_FALSE(run_loop::RunLoop::is_loop_thread());
  view_dropped.count_down();
  worker.join();
  EXPECT_TRUE(weak.is_closed());
  EXPECT_EQ(journal_->calls, std::vector<std::string>{"dropped"});
  EXPECT_EQ(journal_->wrong_thread_calls, 0);
  run_loop::RunLoop::init();  // for the fixture's TearDown
}

// A call into the back end may close the editor (its WebView let go inside
// the call); the back end is torn down when the call returns, not under it.
TEST_F(WebViewProxy, AViewLetGoInsideACallIsTornDownWhenTheCallReturns) {
  const auto weak = webview_->downgrade();
  journal_->on_call = [&](const std::string& call) {
    if (call.starts_with("set_visible")) webview_.reset();
  };
  EXPECT_TRUE(weak.set_visible(false));
  journal_->on_call = nullptr;
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{"set_visible false", "dropped"}));
  EXPECT_TRUE(weak.is_closed());
}

TEST_F(WebViewProxy, KeyboardRoutingIsConvertedToVirtualKeys) {
  using quor::KeyRouteAction;
  using quor::RoutingKey;
  quor::KeyboardRouting routing;
  routing.shortcuts = {
      {RoutingKey{RoutingKey::Tag::ArrowRight}, {}, KeyRouteAction::HostOnly},
      {RoutingKey{RoutingKey::Tag::Unmapped}, {}, KeyRouteAction::HostOnly},
      {RoutingKey{RoutingKey::Tag::ArrowUp}, {.primary = true}, KeyRouteAction::Both},
      {RoutingKey::raw(112), {.shift = true, .alt = true, .meta = true, .any = true}, KeyRouteAction::HostOnly},
  };
  routing.text_keys = {{RoutingKey{RoutingKey::Tag::Z}, {}, KeyRouteAction::Both}};
  routing.shortcut_default = KeyRouteAction::Both;
  ASSERT_TRUE(webview_->set_keyboard_routing(routing));
  const auto& config = *journal_->routing;
  ASSERT_EQ(config.shortcut_bindings.size(), 3u);
  EXPECT_EQ(config.shortcut_bindings[0].virtual_key, 39u);
  EXPECT_EQ(config.shortcut_bindings[0].action, wevel::KeyRouteAction::Host);
  EXPECT_EQ(config.shortcut_bindings[1].virtual_key, 38u);
  EXPECT_TRUE(config.shortcut_bindings[1].ctrl);
  EXPECT_EQ(config.shortcut_bindings[2].virtual_key, 112u);
  EXPECT_TRUE(config.shortcut_bindings[2].shift && config.shortcut_bindings[2].alt && config.shortcut_bindings[2].win &&
              config.shortcut_bindings[2].any_modifiers);
  ASSERT_EQ(config.text_bindings.size(), 1u);
  EXPECT_EQ(config.text_bindings[0].virtual_key, 90u);
  EXPECT_EQ(config.shortcut_default, wevel::KeyRouteAction::Both);
  EXPECT_EQ(config.text_default, wevel::KeyRouteAction::Page);
}

TEST(KeyboardRouting, EveryNamedKeyHasItsVirtualKeyCode) {
  using Tag = quor::RoutingKey::Tag;
  const std::pair<Tag, std::uint32_t> table[] = {
      {Tag::A, 65},          {Tag::M, 77},       {Tag::Z, 90},         {Tag::Space, 32},  {Tag::Escape, 27},
      {Tag::Enter, 13},      {Tag::Tab, 9},      {Tag::Backspace, 8},  {Tag::Delete, 46}, {Tag::ArrowLeft, 37},
      {Tag::ArrowRight, 39}, {Tag::ArrowUp, 38}, {Tag::ArrowDown, 40},
  };
  for (const auto& [tag, code] : table) EXPECT_EQ(quor::virtual_key_of({tag}), code) << static_cast<int>(tag);
  EXPECT_EQ(quor::virtual_key_of({Tag::Unmapped}), std::nullopt);
}

TEST_F(WebViewProxy, ABackEndRoutingFailureIsReturned) {
  const auto error = wevel::WevelError::of(wevel::WevelError::Kind::NotMainThread);
  journal_->failures.emplace("set_keyboard_routing", error);
  EXPECT_EQ(webview_->set_keyboard_routing({}).error(), Error::webview(error.display()));
}

}  // namespace
}  // namespace quor_test

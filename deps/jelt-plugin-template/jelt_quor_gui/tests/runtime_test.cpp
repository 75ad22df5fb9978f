/*
 * Checks the rules that tie web view runtimes to one GUI thread. A lease makes the calling thread
 * the owner and starts its run loop, further leases on that thread are counted, and the loop ends
 * when the last one goes. Runtimes live in a registry and are reached through numbered handles,
 * which act directly on the owner thread and post from others. The tests use a recording factory
 * in place of real views, and after each one the fixture requires no lease and no loop to remain.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "foundation/log_capture.hpp"
#include "jelt_quor_gui/runtime.hpp"
#include "quor/webview.hpp"
#include "quor_testing/recording_webview.hpp"
#include "win32_shim/testing.hpp"

namespace jelt_quor_gui::runtime {
namespace {

using run_loop::RunLoop;

// Records every call a runtime receives and fails the ones asked to.
struct RuntimeJournal {
  std::vector<std::string> calls;
  // Makes the next recorded call fail and is then cleared, so the calls after it succeed again.
  bool fail_next = false;
  int dropped = 0;
};

class RecordingRuntime final : public GuiWebViewRuntime {
 public:
  explicit RecordingRuntime(std::shared_ptr<RuntimeJournal> journal) : journal_(std::move(journal)) {}
  ~RecordingRuntime() override { journal_->dropped += 1; }
  PluginStatus set_scale(double scale) override { return record("set_scale " + std::to_string(scale)); }
  PluginStatus set_size(std::uint32_t w, std::uint32_t h) override {
    return record("set_size " + std::to_string(w) + "x" + std::to_string(h));
  }
  PluginStatus show(const RunLoopHandle&) override { return record("show"); }
  PluginStatus hide() override { return record("hide"); }

 private:
  PluginStatus record(std::string call) {
    journal_->calls.push_back(std::move(call));
    // The call is recorded before it fails, so a refused operation still shows up in the journal.
    if (std::exchange(journal_->fail_next, false)) return std::unexpected(PluginError::static_message("refused"));
    return {};
  }
  std::shared_ptr<RuntimeJournal> journal_;
};

class RecordingFactory final : public GuiRuntimeFactory {
 public:
  std::shared_ptr<RuntimeJournal> journal = std::make_shared<RuntimeJournal>();
  // While set, each creation fails with this error and no runtime is made; reset it to let
  // creation succeed again.
  std::optional<PluginError> failure;
  std::expected<std::unique_ptr<GuiWebViewRuntime>, PluginError> create(const RunLoopHandle&, GuiConfig, std::uint32_t,
                                                                        std::uint32_t, ParentWindowHandle) override {
    if (failure) return std::unexpected(*failure);
    return std::make_unique<RecordingRuntime>(journal);
  }
};

class RuntimeTest : public ::testing::Test {
 protected:
  // The pump comes first because releases and destroys may still be queued. A lease or loop left
  // over would carry into the next test, since this state is not part of the fixture.
  void TearDown() override {
    win32_shim::pump_until_idle();
    EXPECT_EQ(lease_state_for_tests(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_FALSE(RunLoop::is_loop_thread());
  }
};

TEST_F(RuntimeTest, LeaseCountsOnTheOwnerThreadAndInitialisesTheLoopOnce) {
  foundation::log::LogCapture capture;
  {
    auto first = GuiThreadLease::acquire();
    ASSERT_TRUE(first);
    EXPECT_TRUE(RunLoop::is_loop_thread());
    auto second = GuiThreadLease::acquire();
    ASSERT_TRUE(second);
    EXPECT_EQ(lease_state_for_tests().second, 2u);
    // Two leases were held, so dropping one leaves a count of 1 and the loop running. The loop
    // ends when the first goes out of scope.
    second->drop();
    EXPECT_EQ(lease_state_for_tests().second, 1u);
    EXPECT_TRUE(RunLoop::is_loop_thread());
  }
  EXPECT_FALSE(RunLoop::is_loop_thread());
  EXPECT_TRUE(capture.contains("quor GUI thread lease: owner cleared"));
}

TEST_F(RuntimeTest, AnotherThreadIsRefusedWhileALeaseIsHeld) {
  auto lease = GuiThreadLease::acquire();
  ASSERT_TRUE(lease);
  std::optional<PluginError> refused;
  std::thread([&] {
    auto other = GuiThreadLease::acquire();
    // A refusal changes nothing for the owner, whose count is still 1 afterwards.
    if (!other) refused = other.error();
  }).join();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), PluginError::Kind::UnsupportedHostGuiThreadingModel);
  EXPECT_EQ(lease_state_for_tests().second, 1u);
}

TEST_F(RuntimeTest, ALeaseDroppedElsewhereIsReleasedByTheOwnerThread) {
  auto lease = GuiThreadLease::acquire();
  ASSERT_TRUE(lease);
  // The drop on the foreign thread only queues the release: the count stays at 1 after the join
  // and falls to 0 when the owner pumps.
  std::thread([moved = std::move(*lease)]() mutable { moved.drop(); }).join();
  EXPECT_EQ(lease_state_for_tests().second, 1u);
  win32_shim::pump_until_idle();
  EXPECT_EQ(lease_state_for_tests().second, 0u);
}

// An editor closed on a host GUI thread while a worker held its view's record
// for a moment (as a weak handle upgraded there does); the thread then ends.
// The view went with the editor, on its thread, and so did the loop: the
// next editor may open on another thread.
TEST_F(RuntimeTest, AViewHeldLastOnAWorkerKeepsNoLoopForAGuiThreadThatEnded) {
  auto journal = std::make_shared<quor_testing::RecordingJournal>();
  std::thread([&] {
    auto lease = GuiThreadLease::acquire();
    ASSERT_TRUE(lease);
    auto view = quor::WebView::create(std::make_unique<quor_testing::RecordingWebView>(journal),
                                      quor::new_page_load_state_cell());
    ASSERT_TRUE(view);
    // The two latches fix the order: the worker upgrades its weak handle, then the GUI thread
    // drops the view, and only then may the worker let go of the record. The worker is thus the
    // last holder.
    std::latch upgraded(1);
    std::latch view_dropped(1);
    std::thread worker([&, weak = view->downgrade()] {
      auto held = weak.inner().lock();
      upgraded.count_down();
      view_dropped.wait();
    });
    upgraded.wait();
    // Overwriting the expected with an error destroys the view here, on its own thread, while the
    // worker still holds the record. The journal must show one drop and no call from a wrong
    // thread.
    view = std::unexpected(quor::Error::webview_closed());
    view_dropped.count_down();
    worker.join();
    lease->drop();
  }).join();
  {
    std::lock_guard lock(journal->mutex);
    EXPECT_EQ(journal->calls, std::vector<std::string>{"dropped"});
    EXPECT_EQ(journal->wrong_thread_calls, 0);
  }
  // Would be refused if the finished thread were still the registered owner.
  auto next = GuiThreadLease::acquire();
  ASSERT_TRUE(next) << next.error().diagnostic();
  EXPECT_TRUE(RunLoop::is_loop_thread());
}

TEST_F(RuntimeTest, RuntimesGetProcessWideNumbersAndFailedFactoriesUseNone) {
  auto loop = GuiThreadLease::acquire();
  ASSERT_TRUE(loop);
  RecordingFactory factory;
  auto handle_loop = RunLoop::current();
  auto first = QuorGuiRuntime::create(factory, {}, {}, 100, 100, *handle_loop);
  ASSERT_TRUE(first);
  // This attempt fails between two successful ones, whose ids must still be consecutive, so a
  // number is used up only when the factory delivers.
  factory.failure = PluginError::message("no view");
  auto failed = QuorGuiRuntime::create(factory, {}, {}, 100, 100, *handle_loop);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), PluginError::message("no view"));
  factory.failure.reset();
  auto second = QuorGuiRuntime::create(factory, {}, {}, 100, 100, *handle_loop);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id(), first->id() + 1);
  first->destroy();
  second->destroy();
  win32_shim::pump_until_idle();
  EXPECT_EQ(registered_runtime_count(), 0u);
  EXPECT_EQ(factory.journal->dropped, 2);
}

// On the GUI thread a call reaches the runtime before it returns, so its error can be handed back.
// From another thread, or through post_set_size, success only means that the call was queued.
TEST_F(RuntimeTest, OperationsRunAtOnceOnTheGuiThreadAndArePostedElsewhere) {
  foundation::log::LogCapture capture;
  RecordingFactory factory;
  {
    auto lease = GuiThreadLease::acquire();
    auto loop = RunLoop::current();
    auto handle = *QuorGuiRuntime::create(factory, {}, {}, 10, 10, *loop);
    EXPECT_TRUE(handle.show());
    // Queued before the 1x2 below but run after it, so the journal has 1x2 first and 3x4 once the
    // loop is pumped.
    EXPECT_TRUE(handle.post_set_size(3, 4));
    EXPECT_TRUE(handle.set_size(1, 2));
    factory.journal->fail_next = true;
    EXPECT_FALSE(handle.set_scale(2.0));
    // Joined before the pump, so hide is queued behind the posted 3x4 and comes last in the
    // journal.
    std::thread([&] { EXPECT_TRUE(handle.hide()); }).join();
    win32_shim::pump_until_idle();
    EXPECT_EQ(factory.journal->calls,
              (std::vector<std::string>{"show", "set_size 1x2", "set_scale 2.000000", "set_size 3x4", "hide"}));
    GuiRuntimeHandle unknown(999999);
    EXPECT_EQ(unknown.set_size(1, 1).error().kind(), PluginError::Kind::InvalidState);
    // The same unknown id that is an error on the GUI thread counts as success here, because the
    // lookup happens later, when the task runs, and can only be logged.
    std::thread([&] { EXPECT_TRUE(unknown.set_size(1, 1)); }).join();
    win32_shim::pump_until_idle();
    EXPECT_TRUE(capture.contains("quor runtime 999999: set_size skipped missing runtime"));
    handle.destroy();
    win32_shim::pump_until_idle();
  }
  // Without any loop, posting fails.
  GuiRuntimeHandle gone(5);
  std::thread([&] { EXPECT_EQ(gone.show().error().kind(), PluginError::Kind::InvalidState); }).join();
}

TEST_F(RuntimeTest, DestroyingTheLastRuntimeReleasesTheLoop) {
  RecordingFactory factory;
  std::optional<GuiRuntimeHandle> handle;
  {
    auto lease = GuiThreadLease::acquire();
    handle = *QuorGuiRuntime::create(factory, {}, {}, 10, 10, *RunLoop::current());
  }
  // The local lease has gone, so the one that keeps the loop running belongs to the runtime and is
  // released with it.
  EXPECT_TRUE(RunLoop::is_loop_thread());
  handle->destroy();
  win32_shim::pump_until_idle();
  EXPECT_FALSE(RunLoop::is_loop_thread());
  EXPECT_EQ(factory.journal->dropped, 1);
}

TEST_F(RuntimeTest, PostToGuiThreadFailsWithoutALoop) {
  bool ran = false;
  // Failure is reported to the caller and the closure is not run in place as a substitute.
  EXPECT_FALSE(post_to_gui_thread([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace jelt_quor_gui::runtime

// The editor's blocking device requests: without a run loop, on the loop
// thread, inside another block_on, from another thread through the loop, and
// their warnings.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "command_fixture.hpp"
#include "foundation/log_capture.hpp"
#include "run_loop/run_loop.hpp"
#include "vantrel_plugin/gui/device_request/blocking_requests.hpp"
#include "win32_shim/testing.hpp"

namespace vantrel_pro_plugin::testing {
namespace {

namespace dr = gui::device_request;
using run_loop::RunLoop;
using run_loop::RunLoopError;
using vantrel_pro_core_device::params::MonitorMode;

// Each test starts on a thread without a run loop and creates one itself if it needs it. Whatever
// loop a test leaves behind is released afterwards.
class BlockingRequests : public CommandFixture {
 public:
  void SetUp() override { ASSERT_FALSE(RunLoop::is_loop_thread()); }
  void TearDown() override {
    while (RunLoop::is_loop_thread()) RunLoop::release();
    // Drains messages still queued so that they do not run during the next test.
    win32_shim::pump_until_idle();
  }
  // The counter's parity carries the state: odd means visible, even means hidden.
  bool telemetry_visible() const { return device->telemetry()->visibility_counter() % 2 == 1; }
};

TEST_F(BlockingRequests, WithoutARunLoopTheCallingThreadRunsThem) {
  foundation::log::LogCapture capture;
  ASSERT_TRUE(device->store());
  // Turns a monitor mode on first, so that the release further down has something to undo.
  ASSERT_EQ(page({{"type", "vantrel.set_monitor_mode"}, {"mode", "delta"}}).substr(0, 2), "ok");
  // The flag of this blocking call works the opposite way from visibility: false makes telemetry
  // visible and true hides it.
  dr::set_telemetry_visibility_blocking(edit_control, false);
  EXPECT_TRUE(telemetry_visible());
  dr::set_telemetry_visibility_blocking(edit_control, true);
  EXPECT_FALSE(telemetry_visible());
  dr::release_monitor_blocking(edit_control);
  EXPECT_EQ(device->store()->monitor_mode(), MonitorMode::Off);
  // Successful requests leave no log records; only failures do.
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(BlockingRequests, OnTheLoopThreadTheyRunInBlockOn) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  dr::set_telemetry_visibility_blocking(edit_control, false);
  EXPECT_TRUE(telemetry_visible());
  // The outcome has two layers: the outer one says whether the wait worked, the inner one whether
  // the device accepted the command.
  EXPECT_TRUE(dr::run_blocking_request(dr::monitor_release_task(edit_control)).value().has_value());
}

// A request taken from the queue while the loop waits in another block_on
// completes in place instead of nesting.
TEST_F(BlockingRequests, ARequestInsideAnotherBlockOnCompletesWithoutNesting) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  ASSERT_EQ(page({{"type", "vantrel.set_monitor_mode"}, {"mode", "bypass"}}).substr(0, 2), "ok");
  // Captured by reference in the future and in the posted task. Both run before the outer block_on
  // returns, so these locals outlive their use.
  std::optional<dr::BlockingOutcome> inner;
  bool posted = false;
  (*loop)->block_on(async::Future<void>(async::poll_fn([&](async::Context& cx) -> async::Poll<void> {
    // The first poll posts the request and stays pending. The posted task stores the outcome and
    // then wakes the future, whose next poll finds it and finishes. The flag keeps an extra poll
    // in between from posting a second request.
    if (inner) return async::Poll<void>::ready();
    if (!posted) {
      posted = true;
      (*loop)->new_sender().send([&, waker = cx.waker().clone()]() mutable {
        inner = dr::run_blocking_request(dr::monitor_release_task(edit_control));
        waker.wake();
      });
    }
    return async::pending;
  })));
  ASSERT_TRUE(inner && inner->has_value());
  EXPECT_TRUE(inner->value().has_value());
  EXPECT_EQ(device->store()->monitor_mode(), MonitorMode::Off);
}

TEST_F(BlockingRequests, AnotherThreadGetsTheOutcomeFromTheLoopThread) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  std::atomic<bool> finished{false};
  dr::BlockingOutcome outcome;
  std::thread worker([&] {
    // Unlike the blocking call, the task takes the visibility itself: true means visible.
    outcome = RunLoop::block_on_loop_thread(dr::telemetry_visibility_task(edit_control, true));
    finished = true;
  });
  // The worker's task runs on this thread, so messages must be pumped until the worker is done.
  // Joining first would leave both threads waiting for each other.
  ASSERT_TRUE(win32_shim::pump_until([&] { return finished.load(); }));
  worker.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->has_value());
  EXPECT_TRUE(telemetry_visible());

  // Off the loop thread the operations themselves use the local executor and need no pumping.
  std::thread([&] { dr::set_telemetry_visibility_blocking(edit_control, true); }).join();
  // The blocking call with true hides telemetry, undoing what the worker's task did.
  EXPECT_FALSE(telemetry_visible());
}

TEST_F(BlockingRequests, AShutDownLoopSendsNothing) {
  dr::BlockingOutcome outcome;
  // This test never creates a loop, so the call has to return an error at once instead of waiting
  // for one.
  std::thread([&] { outcome = RunLoop::block_on_loop_thread(dr::monitor_release_task(edit_control)); }).join();
  EXPECT_EQ(outcome.error(), RunLoopError::NotInitialized);
}

TEST_F(BlockingRequests, OutcomesAreLoggedUnderTheirTargets) {
  foundation::log::LogCapture capture;
  // The loggers are called directly with made-up outcomes. These first two fail in the outer
  // layer, the wait itself, and are worded "failed to wait".
  dr::log_telemetry_visibility_outcome(std::unexpected(RunLoopError::NotInitialized));
  dr::log_monitor_release_outcome(std::unexpected(RunLoopError::TimedOut));
  // Here the wait succeeded but the command inside it failed, so the message names the operation
  // and carries the device's error kind and text.
  dr::log_telemetry_visibility_outcome(
      vantrel_pro_core_device::CoreDeviceResult<vantrel_pro_core_device::commands::EmptyReply>(
          std::unexpect, vantrel_pro_core_device::device_error(vantrel_pro_core_device::ErrorKind::Internal, "x")));
  dr::log_monitor_release_outcome(
      vantrel_pro_core_device::CoreDeviceResult<vantrel_pro_core_device::commands::EmptyReply>(
          std::unexpect, vantrel_pro_core_device::device_error(vantrel_pro_core_device::ErrorKind::InvalidArgument,
                                                               "Unknown monitor mode: off")));
  dr::log_monitor_release_outcome(vantrel_pro_core_device::commands::EmptyReply{});
  const auto records = capture.records();
  // Five calls give four records because the successful release before this adds none.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].target, "vantrel_pro_plugin::gui::device_request");
  EXPECT_EQ(records[0].message,
            "failed to wait for Vantrel telemetry visibility: RunLoop is not initialized. Call RunLoop::init() first");
  // Monitor release logs under the editor's target, telemetry visibility under the device
  // request's, so a log filter on one misses the other.
  EXPECT_EQ(records[1].target, "vantrel_pro_plugin::gui::editor");
  EXPECT_EQ(records[1].message,
            "failed to wait for Vantrel monitor release: RunLoop did not run the task within the "
            "time limit");
  EXPECT_EQ(records[2].message, "failed to update Vantrel telemetry visibility: [INTERNAL] x");
  EXPECT_EQ(records[3].message, "failed to release Vantrel monitor: [INVALID_ARGUMENT] Unknown monitor mode: off");
  for (const auto& r : records) EXPECT_EQ(r.level, foundation::log::Level::Warn);
}

}  // namespace
}  // namespace vantrel_pro_plugin::testing

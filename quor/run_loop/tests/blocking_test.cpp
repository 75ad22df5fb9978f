/*
 * Checks the two ways a thread can wait for a value: a one-slot variable that one thread fills and
 * another empties, and the blocking call that has a future run on the loop thread and brings its
 * result back. In the fixture tests the gtest thread is the loop thread, so a worker's call gets
 * an answer only while that thread pumps messages, sits in block_on or releases the loop. That is
 * why the pumping or the release comes before the join wherever the worker needs it. Outcomes are
 * plain variables, read only after the worker is joined.
 */
#include <string>
#include <thread>

#include "loop_fixture.hpp"
#include "run_loop/blocking_variable.hpp"

namespace run_loop_test {
namespace {

using namespace std::chrono_literals;
using run_loop::BlockingVariable;
using run_loop::BlockingVariableCompleter;

TEST(BlockingVariableTest, SetBeforeWaitTakeReturnsAtOnceAndEmptiesTheSlot) {
  BlockingVariable<std::string> variable;
  variable.set("first");
  variable.set("second");  // the first is destroyed
  EXPECT_EQ(variable.wait_take(), "second");
  // wait_take moved "second" out, so a wait of no length finds an empty slot and gives nullopt
  // instead of blocking.
  EXPECT_EQ(variable.wait_take_for(0ms), std::nullopt);
}

TEST(BlockingVariableTest, WaitTakeWakesForASetFromAnotherThread) {
  BlockingVariable<int> variable;
  // The lambda captures a copy, and the value still reaches the original: copies of the variable
  // share one slot.
  std::thread setter([variable] { variable.set(3); });
  EXPECT_EQ(variable.wait_take(), 3);
  setter.join();
}

TEST(BlockingVariableTest, CompleterDeliversOnceAndTheAbandonedValueWhenDroppedUndelivered) {
  const auto abandoned = [] { return std::string("abandoned"); };
  {
    BlockingVariable<std::string> variable;
    { auto completer = std::make_shared<BlockingVariableCompleter<std::string>>(variable, abandoned); }
    // Nothing called complete(), so the completer's destructor has to fill the slot. Without that,
    // this wait would never end.
    EXPECT_EQ(variable.wait_take(), "abandoned");
  }
  {
    BlockingVariable<std::string> variable;
    {
      auto completer = std::make_shared<BlockingVariableCompleter<std::string>>(variable, abandoned);
      completer->complete("done");
      completer->complete("again");
      // After "done" neither a second complete(), nor the shutdown call, nor the destructor at the
      // end of this scope may store anything. The first take would otherwise see a later value, or
      // the second take would find one.
      completer->on_run_loop_shutdown();
    }
    EXPECT_EQ(variable.wait_take(), "done");
    EXPECT_EQ(variable.wait_take_for(0ms), std::nullopt);
  }
}

using BlockingCall = LoopTest;

TEST_F(BlockingCall, OnTheLoopThreadTheTaskRunsInBlockOn) {
  auto loop = init();
  EXPECT_EQ(RunLoop::block_on_loop_thread(foundation::async::ready(4)).value(), 4);
}

TEST_F(BlockingCall, OffTheLoopThreadWithoutALoopNothingIsSentOrAwaited) {
  std::expected<int, RunLoopError> outcome;
  // This thread is in join and pumps nothing, so a call that posted its task and waited would hang
  // the test here.
  std::thread([&] { outcome = RunLoop::block_on_loop_thread(foundation::async::ready(1)); }).join();
  EXPECT_EQ(outcome.error(), RunLoopError::NotInitialized);
  auto loop = init();
  RunLoop::release();
  std::thread([&] { outcome = RunLoop::block_on_loop_thread(foundation::async::ready(1)); }).join();
  EXPECT_EQ(outcome.error(), RunLoopError::NotInitialized);
}

TEST_F(BlockingCall, AWorkerGetsTheResultOfATaskRunOnTheLoopThread) {
  auto loop = init();
  std::atomic<bool> finished{false};
  std::expected<int, RunLoopError> outcome;
  std::thread worker([&] {
    outcome = RunLoop::block_on_loop_thread(foundation::async::ready(9));
    finished = true;
  });
  // Pump first, join second: the worker cannot return until its task has run on this thread, so
  // joining first would deadlock.
  ASSERT_TRUE(win32_shim::pump_until([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(outcome.value(), 9);
}

TEST_F(BlockingCall, ShutdownWakesAWaitingWorkerWithNotInitialized) {
  auto loop = init();
  std::atomic<bool> finished{false};
  std::expected<int, RunLoopError> outcome;
  // Read before the worker starts, so that its post is certain to show as a change.
  const auto posted = win32_shim::counters().posted_messages;
  std::thread worker([&] {
    outcome = RunLoop::block_on_loop_thread(foundation::async::ready(9));
    finished = true;
  });
  while (win32_shim::counters().posted_messages == posted) std::this_thread::yield();  // queued, not run
  // No message is pumped between the post and this release, so the task is still queued and only
  // the shutdown can wake the worker.
  RunLoop::release();
  worker.join();
  EXPECT_EQ(outcome.error(), RunLoopError::NotInitialized);
}

TEST_F(BlockingCall, AWaitThatRunsOutReportsTimedOut) {
  auto loop = init();
  std::expected<int, RunLoopError> outcome;
  std::thread([&] { outcome = RunLoop::block_on_loop_thread(foundation::async::ready(9), 1ms); }).join();
  EXPECT_EQ(outcome.error(), RunLoopError::TimedOut);
  win32_shim::pump_until_idle();  // the posted task runs later and its result is dropped
}

// The loop thread is the host's: a task that never finishes holds it no
// longer than the limit, and is dropped.
TEST_F(BlockingCall, OnTheLoopThreadATaskThatNeverFinishesIsGivenUpAtTheLimit) {
  auto loop = init();
  auto probe = std::make_shared<Probe>();
  const auto outcome = RunLoop::block_on_loop_thread(probe_future(probe), 30ms);
  EXPECT_EQ(outcome.error(), RunLoopError::TimedOut);
  // The future was polled before the limit ended the wait, and the shared probe outlives it to
  // tell that it was destroyed.
  EXPECT_GE(probe->polls, 1);
  EXPECT_TRUE(probe->destroyed);
}

// A blocking request posted while the loop thread is inside block_on is not
// fatal: polled once, a ready task completes and a pending one is not waited for.
TEST_F(BlockingCall, InsideBlockOnAPostedTaskIsPolledOnceInsteadOfNesting) {
  auto loop = init();
  std::expected<int, RunLoopError> ready_outcome, pending_outcome;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    ready_outcome = RunLoop::block_on_loop_thread(foundation::async::ready(5));
    pending_outcome = RunLoop::block_on_loop_thread(
        Future<int>(foundation::async::poll_fn([](Context&) -> Poll<int> { return foundation::async::pending; })));
    finished = true;
  });
  // Keeps the loop thread inside block_on until the worker has both answers, so that both of its
  // requests arrive there.
  loop->block_on(Future<void>(foundation::async::poll_fn([&](Context& cx) -> Poll<void> {
    if (finished) return Poll<void>::ready();
    cx.waker().wake_by_ref();  // poll again after the next wait
    return foundation::async::pending;
  })));
  worker.join();
  EXPECT_EQ(ready_outcome.value(), 5);
  EXPECT_EQ(pending_outcome.error(), RunLoopError::NestedBlockOn);
}

}  // namespace
}  // namespace run_loop_test

#include <stdexcept>
#include <thread>

#include "loop_fixture.hpp"

namespace run_loop_test {
namespace {

using run_loop::TaskOutcome;
using Tasks = LoopTest;

TEST_F(Tasks, TheFirstPollIsPostedAndAReadyFutureIsPolledOnce) {
  auto loop = init();
  auto probe = std::make_shared<Probe>();
  probe->ready = true;
  auto handle = loop->spawn(probe_future(probe));
  EXPECT_EQ(probe->polls, 0);
  win32_shim::pump_until_idle();
  EXPECT_EQ(probe->polls, 1);
  EXPECT_EQ(handle.outcome(), TaskOutcome::Completed);
}

TEST_F(Tasks, EachWakePostsAPollAndAFinishedTaskIsNotPolledAgain) {
  auto loop = init();
  auto probe = std::make_shared<Probe>();
  auto handle = loop->spawn(probe_future(probe));
  win32_shim::pump_until_idle();
  ASSERT_EQ(probe->polls, 1);
  probe->ready = true;
  const auto posted = win32_shim::counters().posted_messages;
  for (int i = 0; i < 3; ++i) probe->waker.wake_by_ref();
  EXPECT_EQ(win32_shim::counters().posted_messages, posted + 3);
  win32_shim::pump_until_idle();
  EXPECT_EQ(probe->polls, 2);
  probe->waker.wake_by_ref();  // waking a completed task
  win32_shim::pump_until_idle();
  EXPECT_EQ(probe->polls, 2);
}

TEST_F(Tasks, AFailingPollEndsTheTaskAndTheLoopGoesOn) {
  auto loop = init();
  int polls = 0;
  Waker kept;
  auto handle = loop->spawn(Future<void>(foundation::async::poll_fn([&](Context& cx) -> Poll<void> {
    ++polls;
    kept = cx.waker().clone();
    throw std::runtime_error("poll failed");
  })));
  bool later_ran = false;
  loop->new_sender().send([&] { later_ran = true; });
  win32_shim::pump_until_idle();
  EXPECT_EQ(handle.outcome(), TaskOutcome::Failed);
  EXPECT_TRUE(later_ran);
  kept.wake_by_ref();
  win32_shim::pump_until_idle();
  EXPECT_EQ(polls, 1);
}

TEST_F(Tasks, DroppingTheHandleDoesNotStopTheTask) {
  auto loop = init();
  auto probe = std::make_shared<Probe>();
  probe->ready_after = 2;
  (void)loop->spawn(probe_future(probe));
  win32_shim::pump_until_idle();
  probe->waker.wake_by_ref();
  win32_shim::pump_until_idle();
  EXPECT_EQ(probe->polls, 2);
  EXPECT_TRUE(probe->destroyed);  // completed and freed
}

// Where a future was destroyed, and the waker its task left for a worker.
struct Held {
  std::thread::id destroyed_on;
  Waker waker;
};

// Part of a future: notes the thread it is destroyed on.
struct Marker {
  std::shared_ptr<Held> held;
  explicit Marker(std::shared_ptr<Held> h) : held(std::move(h)) {}
  Marker(Marker&& other) noexcept : held(std::move(other.held)) {}
  ~Marker() {
    if (held) held->destroyed_on = std::this_thread::get_id();
  }
};

// A waker clone may travel to a worker and be its task's last reference
// there (the handle dropped, no poll queued). The future holds the loop
// thread's things, so it is destroyed on the loop thread in every ending:
// unfinished, failed, or completed.
TEST_F(Tasks, AWakerLetGoLastOnAWorkerLeavesTheFutureToTheLoopThread) {
  enum class Ending { Unfinished, Failed, Completed };
  for (const Ending ending : {Ending::Unfinished, Ending::Failed, Ending::Completed}) {
    SCOPED_TRACE(static_cast<int>(ending));
    auto loop = init();
    auto held = std::make_shared<Held>();
    int polls = 0;
    (void)loop->spawn(
        Future<void>(foundation::async::poll_fn([marker = Marker(held), &polls, ending](Context& cx) -> Poll<void> {
          marker.held->waker = cx.waker().clone();
          if (++polls == 1 || ending == Ending::Unfinished) return foundation::async::pending;
          if (ending == Ending::Failed) throw std::runtime_error("poll failed");
          return Poll<void>::ready();
        })));
    win32_shim::pump_until_idle();
    if (ending != Ending::Unfinished) {
      held->waker.wake_by_ref();
      win32_shim::pump_until_idle();
    }
    std::thread([&] { Waker last = std::move(held->waker); }).join();
    win32_shim::pump_until_idle();
    EXPECT_EQ(held->destroyed_on, std::this_thread::get_id());
    RunLoop::release();
  }
}

// The last waker may go on a worker while the loop is shutting down: after
// posts are refused, before the sweep of the task list. The future is still
// destroyed on the loop thread, by the sweep.
TEST_F(Tasks, AWakerLetGoLastOnAWorkerDuringShutdownLeavesTheFutureToTheLoopThread) {
  auto loop = init();
  auto held = std::make_shared<Held>();
  (void)loop->spawn(Future<void>(foundation::async::poll_fn([marker = Marker(held)](Context& cx) -> Poll<void> {
    marker.held->waker = cx.waker().clone();
    return foundation::async::pending;
  })));
  win32_shim::pump_until_idle();
  struct LetGoOnAWorker final : run_loop::ShutdownListener {
    std::shared_ptr<Held> held;
    explicit LetGoOnAWorker(std::shared_ptr<Held> h) : held(std::move(h)) {}
    void on_run_loop_shutdown() override {
      std::thread([this] { Waker last = std::move(held->waker); }).join();
    }
  };
  const auto listener = std::make_shared<LetGoOnAWorker>(held);
  RunLoop::register_shutdown_listener(listener);
  loop.reset();
  RunLoop::release();
  win32_shim::pump_until_idle();
  EXPECT_EQ(held->destroyed_on, std::this_thread::get_id());
}

TEST_F(Tasks, AWorkerThreadCompletionWakesTheTask) {
  auto loop = init();
  auto [sender, receiver] = foundation::async::oneshot<int>();
  int received = 0;
  auto handle = loop->spawn(
      foundation::async::map(Future<std::expected<int, foundation::async::Canceled>>(std::move(receiver)),
                             [&](std::expected<int, foundation::async::Canceled> v) { received = v.value_or(-1); }));
  std::thread worker([s = std::move(sender)]() mutable { s.send(42); });
  ASSERT_TRUE(win32_shim::pump_until([&] { return received != 0; }));
  worker.join();
  EXPECT_EQ(received, 42);
}

TEST_F(Tasks, TheTaskListIsCompactedPastOneHundredEntries) {
  auto loop = init();
  for (int i = 0; i < 100; ++i) (void)loop->spawn(foundation::async::ready());
  win32_shim::pump_until_idle();
  EXPECT_EQ(loop->task_list_length(), 100u);
  EXPECT_EQ(loop->live_task_count(), 0u);
  auto probe = std::make_shared<Probe>();
  auto handle = loop->spawn(probe_future(probe));
  EXPECT_EQ(loop->task_list_length(), 1u);
}

TEST_F(Tasks, TheLastReleaseAbortsPendingTasksAndDestroysTheirFutures) {
  foundation::log::LogCapture capture;
  auto loop = init();
  auto probe = std::make_shared<Probe>();
  auto handle = loop->spawn(probe_future(probe));
  win32_shim::pump_until_idle();
  probe->waker.wake_by_ref();  // a poll is queued when the loop shuts down
  RunLoop::release();
  EXPECT_TRUE(probe->destroyed);
  EXPECT_TRUE(handle.is_aborted());
  EXPECT_EQ(handle.outcome(), TaskOutcome::Unfinished);
  probe->waker.wake_by_ref();
  win32_shim::pump_until_idle();
  EXPECT_EQ(probe->polls, 1);
  EXPECT_FALSE(capture.contains_fragment("RunLoop dropped with"));
}

}  // namespace
}  // namespace run_loop_test

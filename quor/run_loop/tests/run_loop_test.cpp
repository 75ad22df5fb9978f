/*
 * Tests the loop's public behaviour from the thread that owns it: counted init and release,
 * closures sent from any thread, shutdown listeners and block_on. The gtest thread usually plays
 * the loop thread, and a sent closure runs only when that thread pumps or waits in block_on. Many
 * checks therefore look once before pumping and once after. The shim's counters of waits and
 * dispatched messages show how something ran, not only that it did. Misuse that ends the process
 * is tried in the child processes of death tests.
 */
#include <string>
#include <thread>

#include "loop_fixture.hpp"
#include "win32_shim/windows.h"

namespace run_loop_test {
namespace {

using LoopLifecycle = LoopTest;

TEST_F(LoopLifecycle, TwoInitsShareOneLoopAndTheSecondReleaseShutsItDown) {
  auto first = init();
  auto second = init();
  EXPECT_EQ(first, second);
  RunLoop::release();
  // Two inits need two releases: after the first one the loop must still be fully alive.
  EXPECT_TRUE(RunLoop::is_loop_thread());
  EXPECT_FALSE(first->is_shut_down());
  RunLoop::release();
  EXPECT_TRUE(first->is_shut_down());
  EXPECT_FALSE(RunLoop::is_loop_thread());
  // The test's own pointer keeps the object readable after shutdown, and its window handle reads
  // as null by then.
  EXPECT_EQ(first->hidden_window(), nullptr);
}

TEST_F(LoopLifecycle, InitAndCurrentFromAnotherThreadFailWithWrongThread) {
  auto loop = init();
  std::expected<std::shared_ptr<RunLoop>, RunLoopError> other_init, other_current;
  // Starts as true, so that the false checked below can only have come from the worker.
  bool other_is_loop_thread = true;
  std::thread([&] {
    other_init = RunLoop::init();
    other_current = RunLoop::current();
    other_is_loop_thread = RunLoop::is_loop_thread();
  }).join();
  EXPECT_EQ(other_init.error(), RunLoopError::WrongThread);
  EXPECT_EQ(other_current.error(), RunLoopError::WrongThread);
  EXPECT_FALSE(other_is_loop_thread);
  RunLoop::release();  // the count was not changed by the refused init
  EXPECT_FALSE(RunLoop::is_loop_thread());
}

TEST_F(LoopLifecycle, CurrentBeforeInitAndAfterReleaseIsNotInitialized) {
  EXPECT_EQ(RunLoop::current().error(), RunLoopError::NotInitialized);
  auto loop = init();
  EXPECT_EQ(RunLoop::current().value(), loop);
  RunLoop::release();
  EXPECT_EQ(RunLoop::current().error(), RunLoopError::NotInitialized);
  // Once the loop is gone no new sender is given out, while copies made earlier stay usable and
  // refuse to send.
  EXPECT_EQ(RunLoop::main_thread_sender().error(), RunLoopError::NotInitialized);
}

TEST_F(LoopLifecycle, ALaterInitMakesANewLoopOnAnyThread) {
  auto first = init();
  RunLoop::release();
  std::shared_ptr<RunLoop> second;
  bool shut_down_seen = false;
  std::thread([&] {
    // The worker that calls init becomes the new loop's thread, so the matching release is made
    // there too.
    second = RunLoop::init().value();
    shut_down_seen = second->is_shut_down();
    RunLoop::release();
  }).join();
  // Both pointers are still held, so the two loops cannot share an address by reuse of freed
  // memory.
  EXPECT_NE(first, second);
  EXPECT_FALSE(shut_down_seen);
}

TEST(RunLoopErrorText, TextsAreFixed) {
  const std::pair<RunLoopError, std::string> cases[] = {
      {RunLoopError::AlreadyInitialized, "RunLoop was already initialized"},
      {RunLoopError::NotInitialized, "RunLoop is not initialized. Call RunLoop::init() first"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(run_loop::to_string(error), text);
  // Only the opening sentence of this text is pinned, and the rest may change.
  EXPECT_TRUE(std::string(run_loop::to_string(RunLoopError::WrongThread))
                  .starts_with("RunLoop::init() must be called from the run loop thread. "));
}

// ---- Sender ---------------------------------------------------------------------------

using LoopSender = LoopTest;

TEST_F(LoopSender, SendOnTheLoopThreadRunsAfterTheCurrentHandlerReturns) {
  auto loop = init();
  std::vector<std::string> order;
  // Sending from the loop thread queues the closure like any other send and never calls it
  // directly, which is why order is still empty afterwards.
  ASSERT_TRUE(loop->new_sender().send([&] {
    order.push_back("outer start");
    EXPECT_TRUE(loop->new_sender().send([&] { order.push_back("inner"); }));
    order.push_back("outer end");
  }));
  EXPECT_TRUE(order.empty());
  win32_shim::pump_until_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"outer start", "outer end", "inner"}));
}

TEST_F(LoopSender, AClosureSentFromAClosureRunsAtALaterMessage) {
  auto loop = init();
  std::uint64_t outer_dispatch = 0;
  std::uint64_t inner_dispatch = 0;
  loop->new_sender().send([&] {
    // The two counts tell the messages apart. A closure sent while another runs is not part of the
    // batch being worked through, so it has to wait for a later message.
    outer_dispatch = win32_shim::counters().dispatched_messages;
    loop->new_sender().send([&] { inner_dispatch = win32_shim::counters().dispatched_messages; });
  });
  win32_shim::pump_until_idle();
  EXPECT_GT(inner_dispatch, outer_dispatch);
}

TEST_F(LoopSender, EachThreadsClosuresRunInItsOrderAndAllRunOnce) {
  auto loop = init();
  auto sender = RunLoop::main_thread_sender().value();
  // Needs no lock: the workers only send, and the closures that push here all run on this thread
  // while it pumps.
  std::vector<int> ran;
  auto send_ten = [&](int base) {
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(sender.send([&ran, value = base + i] { ran.push_back(value); }));
  };
  std::thread a(send_ten, 100);
  std::thread b(send_ten, 200);
  a.join();
  b.join();
  win32_shim::pump_until_idle();
  ASSERT_EQ(ran.size(), 20u);
  std::vector<int> from_a, from_b;
  // How the two threads' closures interleave is not fixed, so they are split by value, 100 to 109
  // from a and 200 to 209 from b, and each part is checked for its own order.
  for (int value : ran) (value < 200 ? from_a : from_b).push_back(value);
  const std::vector<int> expected_a{100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
  const std::vector<int> expected_b{200, 201, 202, 203, 204, 205, 206, 207, 208, 209};
  EXPECT_EQ(from_a, expected_a);
  EXPECT_EQ(from_b, expected_b);
  EXPECT_EQ(win32_shim::pump_until_idle(), 0u);  // the other WM_USER messages found the queue empty
}

TEST_F(LoopSender, SendAfterTheFinalReleaseFailsAndDestroysTheClosureOnTheCallingThread) {
  auto loop = init();
  // Taken while the loop is alive: a copy that outlives the loop has to learn of the shutdown by
  // itself.
  auto early_copy = RunLoop::main_thread_sender().value();
  RunLoop::release();
  EXPECT_TRUE(early_copy.is_shut_down());
  struct Witness {
    std::thread::id* destroyed_on;
    ~Witness() {
      if (destroyed_on) *destroyed_on = std::this_thread::get_id();
    }
  };
  std::thread::id destroyed_on;
  bool sent = true;
  std::thread::id sender_thread;
  std::thread([&] {
    sender_thread = std::this_thread::get_id();
    // The closed queue hands the closure back, and the sender destroys it on its own thread. The
    // captured Witness notes which thread that was.
    sent = early_copy.send([w = std::make_shared<Witness>(Witness{&destroyed_on})] {});
  }).join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(destroyed_on, sender_thread);
  // The free function has no sender of its own to ask, and it too reports failure when there is no
  // loop.
  EXPECT_FALSE(run_loop::post_to_loop_thread([] {}));
}

TEST_F(LoopSender, PendingClosuresAreDroppedUnrunAtShutdown) {
  auto loop = init();
  auto sentinel = std::make_shared<int>(0);
  bool ran = false;
  loop->new_sender().send([&ran, sentinel] { ran = true; });
  // One reference is the test's and one belongs to the queued closure. Back at 1 after the
  // release, the closure was destroyed, not just skipped.
  EXPECT_EQ(sentinel.use_count(), 2);
  RunLoop::release();
  EXPECT_EQ(sentinel.use_count(), 1);
  win32_shim::pump_until_idle();
  EXPECT_FALSE(ran);
}

// ---- Shutdown listeners -------------------------------------------------------------------

struct RecordingListener final : run_loop::ShutdownListener {
  int calls = 0;
  bool sender_refused = false;
  bool window_alive = false;
  bool current_refused = false;
  // Must be set before the release, because IsWindow on a null handle is false and would look like
  // a window already destroyed.
  HWND window = nullptr;
  void on_run_loop_shutdown() override {
    ++calls;
    // While listeners run a sender can still be obtained, and it already reports the shutdown.
    // After the release has finished, the same call gives NotInitialized instead.
    sender_refused = RunLoop::main_thread_sender()->is_shut_down();
    window_alive = IsWindow(window) != FALSE;
    current_refused = !RunLoop::current().has_value();
  }
};

TEST_F(LoopTest, ShutdownListenersRunOnceAfterTheFlagsAndBeforeTheTeardown) {
  auto loop = init();
  auto listener = std::make_shared<RecordingListener>();
  listener->window = loop->hidden_window();
  RunLoop::register_shutdown_listener(listener);
  {
    // This listener is let go before the release, and the shutdown has to get past it and still
    // call the live one.
    auto gone = std::make_shared<RecordingListener>();
    RunLoop::register_shutdown_listener(gone);
  }
  RunLoop::release();
  EXPECT_EQ(listener->calls, 1);
  EXPECT_TRUE(listener->sender_refused);
  EXPECT_TRUE(listener->current_refused);
  EXPECT_TRUE(listener->window_alive);
  // The list was taken: a new loop's shutdown does not call it again.
  init();
  RunLoop::release();
  EXPECT_EQ(listener->calls, 1);
}

// ---- block_on -----------------------------------------------------------------------

using BlockOn = LoopTest;

TEST_F(BlockOn, AReadyFutureIsPolledOnceWithoutWaiting) {
  auto loop = init();
  auto probe = std::make_shared<Probe>();
  probe->ready = true;
  // Compared with the count afterwards: a future that is ready at its first poll must not lead to
  // any message wait.
  const auto waits = win32_shim::counters().message_waits;
  loop->block_on(probe_future(probe));
  EXPECT_EQ(probe->polls, 1);
  EXPECT_EQ(win32_shim::counters().message_waits, waits);
  EXPECT_EQ(loop->block_on(foundation::async::ready(5)), 5);
}

TEST_F(BlockOn, AWakeFromAnotherThreadEndsTheCurrentWait) {
  auto loop = init();
  auto probe = std::make_shared<Probe>();
  probe->ready_after = 2;
  // The first poll has another thread wake the future before block_on waits.
  auto future = foundation::async::poll_fn([probe](Context& cx) -> Poll<int> {
    if (++probe->polls == 1) {
      // The join makes sure the wake has come before this poll returns pending. If block_on lost
      // such an early wake, it would wait on with nothing left to end it.
      std::thread([waker = cx.waker().clone()]() mutable { waker.wake(); }).join();
      return foundation::async::pending;
    }
    return 7;
  });
  const auto waits = win32_shim::counters().message_waits;
  EXPECT_EQ(loop->block_on(Future<int>(std::move(future))), 7);
  EXPECT_EQ(probe->polls, 2);
  // Exactly one wait lies between the two polls: the early wake ends the first wait, and the
  // second poll returns 7.
  EXPECT_EQ(win32_shim::counters().message_waits, waits + 1);
}

TEST_F(BlockOn, WaitingRunsPostedClosuresButNotHostWindowMessages) {
  auto loop = init();
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.lpszClassName = L"BlockOnHostWindow";
  RegisterClassW(&cls);
  HWND host = CreateWindowExW(0, L"BlockOnHostWindow", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The host window belongs to this same thread, so its message sits where a wait that took every
  // message would dispatch it.
  ASSERT_TRUE(PostMessageW(host, WM_USER + 7, 0, 0));

  auto probe = std::make_shared<Probe>();
  std::thread other([&] {
    run_loop::post_to_loop_thread([probe] {
      probe->ready = true;
      // The waker is set by then: block_on polls before it waits, and this closure runs only
      // during a wait. Both happen on the loop thread, so the plain waker field is not raced on.
      probe->waker.wake_by_ref();
    });
  });
  loop->block_on(probe_future(probe));
  other.join();
  MSG msg{};
  // Finding the message here proves that block_on left it in the queue, for the host to handle in
  // its own time.
  ASSERT_TRUE(PeekMessageW(&msg, host, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 7u);
  DestroyWindow(host);
}

TEST_F(BlockOn, NestedBlockOnIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto loop = RunLoop::init().value();
        loop->block_on(Future<void>(foundation::async::poll_fn([&](Context&) -> Poll<void> {
          // A direct nested call ends the process, unlike a blocking request posted by a worker,
          // which gets the NestedBlockOn error.
          loop->block_on(foundation::async::ready());
          return Poll<void>::ready();
        })));
      },
      "Nested RunLoop::block_on is undefined behavior\\.");
}

TEST_F(BlockOn, BlockOnOrSpawnOnAShutDownLoopIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The shared pointer keeps the object alive past the release, so the call does reach a loop that
  // is shut down. Init and release happen in the child process and leave this one without a loop.
  EXPECT_DEATH(
      {
        auto loop = RunLoop::init().value();
        RunLoop::release();
        loop->block_on(foundation::async::ready());
      },
      "Cannot block on shut down RunLoop");
  EXPECT_DEATH(
      {
        auto loop = RunLoop::init().value();
        RunLoop::release();
        (void)loop->spawn(foundation::async::ready());
      },
      "Cannot spawn task on shut down RunLoop");
}

TEST_F(BlockOn, TheFlagIsClearedWhenAPollThrows) {
  auto loop = init();
  // The exception passes through block_on to its caller, so the mark that a block_on is running
  // has to be cleared during unwinding. Left set, it would make the next call end the process as
  // nested.
  EXPECT_THROW(loop->block_on(Future<void>(foundation::async::poll_fn(
                   [](Context&) -> Poll<void> { throw std::runtime_error("poll failed"); }))),
               std::runtime_error);
  loop->block_on(foundation::async::ready());  // not reported as nested
}

}  // namespace
}  // namespace run_loop_test

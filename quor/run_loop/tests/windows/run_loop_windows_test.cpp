// The run loop on Windows itself (run under wine64): its hidden window takes
// closures posted from other threads and its timers through the system's own
// message queue, as a host's message loop dispatches them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/async.hpp"
#include "run_loop/run_loop.hpp"

namespace {

using namespace std::chrono_literals;
using run_loop::RunLoop;

// The host's message loop, until `done` or ten seconds have passed.
bool pump_until(const std::function<bool()>& done) {
  // The steady clock keeps the limit at ten real seconds even if the system time is changed
  // meanwhile.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    // The 5 ms timeout lets `done` and the limit be checked again even when no message comes.
    // MWMO_INPUTAVAILABLE makes the wait return for messages already in the queue that an earlier
    // peek has seen.
    MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    // The null window takes messages for every window of this thread, so the loop's hidden window
    // is served without being named.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

class WindowsRunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = RunLoop::init();
    ASSERT_TRUE(created.has_value());
    loop = *created;
  }
  void TearDown() override {
    // The fixture's own reference goes first. Releasing until the thread is no loop thread also
    // suits a test that has already released: the body then runs zero times.
    loop.reset();
    while (RunLoop::is_loop_thread()) RunLoop::release();
  }
  std::shared_ptr<RunLoop> loop;
};

TEST_F(WindowsRunLoop, ClosuresFromOtherThreadsRunOnTheLoopThreadInOrder) {
  ASSERT_TRUE(IsWindow(loop->hidden_window()));
  const DWORD loop_thread = GetCurrentThreadId();
  std::mutex mutex;
  std::vector<int> ran;
  std::atomic<bool> on_loop_thread{true};
  const auto sender = loop->new_sender();
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      EXPECT_TRUE(sender.send([&, i] {
        if (GetCurrentThreadId() != loop_thread) on_loop_thread = false;
        std::lock_guard lock(mutex);
        ran.push_back(i);
      }));
    }
  });
  // Joining before pumping means all 100 sends return while this thread dispatches nothing, so a
  // send that waited for its closure to run would hang here.
  poster.join();
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mutex);
    return ran.size() == 100;
  }));
  EXPECT_TRUE(on_loop_thread);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST_F(WindowsRunLoop, TimersRunInDeadlineOrderAndACancelledOneNever) {
  std::vector<int> ran;
  // The 60 ms timer is scheduled before the 10 ms one, so running them in order of scheduling
  // would give {60, 10} and fail.
  auto late = loop->schedule(60ms, [&] { ran.push_back(60); });
  auto early = loop->schedule(10ms, [&] { ran.push_back(10); });
  auto cancelled = loop->schedule(30ms, [&] { ran.push_back(30); });
  ASSERT_TRUE(late && early && cancelled);
  cancelled->cancel();
  // The 30 ms deadline lies between the other two, so a cancelled timer that still ran would leave
  // {10, 30} here.
  ASSERT_TRUE(pump_until([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{10, 60}));
}

TEST_F(WindowsRunLoop, BlockOnWaitsForWorkDoneOnAnotherThread) {
  auto slot = std::make_shared<std::atomic<int>>(0);
  std::thread worker;
  const int value = loop->block_on(foundation::async::Future<int>(foundation::async::poll_fn(
      [&, started = false](foundation::async::Context& cx) mutable -> foundation::async::Poll<int> {
        if (*slot != 0) return slot->load();
        // A second poll before the result must not start another worker: assigning to a thread
        // that is still joinable terminates the program.
        if (!started) {
          started = true;
          worker = std::thread([slot, waker = cx.waker().clone()]() mutable {
            std::this_thread::sleep_for(20ms);
            *slot = 42;
            // The slot is written before the wake, so the poll that follows reads 42 and not 0.
            waker.wake();
          });
        }
        return foundation::async::pending;
      })));
  worker.join();
  EXPECT_EQ(value, 42);
}

TEST_F(WindowsRunLoop, AfterTheLastReleaseTheWindowIsGoneAndSendsAreRefused) {
  // Window and sender are taken while the loop lives, as both are checked after it has gone.
  const HWND window = loop->hidden_window();
  const auto sender = loop->new_sender();
  loop.reset();
  RunLoop::release();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(sender.send([] {}));
}

}  // namespace

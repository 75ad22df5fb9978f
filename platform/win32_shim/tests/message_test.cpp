/*
 * Checks the shim's per-thread message queue: posting, filtered peeks, timers, waits, sends
 * between threads and quitting. The window procedure logs what reaches it in a thread-local list,
 * and received() extracts the wparams of one message, so tests can tell a dispatched message from
 * one that was merely queued. The fixture's window belongs to the test's thread, which therefore
 * has to pump or wait before work from other threads gets handled. Timer tests create a
 * ManualClock first, so that the test decides how much time has passed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "win32_shim/testing.hpp"
#include "win32_shim/windows.h"

namespace {

using namespace std::chrono_literals;

struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
};
// Window procedures run on the thread that owns the window, so the log needs no lock, but a
// message handled on another thread would not appear in the test's copy.
thread_local std::vector<Received> t_received;

LRESULT log_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_NCCREATE && message != WM_CREATE && message != WM_DESTROY && message != WM_NCDESTROY) {
    t_received.push_back({hwnd, message, wparam});
  }
  // Doubling wparam gives senders a result they can recognise: 21 comes back as 42.
  if (message == WM_APP) return static_cast<LRESULT>(wparam * 2);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Win32ShimQueue : public ::testing::Test {
 protected:
  // The class is registered once per process, but each test gets a new window. A failed assertion
  // returns before the window is made.
  void SetUp() override {
    static const bool registered = [] {
      WNDCLASSW cls{};
      cls.lpfnWndProc = log_proc;
      cls.lpszClassName = L"ShimQueueTest";
      return RegisterClassW(&cls) != 0;
    }();
    ASSERT_TRUE(registered);
    hwnd_ = make();
    t_received.clear();
  }
  // The window goes first, then the pump drains what is left on the thread, such as messages
  // posted without a window, so the next test starts with an empty queue.
  void TearDown() override {
    DestroyWindow(hwnd_);
    win32_shim::pump_until_idle();
  }
  static HWND make() {
    return CreateWindowExW(0, L"ShimQueueTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  std::vector<WPARAM> received(UINT message) const {
    std::vector<WPARAM> out;
    for (const auto& r : t_received) {
      if (r.message == message) out.push_back(r.wparam);
    }
    return out;
  }
  HWND hwnd_ = nullptr;
};

TEST_F(Win32ShimQueue, PostsFromSeveralThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(hwnd_, WM_USER, static_cast<WPARAM>(t * 1000 + i), 0));
    });
  }
  // Joining before the pump guarantees that all 4 * 50 = 200 messages are queued when they are
  // counted.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(win32_shim::pump_until_idle(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  // Each value carries its thread and position: 2007 is item 7 of thread 2. Threads may interleave
  // freely, but each one's items must arrive counting up from 0.
  for (WPARAM value : received(WM_USER)) {
    const int t = static_cast<int>(value / 1000);
    EXPECT_EQ(static_cast<int>(value % 1000), next[t]++);
  }
}

TEST_F(Win32ShimQueue, PeekFiltersByWindowAndRange) {
  HWND other = make();
  PostMessageW(other, WM_USER, 1, 0);
  PostMessageW(hwnd_, WM_USER + 1, 2, 0);
  PostMessageW(nullptr, WM_APP, 3, 0);  // thread message
  MSG msg{};
  // PM_NOREMOVE leaves the message in place, so the next peek finds it again. The third finds
  // nothing for this window, though two other messages are still queued.
  ASSERT_TRUE(PeekMessageW(&msg, hwnd_, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_TRUE(PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE | PM_NOYIELD));
  EXPECT_FALSE(PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE));
  // A window of -1 selects only messages posted without a window, so the older one for the other
  // window is passed over.
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, other);
  DestroyWindow(other);
  // An empty queue also gives FALSE, so the last error is what shows that the filter window no
  // longer exists.
  EXPECT_FALSE(PeekMessageW(&msg, other, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Win32ShimQueue, TimersFireOnTheManualClockAndRepeat) {
  win32_shim::ManualClock clock;
  ASSERT_EQ(SetTimer(hwnd_, 5, 100, nullptr), 5u);
  EXPECT_EQ(win32_shim::pump_until_idle(), 0u);
  clock.advance(99ms);
  EXPECT_EQ(win32_shim::pump_until_idle(), 0u);
  clock.advance(1ms);
  EXPECT_EQ(win32_shim::pump_until_idle(), 1u);
  EXPECT_EQ(received(WM_TIMER), std::vector<WPARAM>{5});
  // One WM_TIMER however late the pump is; the next is due an elapse later.
  clock.advance(350ms);
  // The first tick came at 100 ms and this pump runs at 450. The next ticks are then due at 550
  // and 650, two within the 250 ms that end at 700. A timer that kept its old rhythm would fire at
  // 500, 600 and 700.
  EXPECT_EQ(win32_shim::pump_until_idle(), 1u);
  EXPECT_EQ(win32_shim::pump_for(250ms), 2u);
  EXPECT_TRUE(KillTimer(hwnd_, 5));
  EXPECT_FALSE(KillTimer(hwnd_, 5));
  EXPECT_EQ(win32_shim::pump_for(1000ms), 0u);
}

TEST_F(Win32ShimQueue, SetTimerClampsAndReplaces) {
  win32_shim::ManualClock clock;
  // An elapse of 0 is raised to the minimum rather than making the timer fire constantly.
  SetTimer(hwnd_, 1, 0, nullptr);
  EXPECT_EQ(win32_shim::timer_elapse(hwnd_, 1), USER_TIMER_MINIMUM);
  SetTimer(hwnd_, 1, 3'600'000, nullptr);
  EXPECT_EQ(win32_shim::timer_elapse(hwnd_, 1), 3'600'000);
  // By now the first, shorter timer would have been due if the second call had not taken its
  // place.
  clock.advance(10ms);
  EXPECT_EQ(win32_shim::pump_until_idle(), 0u);  // replaced, not added
  EXPECT_TRUE(KillTimer(hwnd_, 1));
  EXPECT_EQ(win32_shim::timer_elapse(hwnd_, 1), -1);
}

std::atomic<int> g_timer_proc_calls{0};
void timer_proc(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) ++g_timer_proc_calls;
}

TEST_F(Win32ShimQueue, ThreadTimersWithProcedureRunAtDispatch) {
  win32_shim::ManualClock clock;
  // Without a window the requested id is ignored and a new one is chosen, so the returned value
  // has to be kept for KillTimer.
  const UINT_PTR id = SetTimer(nullptr, 0, 20, timer_proc);
  ASSERT_NE(id, 0u);
  g_timer_proc_calls = 0;
  // With a period of 20 ms, 45 ms covers the ticks at 20 and 40, hence two calls.
  win32_shim::pump_for(45ms);
  EXPECT_EQ(g_timer_proc_calls, 2);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(Win32ShimQueue, MsgWaitEndsAtOnceForQueuedInputAndTimesOutOtherwise) {
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_TIMER | QS_POSTMESSAGE, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
  PostMessageW(hwnd_, WM_USER, 0, 0);
  // With no handles, WAIT_OBJECT_0 means that input is available. MWMO_INPUTAVAILABLE makes
  // messages already in the queue count; without a wake-up this infinite wait would hang.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_TIMER | QS_POSTMESSAGE, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0);
  win32_shim::pump_until_idle();
  HANDLE handle = nullptr;
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &handle, 0, QS_ALLINPUT, 0), WAIT_FAILED);
}

TEST_F(Win32ShimQueue, MsgWaitWakesForAPostFromAnotherThread) {
  // The flag holds the post back until the wait is about to start. The post may still win the
  // race, and MWMO_INPUTAVAILABLE makes that order succeed too.
  std::atomic<bool> waiting{false};
  std::thread poster([&] {
    while (!waiting) std::this_thread::yield();
    PostMessageW(hwnd_, WM_USER, 9, 0);
  });
  waiting = true;
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  poster.join();
  win32_shim::pump_until_idle();
  EXPECT_EQ(received(WM_USER), std::vector<WPARAM>{9});
}

TEST_F(Win32ShimQueue, MsgWaitWakesWhenTheManualClockMakesATimerDue) {
  win32_shim::ManualClock clock;
  SetTimer(hwnd_, 1, 50, nullptr);
  std::thread mover([&] {
    // The short pause gives the main thread time to block first, so that the clock change usually
    // has to wake it.
    std::this_thread::sleep_for(2ms);
    clock.advance(50ms);
  });
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 10'000, QS_TIMER, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  mover.join();
  KillTimer(hwnd_, 1);
}

TEST_F(Win32ShimQueue, SendMessageFromAnotherThreadRunsOnTheOwnerThread) {
  std::atomic<LRESULT> result{0};
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    result = SendMessageW(hwnd_, WM_APP, 21, 0);
    sent = true;
  });
  // SendMessageW blocks the sender until this thread handles the message, so pumping must come
  // before the join; the other order would deadlock.
  ASSERT_TRUE(win32_shim::pump_until([&] { return sent.load(); }));
  sender.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(received(WM_APP), std::vector<WPARAM>{21});
  // On the owner thread it is a direct call.
  EXPECT_EQ(SendMessageW(hwnd_, WM_APP, 5, 0), 10);
}

TEST_F(Win32ShimQueue, GetMessageEndsWithQuit) {
  PostMessageW(hwnd_, WM_USER, 1, 0);
  PostQuitMessage(3);
  MSG msg{};
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  DispatchMessageW(&msg);
  // WM_QUIT makes GetMessageW return FALSE and carries the exit code in wParam. Taking it out here
  // also keeps it from reaching a later test on this thread.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Win32ShimQueue, TranslateMessageQueuesTheCharacterNext) {
  PostMessageW(hwnd_, WM_KEYDOWN, 'A', 0);
  PostMessageW(hwnd_, WM_USER, 0, 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(TranslateMessage(&msg));
  // The character overtakes the WM_USER that was already waiting. No shift key is down, so key 'A'
  // gives a lower-case letter.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_CHAR);
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(L'a'));
  win32_shim::pump_until_idle();
}

TEST_F(Win32ShimQueue, PostingToAThreadThatEndedFails) {
  DWORD id = 0;
  // Joining at once ensures that the id is written and the thread has ended before the post below.
  std::thread([&] { id = GetCurrentThreadId(); }).join();
  EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

}  // namespace

/*
 * Tests the window side of the loop: its class and names, the one Win32 timer behind all scheduled
 * callbacks, the posted closures and the shutdown. Some tests drive PlatformRunLoop directly,
 * others go through RunLoop, whose timer handles cancel on destruction unless detached. With a
 * ManualClock in place, pump_for moves time by exact amounts, so deadlines can be checked to the
 * millisecond. The shim's count of dispatched messages serves as the identity of a message: two
 * callbacks that record the same count ran in the same one.
 */
#include <string>
#include <thread>

#include "loop_fixture.hpp"
#include "run_loop/util.hpp"
#include "win32/platform_loop.hpp"
#include "win32_shim/windows.h"

namespace run_loop_test {
namespace {

using namespace std::chrono_literals;
using run_loop::PlatformRunLoop;

TEST(Base36, DigitsAreUpperCaseMostSignificantFirst) {
  EXPECT_EQ(run_loop::base36(0), "0");
  EXPECT_EQ(run_loop::base36(35), "Z");
  EXPECT_EQ(run_loop::base36(36), "10");
  // Eight digits, because 36^7 is about 78.4 billion and 36^8 about 2.82 trillion. The first digit
  // is 1,700,000,000,000 / 36^7 = 21 and a remainder, and 21 is L when A is 10.
  EXPECT_EQ(run_loop::base36(1'700'000'000'000), "LOYW3V28");
}

std::wstring class_name(HWND hwnd) {
  wchar_t buffer[128];
  // The returned length leaves out the terminator and is 0 on failure, which makes the result an
  // empty string.
  const int length = GetClassNameW(hwnd, buffer, 128);
  return std::wstring(buffer, static_cast<std::size_t>(length));
}

using PlatformLoop = LoopTest;

bool class_registered(HINSTANCE module, const std::wstring& name) {
  WNDCLASSEXW info{};
  // GetClassInfoExW needs the structure's size filled in before the call.
  info.cbSize = sizeof info;
  return GetClassInfoExW(module, name.c_str(), &info) != FALSE;
}

// The class is the module's that holds the loop (here the test program),
// registered while a loop has its window and gone with the last one.
TEST_F(PlatformLoop, WindowClassIsTheModulesWhileALoopHasItsWindow) {
  // The address of a function inside the loop's code identifies the module that contains it.
  const HINSTANCE module = win32_api::module_of(reinterpret_cast<const void*>(&PlatformRunLoop::create));
  ASSERT_NE(module, nullptr);
  auto first = PlatformRunLoop::create();
  auto second = PlatformRunLoop::create();
  const std::wstring name = class_name(first->window());
  EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(first->window(), GWLP_HINSTANCE)), module);
  EXPECT_TRUE(class_registered(module, name));
  first->shutdown();
  // The second loop still has its window, so the class has to outlive the first loop's shutdown.
  EXPECT_TRUE(class_registered(module, name));
  second->shutdown();
  EXPECT_FALSE(class_registered(module, name));
  // And again, for a loop made after the class left.
  auto third = PlatformRunLoop::create();
  EXPECT_TRUE(IsWindow(third->window()));
  EXPECT_TRUE(class_registered(module, name));
  third->shutdown();
  EXPECT_FALSE(class_registered(module, name));
}

TEST_F(PlatformLoop, HiddenWindowIsMessageOnlyWithTheFixedNames) {
  auto loop = init();
  HWND hwnd = loop->hidden_window();
  ASSERT_TRUE(IsWindow(hwnd));
  const std::wstring name = class_name(hwnd);
  ASSERT_TRUE(name.starts_with(L"KarvaneCoreMessageWindow_"));
  // The prefix is 25 characters long, so this looks at the suffix alone, which may hold only
  // base-36 digits.
  for (wchar_t c : name.substr(25)) EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z'));
  wchar_t text[64];
  GetWindowTextW(hwnd, text, 64);
  EXPECT_EQ(std::wstring(text), L"Karvane RunLoop Window");
  EXPECT_EQ(GetParent(hwnd), nullptr);
  EXPECT_EQ(win32_shim::timer_elapse(hwnd, 1), -1);  // not armed before the first schedule
  RunLoop::release();
  EXPECT_FALSE(IsWindow(hwnd));

  auto next = init();
  EXPECT_EQ(class_name(next->hidden_window()), name);  // one class per loaded library
}

TEST_F(PlatformLoop, WindowTimerFollowsTheEarliestDeadlineAndIdlesForAnHour) {
  win32_shim::ManualClock clock;
  auto loop = init();
  HWND hwnd = loop->hidden_window();
  // The handle is kept in a variable because dropping it cancels the timer, as the resets below do
  // on purpose.
  auto late = loop->schedule(500ms, [] {});
  EXPECT_EQ(win32_shim::timer_elapse(hwnd, 1), 500);
  auto early = loop->schedule(120ms, [] {});
  EXPECT_EQ(win32_shim::timer_elapse(hwnd, 1), 120);
  early.reset();
  // With the 120 ms timer gone the window timer goes back to the later deadline. The manual clock
  // has not moved, so the full 500 ms remain.
  EXPECT_EQ(win32_shim::timer_elapse(hwnd, 1), 500);
  late.reset();
  // An empty table does not kill the window timer: it is set to kIdleRearm, 3600 s or 3,600,000
  // ms.
  EXPECT_EQ(win32_shim::timer_elapse(hwnd, 1), 3'600'000);
}

TEST_F(PlatformLoop, TimersDueTogetherRunInOneTimerMessage) {
  win32_shim::ManualClock clock;
  auto loop = init();
  std::vector<std::uint64_t> dispatch_of;
  auto record = [&] { dispatch_of.push_back(win32_shim::counters().dispatched_messages); };
  auto a = loop->schedule(20ms, record);
  auto b = loop->schedule(20ms, record);
  // One millisecond short of the deadline nothing may have run. The next pump of 1 ms reaches 20
  // ms and runs both.
  win32_shim::pump_for(19ms);
  EXPECT_TRUE(dispatch_of.empty());
  win32_shim::pump_for(1ms);
  ASSERT_EQ(dispatch_of.size(), 2u);
  EXPECT_EQ(dispatch_of[0], dispatch_of[1]);
  EXPECT_EQ(win32_shim::timer_elapse(loop->hidden_window(), 1), 3'600'000);
}

TEST_F(PlatformLoop, AZeroTimerScheduledFromATimerRunsInTheSameMessage) {
  win32_shim::ManualClock clock;
  auto loop = init();
  std::vector<std::uint64_t> dispatch_of;
  std::optional<run_loop::TimerCancelHandle> inner;
  auto outer = loop->schedule(10ms, [&] {
    dispatch_of.push_back(win32_shim::counters().dispatched_messages);
    // The handle goes to a variable outside the callback, since a local one would cancel the new
    // timer on return. A delay of zero is due at once, so due timers must be looked for again
    // after a callback has run.
    inner = loop->schedule(0ms, [&] { dispatch_of.push_back(win32_shim::counters().dispatched_messages); });
  });
  win32_shim::pump_for(10ms);
  ASSERT_EQ(dispatch_of.size(), 2u);
  EXPECT_EQ(dispatch_of[0], dispatch_of[1]);
}

TEST_F(PlatformLoop, CancelledAndDroppedTimersNeverRun) {
  win32_shim::ManualClock clock;
  auto loop = init();
  // Each callback adds a different power of ten, so a wrong total tells which timer ran: 101 would
  // mean the cancelled one did.
  int runs = 0;
  auto kept = loop->schedule(30ms, [&] { ++runs; });
  auto cancelled = loop->schedule(10ms, [&] { runs += 100; });
  cancelled->cancel();
  {
    auto dropped = loop->schedule(20ms, [&] { runs += 1000; });
  }
  // Dropped on a worker: the cancel is posted to the loop thread.
  std::thread([handle = loop->schedule(25ms, [&] { runs += 10000; })]() mutable { handle.reset(); }).join();
  win32_shim::pump_for(100ms);
  EXPECT_EQ(runs, 1);
  kept.reset();  // already fired: only re-arms
  EXPECT_EQ(win32_shim::timer_elapse(loop->hidden_window(), 1), 3'600'000);
}

TEST_F(PlatformLoop, DetachedTimersFireAndShutdownDropsPendingOnesUnrun) {
  win32_shim::ManualClock clock;
  auto loop = init();
  int runs = 0;
  // Without detach() the temporary handle would die at the end of the statement and cancel the
  // timer.
  loop->schedule(10ms, [&] { ++runs; })->detach();
  auto sentinel = std::make_shared<int>();
  loop->schedule(50ms, [&runs, sentinel] { runs += 100; })->detach();
  win32_shim::pump_for(20ms);
  EXPECT_EQ(runs, 1);
  RunLoop::release();
  // A count of 1 shows that the release destroyed the pending callback with its captured copy, and
  // did not merely leave it unrun.
  EXPECT_EQ(sentinel.use_count(), 1);
  win32_shim::pump_for(100ms);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(loop->schedule(1ms, [] {}).has_value());
}

TEST_F(PlatformLoop, ClosuresFromSeveralThreadsRunInSendingOrder) {
  auto loop = init();
  auto sender = loop->new_sender();
  std::vector<char> order;
  for (char name : {'A', 'B', 'C'}) {
    // Joining each thread before the next one starts makes the sending order certain: A, B, C.
    std::thread([&, name] { sender.send([&order, name] { order.push_back(name); }); }).join();
  }
  PostMessageW(loop->hidden_window(), WM_USER, 0, 0);  // an extra WM_USER finds nothing
  win32_shim::pump_until_idle();
  EXPECT_EQ(order, (std::vector<char>{'A', 'B', 'C'}));
}

TEST_F(PlatformLoop, ADeadlineBeyondTheClockIsFatal) {
  // This style runs the test program anew for the child process, and the statement below is
  // executed only there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto platform = PlatformRunLoop::create();
        platform->schedule(std::chrono::nanoseconds::max(), [] {});
      },
      "overflow when adding duration to instant");
}

TEST_F(PlatformLoop, PlatformShutdownIsIdempotentAndRefusesTimers) {
  auto platform = PlatformRunLoop::create();
  HWND hwnd = platform->window();
  // Ids count up from 1, which leaves 0 free to mean that a timer was refused.
  EXPECT_EQ(platform->schedule(1ms, [] {}), 1u);
  EXPECT_EQ(platform->schedule(1ms, [] {}), 2u);
  platform->shutdown();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(platform->schedule(1ms, [] {}), 0u);
  platform->shutdown();
  // Timer 1 was already dropped by the shutdown, so an id that is no longer in the table must be
  // accepted.
  platform->unschedule(1);
}

}  // namespace
}  // namespace run_loop_test

#include <gtest/gtest.h>

#include <vector>

#include "run_loop_timer/timer.hpp"
#include "win32_shim/testing.hpp"

namespace {

using namespace std::chrono_literals;
using run_loop::RunLoop;
using run_loop_timer::Timer;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { loop_ = RunLoop::init().value(); }
  void TearDown() override {
    if (RunLoop::is_loop_thread()) RunLoop::release();
    win32_shim::pump_until_idle();
  }
  // Milliseconds of the manual clock since the test began.
  long long elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count();
  }

  win32_shim::ManualClock clock_;
  foundation::MonotonicTime start_ = clock_.now();
  std::shared_ptr<RunLoop> loop_;
};

TEST_F(TimerTest, ThePeriodIsTheIntervalPlusTheCallbacksOwnTime) {
  std::vector<long long> calls;
  Timer timer(10ms, [&] {
    calls.push_back(elapsed());
    clock_.advance(5ms);  // the callback takes 5 ms
  });
  timer.start(loop_);
  win32_shim::pump_for(50ms);
  EXPECT_EQ(calls, (std::vector<long long>{10, 25, 40}));
}

// The clock moves on while the loop reads it, as a real one does between
// computing a deadline and arming the window timer for it. A tick less than a
// millisecond from its deadline runs when the window timer comes; none waits
// for the window timer's 10 ms minimum after an early wake.
TEST_F(TimerTest, TicksComeAtTheirIntervalWhenTheClockMovesAsTheLoopRuns) {
  clock_.set_step_per_read(1us);
  for (const auto interval : {16ms, 20ms, 33ms}) {
    SCOPED_TRACE(interval.count());
    std::vector<foundation::MonotonicTime> ticks;
    Timer timer(interval, [&] { ticks.push_back(clock_.now()); });
    timer.start(loop_);
    win32_shim::pump_for(1000ms);
    timer.stop();
    ASSERT_GE(ticks.size(), 2u);
    const auto period = (ticks.back() - ticks.front()) / static_cast<long>(ticks.size() - 1);
    EXPECT_GE(period, interval);
    EXPECT_LT(period, interval + 1ms) << std::chrono::duration<double, std::milli>(period).count() << " ms";
  }
}

TEST_F(TimerTest, StartingTwiceArmsOneTick) {
  int calls = 0;
  Timer timer(10ms, [&] { ++calls; });
  timer.start(loop_);
  win32_shim::pump_for(5ms);
  timer.start(loop_);  // neither a second tick nor a new phase
  win32_shim::pump_for(5ms);
  EXPECT_EQ(calls, 1);
  win32_shim::pump_for(10ms);
  EXPECT_EQ(calls, 2);
}

TEST_F(TimerTest, StopThenStartWaitsOneFullInterval) {
  std::vector<long long> calls;
  Timer timer(10ms, [&] { calls.push_back(elapsed()); });
  timer.start(loop_);
  win32_shim::pump_for(15ms);
  timer.stop();
  EXPECT_FALSE(timer.is_scheduled());
  win32_shim::pump_for(20ms);
  timer.start(loop_);
  win32_shim::pump_for(12ms);
  EXPECT_EQ(calls, (std::vector<long long>{10, 45}));
}

TEST_F(TimerTest, DroppingTheLastHandleUnschedulesAndFreesTheCallback) {
  int calls = 0;
  auto sentinel = std::make_shared<int>();
  {
    Timer timer(10ms, [&calls, sentinel] { ++calls; });
    timer.start(loop_);
    win32_shim::pump_for(10ms);
  }
  EXPECT_EQ(sentinel.use_count(), 1);
  EXPECT_EQ(win32_shim::timer_elapse(loop_->hidden_window(), 1), 3'600'000);
  win32_shim::pump_for(100ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(TimerTest, DroppingACopyStopsTheSharedTimer) {
  int calls = 0;
  Timer timer(10ms, [&] { ++calls; });
  timer.start(loop_);
  { Timer copy = timer; }
  win32_shim::pump_for(100ms);
  EXPECT_EQ(calls, 0);
}

TEST_F(TimerTest, StopInsideTheCallbackEndsTheTicks) {
  int calls = 0;
  std::optional<Timer> timer;
  timer.emplace(10ms, [&] {
    ++calls;
    timer->stop();
  });
  timer->start(loop_);
  win32_shim::pump_for(100ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(TimerTest, ReleasingTheLoopEndsTheTicksQuietly) {
  int calls = 0;
  Timer timer(10ms, [&] { ++calls; });
  timer.start(loop_);
  win32_shim::pump_for(10ms);
  RunLoop::release();
  win32_shim::pump_for(100ms);
  EXPECT_EQ(calls, 1);
  timer.stop();
  Timer late(10ms, [&] { ++calls; });
  late.start(loop_);  // shut down: counts as started, never fires
  EXPECT_TRUE(late.is_scheduled());
  win32_shim::pump_for(100ms);
  EXPECT_EQ(calls, 1);
}

}  // namespace

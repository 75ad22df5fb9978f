// Test controls of the Win32 stand-in: a manual monotonic clock, a pump that
// plays the host's message loop on the calling thread, the table of optional
// functions that GetProcAddress serves, and counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/seams.hpp"
#include "win32_shim/windows.h"

#pragma GCC visibility push(default)

namespace win32_shim {

// Replaces foundation::monotonic_now() with a clock that moves only when told,
// for its lifetime. Timers of every thread see it; advancing wakes threads
// that wait for messages so that due timers are delivered.
// Create it on the test's main thread before starting other threads.
//
// The stand-in is a shared library with its own copy of the foundation, so
// the clock is installed twice: in the stand-in (start) and, by the inline
// constructor, in the seams of the module that creates the clock.
class ManualClock {
 public:
  struct State;

  ManualClock() : state_(start()), seams_(seams(state_)) {}
  ~ManualClock() { stop(*state_); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  foundation::MonotonicTime now() const;
  void advance(std::chrono::nanoseconds step);
  // Every later reading of the clock moves it on by `step` first, as time
  // passes while code runs between two readings (0: it moves only when told).
  void set_step_per_read(std::chrono::nanoseconds step);

 private:
  static std::shared_ptr<State> start();
  static void stop(State& state) noexcept;
  static foundation::Seams seams(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  foundation::ScopedSeams seams_;
};

// Retrieves and dispatches (PeekMessageW, TranslateMessage, DispatchMessageW)
// the calling thread's messages, including due timers, until none is left.
// Returns how many were dispatched.
std::size_t pump_until_idle();

// Plays the host's loop for `duration` of monotonic time. With a ManualClock
// the clock is advanced in steps to each due timer of this thread (pumping
// until idle at every step) and ends exactly `duration` later, without
// sleeping; with the real clock it waits for messages until the time is over.
std::size_t pump_for(std::chrono::milliseconds duration);

// Pumps, waiting for messages in real time, until `done` returns true or
// `limit` of real time has passed. Returns the final value of `done`. Used
// when the awaited message comes from another thread.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Optional functions: GetProcAddress answers for a registered name of a
// module only while it is available.
void register_function(std::string_view module, std::string_view name, FARPROC function);
void set_function_available(std::string_view name, bool available);
// Makes every registered function available again.
void reset_function_availability();

// Counters over the whole process, for tests and benchmarks.
struct Counters {
  std::uint64_t message_waits = 0;        // MsgWaitForMultipleObjectsEx calls
  std::uint64_t posted_messages = 0;      // successful PostMessageW calls
  std::uint64_t dispatched_messages = 0;  // DispatchMessageW calls
};
Counters counters();

// Timers of the window: the elapse of its timer `id` in milliseconds as set
// (after clamping), or -1 when there is none.
std::int64_t timer_elapse(HWND hwnd, UINT_PTR id);

// Live windows of the process.
std::size_t window_count();

}  // namespace win32_shim

#pragma GCC visibility pop

// A repeating timer on the run-loop thread: calls its callback an interval
// after the previous call has returned, until stopped or dropped. Each tick
// is a one-shot loop timer that arms the next; the period never shrinks to
// catch up.
//
// Thread: loop thread only (start, stop, ticks and dropping).
// Ownership: copies are handles of one shared timer state; dropping any
// handle stops the timer, and the state (with its callback) is freed with the
// last handle. A pending tick holds the loop and the state only weakly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "run_loop/run_loop.hpp"

namespace run_loop_timer {

class Timer {
 public:
  Timer(std::chrono::nanoseconds interval, std::function<void()> callback);
  Timer(const Timer&) = default;
  Timer& operator=(const Timer&) = default;
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&&) noexcept = default;
  ~Timer();

  // Arms the first tick one interval from now; does nothing when already
  // started (the phase does not change). On a shut-down loop the timer counts
  // as started but never fires.
  void start(const std::shared_ptr<run_loop::RunLoop>& loop);
  // Unschedules the pending tick; a later start arms a fresh one.
  void stop();
  bool is_scheduled() const noexcept;

 private:
  struct State;
  static void tick(const std::weak_ptr<run_loop::RunLoop>& loop, const std::weak_ptr<State>& weak_state);
  static void arm(const std::shared_ptr<run_loop::RunLoop>& loop, const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace run_loop_timer

#include "run_loop_timer/timer.hpp"

#include <optional>

namespace run_loop_timer {

struct Timer::State {
  std::chrono::nanoseconds interval;
  std::function<void()> callback;
  // The tick that will fire next; cancelled whenever it is replaced or dropped.
  std::optional<run_loop::TimerCancelHandle> pending;
  bool scheduled = false;
};

Timer::Timer(std::chrono::nanoseconds interval, std::function<void()> callback)
    : state_(std::make_shared<State>(State{interval, std::move(callback), std::nullopt, false})) {}

Timer::~Timer() {
  if (state_) stop();
}

void Timer::start(const std::shared_ptr<run_loop::RunLoop>& loop) {
  if (std::exchange(state_->scheduled, true)) return;
  arm(loop, state_);
}

void Timer::stop() {
  state_->scheduled = false;
  auto pending = std::move(state_->pending);
  state_->pending.reset();
  // `pending` is cancelled here.
}

bool Timer::is_scheduled() const noexcept { return state_->scheduled; }

void Timer::arm(const std::shared_ptr<run_loop::RunLoop>& loop, const std::shared_ptr<State>& state) {
  std::optional<run_loop::TimerCancelHandle> next;
  if (loop && !loop->is_shut_down()) {
    next = loop->schedule(state->interval, [weak_loop = std::weak_ptr(loop), weak_state = std::weak_ptr(state)] {
      auto live = weak_loop.lock();
      if (!live || live->is_shut_down()) return;
      tick(weak_loop, weak_state);
    });
  }
  // Replacing the handle of the tick that just fired only re-arms the window timer.
  state->pending = std::move(next);
}

void Timer::tick(const std::weak_ptr<run_loop::RunLoop>& loop, const std::weak_ptr<State>& weak_state) {
  auto state = weak_state.lock();
  if (!state || !state->scheduled) return;
  state->callback();
  // The interval counts from now, after the callback has returned. A stop
  // inside the callback still arms this one tick, which then does nothing.
  arm(loop.lock(), state);
}

}  // namespace run_loop_timer

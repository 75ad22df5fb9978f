// A cross-thread result cell: one thread waits, another delivers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "run_loop/shutdown_listener.hpp"

namespace run_loop {

// Shared state of one result cell. Copies share the cell. `set` from any
// thread; `wait_take` on a thread that is not the loop thread.
template <typename T>
class BlockingVariable {
 public:
  BlockingVariable() : state_(std::make_shared<State>()) {}

  // Replaces the slot's content (destroying a value still there) and wakes every waiter.
  void set(T value) const {
    std::lock_guard lock(state_->mutex);
    state_->slot.emplace(std::move(value));
    state_->filled.notify_all();
  }

  // Blocks until a value is present, then moves it out, leaving the slot empty.
  T wait_take() const {
    std::unique_lock lock(state_->mutex);
    state_->filled.wait(lock, [&] { return state_->slot.has_value(); });
    return take(lock);
  }

  // As wait_take, but gives up after `limit` and returns nothing.
  std::optional<T> wait_take_for(std::chrono::nanoseconds limit) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->filled.wait_for(lock, limit, [&] { return state_->slot.has_value(); })) return std::nullopt;
    return take(lock);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable filled;
    std::optional<T> slot;
  };

  T take(std::unique_lock<std::mutex>&) const {
    T value = std::move(*state_->slot);
    state_->slot.reset();
    return value;
  }

  std::shared_ptr<State> state_;
};

// Delivers exactly one value into a BlockingVariable: the completed one, or,
// when it is shut down with the loop or released undelivered, the abandoned
// one, so the waiting thread always wakes. Thread-safe; shared by the waiter,
// the posted closure and (weakly) the loop's shutdown-listener list.
template <typename T>
class BlockingVariableCompleter final : public ShutdownListener {
 public:
  BlockingVariableCompleter(BlockingVariable<T> variable, std::move_only_function<T()> abandoned)
      : variable_(std::move(variable)), abandoned_(std::move(abandoned)) {}

  ~BlockingVariableCompleter() override { deliver_abandoned(); }

  // Delivers once; a later value is destroyed and leaves the slot untouched.
  void complete(T value) {
    if (!delivered_.exchange(true, std::memory_order_acq_rel)) variable_.set(std::move(value));
  }

  void on_run_loop_shutdown() override { deliver_abandoned(); }

 private:
  void deliver_abandoned() {
    if (!delivered_.exchange(true, std::memory_order_acq_rel)) variable_.set(abandoned_());
  }

  BlockingVariable<T> variable_;
  std::move_only_function<T()> abandoned_;
  std::atomic<bool> delivered_{false};
};

}  // namespace run_loop

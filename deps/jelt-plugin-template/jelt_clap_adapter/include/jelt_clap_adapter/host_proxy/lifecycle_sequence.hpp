// Where an instance stands in its lifecycle callbacks, as a restart request
// made from inside one of them needs to know.
#pragma once

#include <atomic>
#include <cstdint>

namespace jelt_clap_adapter::host_proxy {

// The sequence of one instance's lifecycle callbacks, told by thread ids
// (positive; 0 is no thread):
//
//   1. A callback (init, activate, deactivate, destroy, an inactive flush, a
//      state load) takes the lifecycle guard on its thread. A restart request
//      made on that thread meanwhile is held: the host, which may restart the
//      plug-in at once from inside the request, would find it busy.
//   2. The guard is released; a restart held under it goes to the host now.
//   3. activate, guard released, announces a new latency. A restart request
//      made on its thread meanwhile is noted instead of passed on: the host,
//      still inside its own activate call, may not be able to perform it, and
//      activate restarts the instance itself once the announcement returns.
//   4. state.load, guard released, asks the host for a main-thread callback.
//      A callback the host runs at once, from inside that request, is inside
//      the host's own load still.
//
// One per instance, in the HostBinding that the instance and its proxies
// share: it outlives the instance while a callback that keeps the binding
// still runs. Any thread; the guard is taken and released by the callback
// that holds it, the announcement and the load are begun and ended on the
// thread that runs them.
class LifecycleSequence {
 public:
  // ---- 1, 2: the lifecycle guard ----
  // False when some callback holds the guard.
  bool try_take_guard(std::uint64_t thread) noexcept {
    std::uint64_t none = 0;
    return guard_thread_.compare_exchange_strong(none, thread, std::memory_order_acq_rel);
  }
  bool guard_taken() const noexcept { return guard_thread_.load(std::memory_order_acquire) != 0; }
  bool guard_held_by(std::uint64_t thread) const noexcept {
    return thread != 0 && guard_thread_.load(std::memory_order_acquire) == thread;
  }
  // By the holder: answers whether a restart request was held under the
  // guard (the caller passes it on), and forgets it.
  bool release_guard() noexcept {
    const bool held = restart_held_.exchange(false, std::memory_order_acq_rel);
    guard_thread_.store(0, std::memory_order_release);
    return held;
  }
  // The instance is freed under the guard: nothing holds it any more, and a
  // restart held under it goes nowhere.
  void forget_guard() noexcept {
    restart_held_.store(false, std::memory_order_release);
    guard_thread_.store(0, std::memory_order_release);
  }

  // ---- what becomes of a restart request ----
  enum class Restart {
    Pass,       // to the host now
    Held,       // until the guard that `thread` holds is released (1)
    Announcing  // noted for the activate that announces on `thread` (3)
  };
  Restart route_restart(std::uint64_t thread) noexcept {
    if (guard_held_by(thread)) {
      restart_held_.store(true, std::memory_order_release);
      return Restart::Held;
    }
    if (thread != 0 && announcing_thread_.load(std::memory_order_acquire) == thread) {
      restart_in_announcement_.store(true, std::memory_order_release);
      return Restart::Announcing;
    }
    return Restart::Pass;
  }

  // Sets a thread slot until it ends, then restores the slot's earlier
  // thread (a host may nest a second activate or load inside the first).
  class [[nodiscard]] Scope {
   public:
    Scope(std::atomic<std::uint64_t>& slot, std::uint64_t thread) noexcept
        : slot_(&slot), outer_(slot.exchange(thread, std::memory_order_acq_rel)) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { slot_->store(outer_, std::memory_order_release); }

   private:
    std::atomic<std::uint64_t>* slot_;
    std::uint64_t outer_;
  };

  // ---- 3: activate's latency announcement ----
  Scope announcing(std::uint64_t thread) noexcept { return Scope(announcing_thread_, thread); }
  // After the announcement: whether a restart was asked for inside it, and forgets it.
  bool take_restart_in_announcement() noexcept {
    return restart_in_announcement_.exchange(false, std::memory_order_acq_rel);
  }

  // ---- 4: state.load's callback request ----
  Scope loading(std::uint64_t thread) noexcept { return Scope(loading_thread_, thread); }
  bool loading_on(std::uint64_t thread) const noexcept {
    return thread != 0 && loading_thread_.load(std::memory_order_acquire) == thread;
  }

 private:
  std::atomic<std::uint64_t> guard_thread_{0};
  std::atomic<bool> restart_held_{false};
  std::atomic<std::uint64_t> announcing_thread_{0};
  std::atomic<bool> restart_in_announcement_{false};
  std::atomic<std::uint64_t> loading_thread_{0};
};

}  // namespace jelt_clap_adapter::host_proxy

// The latency the host is given for an activation of a core device.
#pragma once

#include <atomic>
#include <cstdint>

namespace jelt_core_device {

// Holds the latency of the latest activation, whether the instance is active,
// and whether a host may hold that latency yet.
//
// A host learns the latency in one of three ways: it asks once activate has
// returned, it asks inside the announcement of a new latency (and only
// there), or it asks once a block went through. So an activation whose
// latency is new (the instance's first, or one that differs from the last)
// is unread: no host holds it until it asks or has a block processed, and a
// change meanwhile (a saved state loaded into an instance just activated, as
// a host opening a project may do) only replaces the value it reads when it
// asks. An activation with the latency of the last one announces nothing: if
// a host may hold that latency (it asked, or a block went through), it still
// does, and the activation's latency is held from the start; if none could,
// it stays unread. A change of a latency a host may hold needs a restart;
// until the host restarts the plug-in, its audio path keeps the latency the
// host holds, however late that is. A host that takes a change without a
// restart holds the new latency once it next asks for it or calls the
// plug-in back on its main thread, whichever comes first.
// While inactive, a change needs nothing: the next activation's latency is
// the one the host reads, announced when it differs from one a host may hold.
//
// Any thread; every operation on the latency is one lock-free atomic step,
// so the host's read and a change cannot cross. The latency a host took
// without a restart is kept apart until then, on the main thread, where
// every change is made. Owned by the notification sink.
class LatencyCell {
 public:
  // What a change of the latency needs.
  enum class Change {
    Inactive,  // nothing: the next activation reads the latency afresh
    Replaced,  // nothing: no host holds the latency of this activation yet
    Held,      // a host may hold the latency of this activation: a restart
    Kept,      // nothing: back to the latency the host holds
    Asked,     // nothing more: the restart already asked for reads this one
  };

  // A successful activation's latency; answers whether it differs from one
  // a host may hold, the last activation's: the new one is then announced.
  // The first activation answers whether it differs from 0 (the host reads
  // it once activate has returned; the caller announces nothing then).
  bool activate(std::uint32_t latency) noexcept {
    taken_without_restart_.store(0, std::memory_order_release);
    const State before = update([latency](State state) {
      const bool still_held = state.host_may_hold() && state.latency == latency;
      return State{latency, still_held ? Host::Holds : Host::Unread, true};
    });
    return before.host != Host::Unread && before.latency != latency;
  }
  // The host's latency.get: the latency, from now on held by the host (a
  // latency it took without a restart is the one it holds from now on).
  std::uint32_t read_by_host() noexcept {
    taken();
    return settle();
  }
  // The host's main-thread callback: a latency it took without a restart is
  // the one it holds from now on.
  void taken() noexcept {
    const std::uint64_t slot = taken_without_restart_.exchange(0, std::memory_order_acq_rel);
    if (slot == 0) return;
    update([latency = latency_of(slot)](State state) {
      state.latency = latency;
      return state;
    });
  }
  // A processed block: the host holds whatever latency it has of this
  // activation (none, if it never asked). Answers that latency, which only a
  // host's taking a change replaces before the next activation. Audio
  // thread too: after the first block of an activation, one atomic load.
  std::uint32_t settle() noexcept {
    return update([](State state) {
             if (state.host == Host::Unread) state.host = Host::Holds;
             return state;
           })
        .latency;
  }
  // A deactivation: the latency stays that of the last activation, held by a
  // host or not.
  void deactivate() noexcept {
    update([](State state) {
      state.active = false;
      return state;
    });
  }
  // A changed latency: replaced while active and unread, kept otherwise.
  Change change(std::uint32_t latency) noexcept {
    const State before = update([latency](State state) {
      if (state.active && state.host == Host::Unread) state.latency = latency;
      return state;
    });
    if (!before.active) return Change::Inactive;
    if (before.host == Host::Unread) return Change::Replaced;
    const std::uint64_t slot = taken_without_restart_.load(std::memory_order_acquire);
    if ((slot != 0 ? latency_of(slot) : before.latency) == latency) return Change::Kept;
    return before.host == Host::RestartAsked ? Change::Asked : Change::Held;
  }
  // The host was asked to restart this activation (or the request was
  // dropped): later changes until the next activation ask nothing more.
  void restart_asked() noexcept {
    update([](State state) {
      if (state.host == Host::Holds) state.host = Host::RestartAsked;
      return state;
    });
  }
  // A host took a changed latency without a restart: it holds that one
  // once it asks for the latency or calls the plug-in back (`taken`).
  void offer(std::uint32_t latency) noexcept {
    taken_without_restart_.store(kTaken | latency, std::memory_order_release);
  }

 private:
  // What a host knows of the latency of the latest activation.
  enum class Host : std::uint8_t {
    Never,         // no activation has succeeded yet
    Unread,        // no host holds it yet: a change replaces it
    Holds,         // a host may hold it: a change needs a restart
    RestartAsked,  // as Holds, and the host was asked to restart
  };
  struct State {
    std::uint32_t latency = 0;
    Host host = Host::Never;
    bool active = false;
    bool host_may_hold() const noexcept { return host == Host::Holds || host == Host::RestartAsked; }
  };

  static constexpr std::uint64_t kTaken = std::uint64_t{1} << 32;  // in taken_without_restart_
  static std::uint32_t latency_of(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word); }
  static std::uint64_t encode(State state) noexcept {
    return state.latency | std::uint64_t{static_cast<std::uint8_t>(state.host)} << 32 |
           std::uint64_t{state.active} << 40;
  }
  static State decode(std::uint64_t word) noexcept {
    return {latency_of(word), static_cast<Host>((word >> 32) & 0xFF), ((word >> 40) & 1) != 0};
  }
  // Moves the state to `next(state)` in one atomic step (none when nothing
  // changes); answers the state it moved from.
  template <typename Next>
  State update(Next next) noexcept {
    std::uint64_t word = state_.load(std::memory_order_acquire);
    for (;;) {
      const std::uint64_t moved = encode(next(decode(word)));
      if (moved == word) return decode(word);
      if (state_.compare_exchange_weak(word, moved, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return decode(word);
      }
    }
  }

  std::atomic<std::uint64_t> state_{0};                  // encode(State)
  std::atomic<std::uint64_t> taken_without_restart_{0};  // kTaken and a latency a host took, until it asks
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace jelt_core_device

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
    offered_.store(0, std::memory_order_release);
    std::uint64_t word = word_.load(std::memory_order_acquire);
    std::uint64_t next = 0;
    do {
      const bool known = (word & (kActivated | kUnread)) == kActivated && latency_of(word) == latency;
      next = kActivated | kActive | (known ? 0 : kUnread) | latency;
    } while (!word_.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire));
    const bool unread = (word & kActivated) != 0 && (word & kUnread) != 0;
    return !unread && latency_of(word) != latency;
  }
  // The host's latency.get: the latency, from now on held by the host (a
  // latency it took without a restart is the one it holds from now on).
  std::uint32_t read_by_host() noexcept {
    taken();
    return latency_of(word_.fetch_and(~kUnread, std::memory_order_acq_rel));
  }
  // The host's main-thread callback: a latency it took without a restart is
  // the one it holds from now on.
  void taken() noexcept {
    const std::uint64_t offered = offered_.exchange(0, std::memory_order_acq_rel);
    if (offered == 0) return;
    std::uint64_t word = word_.load(std::memory_order_acquire);
    while (!word_.compare_exchange_weak(word, (word & ~kLatencyMask) | latency_of(offered), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
    }
  }
  // A processed block: the host holds whatever latency it has of this
  // activation (none, if it never asked). Answers that latency, which only a
  // host's taking a change replaces before the next activation. Audio
  // thread too.
  std::uint32_t settle() noexcept { return latency_of(word_.fetch_and(~kUnread, std::memory_order_acq_rel)); }
  // A deactivation: the latency stays that of the last activation, held by a
  // host or not.
  void deactivate() noexcept { word_.fetch_and(~kActive, std::memory_order_acq_rel); }
  // A changed latency: replaced while active and unread, kept otherwise.
  Change change(std::uint32_t latency) noexcept {
    std::uint64_t word = word_.load(std::memory_order_acquire);
    for (;;) {
      if ((word & kActive) == 0) return Change::Inactive;
      if ((word & kUnread) == 0) {
        const std::uint64_t offered = offered_.load(std::memory_order_acquire);
        if (latency_of(offered != 0 ? offered : word) == latency) return Change::Kept;
        return (word & kRestartAsked) != 0 ? Change::Asked : Change::Held;
      }
      const std::uint64_t next = (word & ~kLatencyMask) | latency;
      if (word_.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire))
        return Change::Replaced;
    }
  }
  // The host was asked to restart this activation (or the request was
  // dropped): later changes until the next activation ask nothing more.
  void restart_asked() noexcept { word_.fetch_or(kRestartAsked, std::memory_order_acq_rel); }
  // A host took a changed latency without a restart: it holds that one
  // once it asks for the latency or calls the plug-in back (`taken`).
  void offer(std::uint32_t latency) noexcept { offered_.store(kOffered | latency, std::memory_order_release); }
  // The latency, leaving the rest as it is.
  std::uint32_t peek() const noexcept { return latency_of(word_.load(std::memory_order_acquire)); }

 private:
  static constexpr std::uint64_t kLatencyMask = 0xFFFF'FFFFu;
  static constexpr std::uint64_t kUnread = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kActive = std::uint64_t{1} << 33;
  static constexpr std::uint64_t kActivated = std::uint64_t{1} << 34;     // an activation has succeeded
  static constexpr std::uint64_t kRestartAsked = std::uint64_t{1} << 35;  // of this activation
  static constexpr std::uint64_t kOffered = std::uint64_t{1} << 32;       // in offered_
  static std::uint32_t latency_of(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word); }

  std::atomic<std::uint64_t> word_{0};
  std::atomic<std::uint64_t> offered_{0};  // kOffered and a latency a host took, until it asks
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace jelt_core_device

// The latency the host is given for an activation of a core device.
#pragma once

#include <atomic>
#include <cstdint>

namespace jelt_core_device {

// Holds the latency of the latest activation, and whether the host may hold
// it yet. From a successful activation until the host asks for the latency or
// has a block processed, it holds none of this activation: a change of the
// latency meanwhile (a saved state loaded into an instance just activated, as
// a host opening a project may do) only replaces the value it reads when it
// asks. A host that already holds a latency must be asked to restart instead.
// Any thread; every operation is one lock-free atomic step, so the host's
// read and a change cannot cross. Owned by the notification sink.
class LatencyCell {
 public:
  // A successful activation's latency, not yet read; answers the previous latency.
  std::uint32_t activate(std::uint32_t latency) noexcept {
    return latency_of(word_.exchange(kUnread | latency, std::memory_order_acq_rel));
  }
  // The host's latency.get: the latency, from now on held by the host.
  std::uint32_t read_by_host() noexcept { return latency_of(word_.fetch_and(~kUnread, std::memory_order_acq_rel)); }
  // A processed block or a deactivation: the host holds whatever latency it
  // has of this activation (none, if it never asked). Audio thread too.
  void settle() noexcept { word_.fetch_and(~kUnread, std::memory_order_acq_rel); }
  // A changed latency: replaces the value and answers true while the host
  // holds none of this activation; answers false, and changes nothing, after.
  bool replace_unread(std::uint32_t latency) noexcept {
    std::uint64_t word = word_.load(std::memory_order_acquire);
    while ((word & kUnread) != 0) {
      if (word_.compare_exchange_weak(word, kUnread | latency, std::memory_order_acq_rel, std::memory_order_acquire))
        return true;
    }
    return false;
  }
  // The latency, leaving the rest as it is.
  std::uint32_t peek() const noexcept { return latency_of(word_.load(std::memory_order_acquire)); }

 private:
  static constexpr std::uint64_t kUnread = std::uint64_t{1} << 32;
  static std::uint32_t latency_of(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word); }

  std::atomic<std::uint64_t> word_{0};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace jelt_core_device

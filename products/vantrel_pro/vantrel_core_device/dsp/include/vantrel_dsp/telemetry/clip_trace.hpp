// What the clip curve did, per channel and 1/120 s bucket, and the lock-free
// rings that carry finished buckets from the audio thread to the editor.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vantrel_pro_core_device::telemetry {

enum class ClipActivity : std::uint8_t { None = 0, SoftClip = 1, Ceiling = 2 };

struct ClipTraceBucket {
  std::uint64_t bucket_index = 0;
  float original_db = -120.0f;
  float gain_reduction_db = 0.0f;
  float hard_gain_reduction_db = 0.0f;
  float soft_gain_reduction_limit_db = 0.0f;
  std::uint8_t activity = 0;

  friend bool operator==(const ClipTraceBucket&, const ClipTraceBucket&) = default;
};

// The working record of one bucket and channel while it fills.
struct TraceSlot {
  double knee = 0.0;
  double ceiling = 0.0;
  double span = 0.0;
  double exponent = 0.0;
  std::uint8_t kind = 2;  // the curve's `hard` (0 or 1), or 2 before any record
  float level = 0.0f;
  bool has_data = false;
};

class ClipTrace {
 public:
  ClipTrace(double sample_rate, std::uint64_t max_block_length);

  std::uint64_t bucket_length() const noexcept { return bucket_length_; }
  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t first_bucket() const noexcept { return first_bucket_; }

  void begin_block(std::uint64_t n);
  // Slot index within the current block of sample `s` of `channel`.
  std::uint64_t slot_for(unsigned channel, std::uint64_t s) noexcept;
  std::size_t slot_count(unsigned channel) const noexcept { return channels_[channel & 1].slots.size(); }

  // Records one sample: `level` is |gained input|, `curve` a clip-curve record
  // (fields knee, ceiling, span, exponent, hard). Slots outside the block are ignored.
  template <class Curve>
  void record(unsigned channel, std::uint64_t slot, float level, const Curve& curve) noexcept {
    auto& slots = channels_[channel & 1].slots;
    if (slot >= slots.size()) return;
    TraceSlot& t = slots[slot];
    if (level > t.level) t.level = level;
    t.knee = static_cast<double>(curve.knee);
    t.ceiling = static_cast<double>(curve.ceiling);
    t.span = static_cast<double>(curve.span);
    t.exponent = static_cast<double>(curve.exponent);
    t.kind = curve.hard ? 1 : 0;
    t.has_data = true;
  }

  void close_block();
  // Starts counting buckets from zero again.
  void restart() noexcept;

  std::span<const ClipTraceBucket> buckets(unsigned channel) const noexcept { return channels_[channel & 1].buckets; }

  // The published form of a finished bucket.
  static ClipTraceBucket emit(std::uint64_t index, const TraceSlot& slot) noexcept;

 private:
  struct Channel {
    std::vector<TraceSlot> slots;
    std::vector<ClipTraceBucket> buckets;
    TraceSlot pending;
    std::uint64_t next_bucket = 0;
    bool memory_set = false;
    std::uint64_t memory_sample = 0;
    std::uint64_t memory_slot = 0;
  };

  std::uint64_t bucket_length_;
  std::uint64_t position_ = 0;
  std::uint64_t block_length_ = 0;
  std::uint64_t first_bucket_ = 0;
  std::array<Channel, 2> channels_;
};

// Single-writer, single-reader ring of finished buckets.
class ClipTraceRing {
 public:
  static constexpr std::uint64_t kSlotCount = 4096;
  static constexpr std::uint64_t kMaxDrain = 728;

  ClipTraceRing();

  // Audio thread.
  void write(const ClipTraceBucket& bucket) noexcept;
  // Reader thread: the buckets written since the last drain, oldest first, at most 728.
  std::vector<ClipTraceBucket> drain();
  // Drops everything unread.
  void skip_unread() noexcept {
    read_cursor_.store(write_counter_.load(std::memory_order_acquire), std::memory_order_relaxed);
  }

  std::uint64_t write_counter() const noexcept { return write_counter_.load(std::memory_order_acquire); }
  std::uint64_t read_cursor() const noexcept { return read_cursor_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::atomic<std::uint64_t> sequence{UINT64_MAX};
    std::atomic<std::uint64_t> bucket_index{0};
    std::atomic<float> original_db{-120.0f};
    std::atomic<float> gain_reduction_db{0.0f};
    std::atomic<float> hard_gain_reduction_db{0.0f};
    std::atomic<float> soft_gain_reduction_limit_db{0.0f};
    std::atomic<std::uint8_t> activity{0};
  };

  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::uint64_t> read_cursor_{0};
  std::atomic<std::uint64_t> write_counter_{0};
};

}  // namespace vantrel_pro_core_device::telemetry

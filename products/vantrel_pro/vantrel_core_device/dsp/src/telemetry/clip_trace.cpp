/*
 * Condenses per-sample levels into fixed-length time buckets and passes finished buckets through a
 * lock-free ring. For each block, begin_block lays out the slots of each channel, slot_for tells
 * which slot a sample belongs to, and close_block folds the slots into a pending bucket that is
 * kept across blocks until its last sample has passed. emit then turns that bucket into decibel
 * figures. The ring relies on a single writer, which overwrites old entries without waiting, and
 * the reader drops entries it can't copy intact.
 */
#include "vantrel_dsp/telemetry/clip_trace.hpp"

#include <algorithm>

namespace vantrel_pro_core_device::telemetry {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A reduction that is not a number reads as none.
float reduction_db(double v) noexcept { return std::isnan(v) ? 0.0f : static_cast<float>(v); }

}  // namespace

ClipTrace::ClipTrace(double sample_rate, std::uint64_t max_block_length) {
  const double l = std::round(sample_rate / 120.0);
  // A rate too low to round to 1, or a NaN, gives 1, so later divisions by the length stay valid.
  // The upper bound keeps the cast within the range of the integer type.
  bucket_length_ = l >= 1.0 ? (l < 18446744073709549568.0 ? static_cast<std::uint64_t>(l) : UINT64_MAX) : 1;
  // A block can cut into a bucket at both ends, so it touches at most two more than the quotient.
  // With 512 samples and buckets of 400, the capacity is 4.
  const std::uint64_t capacity = saturating_add(max_block_length / bucket_length_, 3);
  for (Channel& c : channels_) {
    c.slots.reserve(capacity);
    c.buckets.reserve(capacity);
  }
}

void ClipTrace::begin_block(std::uint64_t n) {
  // position_ remains the start of the current block until this call moves it on, so each block
  // needs exactly one begin_block.
  position_ = saturating_add(position_, block_length_);
  block_length_ = n;
  first_bucket_ = position_ / bucket_length_;
  const std::uint64_t end = saturating_add(position_, n);
  const std::uint64_t last = end == 0 ? 0 : (end - 1) / bucket_length_;
  for (Channel& c : channels_) {
    c.buckets.clear();
    c.slots.assign(last - first_bucket_ + 1, TraceSlot{});
    c.memory_set = false;
  }
}

std::uint64_t ClipTrace::slot_for(unsigned channel, std::uint64_t s) noexcept {
  Channel& c = channels_[channel & 1];
  // The remembered pair is valid within one block only, since the same offset can land in another
  // slot once position_ moves.
  if (c.memory_set && c.memory_sample == s) return c.memory_slot;
  const std::uint64_t index = ((position_ % bucket_length_) + s) / bucket_length_;
  c.memory_set = true;
  c.memory_sample = s;
  c.memory_slot = index;
  return index;
}

void ClipTrace::close_block() {
  const std::uint64_t end = saturating_add(position_, block_length_);
  for (Channel& c : channels_) {
    for (std::size_t i = 0; i < c.slots.size(); ++i) {
      const TraceSlot& slot = c.slots[i];
      const std::uint64_t o = first_bucket_ + i;
      if (o > c.next_bucket) {
        c.pending = TraceSlot{};
        c.next_bucket = o;
      }
      if (slot.has_data) {
        if (slot.level > c.pending.level || std::isnan(c.pending.level)) c.pending.level = slot.level;
        // The level is the maximum over the bucket, but the curve is the latest one recorded;
        // slots of kind 2 carry none and leave it alone.
        if (slot.kind != 2) {
          c.pending.knee = slot.knee;
          c.pending.ceiling = slot.ceiling;
          c.pending.span = slot.span;
          c.pending.exponent = slot.exponent;
          c.pending.kind = slot.kind;
        }
        c.pending.has_data = true;
      }
      const std::uint64_t bucket_end = o >= UINT64_MAX / bucket_length_ ? UINT64_MAX : (o + 1) * bucket_length_;
      // A bucket that runs past the block stays pending. With buckets of 400, a first block of 300
      // emits nothing and the next block adds to the same bucket.
      if (bucket_end > end) continue;
      if (c.pending.has_data) c.buckets.push_back(emit(o, c.pending));
      c.pending = TraceSlot{};
      c.next_bucket = o + 1;
    }
  }
}

void ClipTrace::restart() noexcept {
  position_ = 0;
  block_length_ = 0;
  first_bucket_ = 0;
  for (Channel& c : channels_) {
    c.slots.clear();
    c.buckets.clear();
    c.pending = TraceSlot{};
    c.next_bucket = 0;
    c.memory_set = false;
  }
}

ClipTraceBucket ClipTrace::emit(std::uint64_t index, const TraceSlot& slot) noexcept {
  ClipTraceBucket b;
  b.bucket_index = index;
  const float a = slot.level;
  const double d = static_cast<double>(a);
  b.original_db = !(a > 1e-6f) ? -120.0f : static_cast<float>(std::max(20.0 * std::log10(d), -120.0));
  if (slot.kind == 2) return b;

  const double p = slot.knee;
  const double o = slot.ceiling;
  const double q = slot.span;
  const double k = slot.exponent;
  const double level = std::fabs(d);
  const bool hard = slot.kind == 1;
  double e;
  if (hard) {
    e = std::min(level, o);
  } else if (level <= p) {
    e = level;
  } else if (level >= p + q) {
    e = o;
  } else {
    // A zero span never gets here with a numeric level, because the level is then at or below p or
    // at or above p + q.
    double u = (level - p) / q;
    u = u > 1.0 ? 1.0 : (u > 0.0 ? u : 0.0);  // NaN reads as 0
    e = level - (q / k) * std::pow(u, k);
  }
  double reduction = 0.0;
  // std::max returns its first argument when that is NaN, so a NaN passes through here and becomes
  // 0 in reduction_db.
  if (a > 0.0f && e != 0.0) reduction = std::max(20.0 * std::log10(d / e), 0.0);
  const double g = hard ? o : p + q;
  if (hard) {
    b.activity = d >= o - 0.00001 ? 2 : 0;
  } else {
    b.activity = d >= p + q - 0.00001 ? 2 : (d > p ? 1 : 0);
  }
  double h = 0.0;
  if (a > 0.0f && g > 0.0) h = std::max(20.0 * std::log10(d / g), 0.0);
  // The hard share can't exceed the total. For level 2, knee 0.5, span 1 and ceiling 1, the total
  // is 6.02 dB and the share above 1.5 is 2.50 dB.
  const double hard_reduction = std::isnan(h) ? reduction : std::min(reduction, h);
  double soft_limit = 0.0;
  if (!hard && o > 0.0 && p + q > 0.0) soft_limit = std::max(20.0 * std::log10((p + q) / o), 0.0);
  b.gain_reduction_db = reduction_db(reduction);
  b.hard_gain_reduction_db = reduction_db(hard_reduction);
  b.soft_gain_reduction_limit_db = reduction_db(soft_limit);
  return b;
}

ClipTraceRing::ClipTraceRing() : slots_(new Slot[kSlotCount]) {}

void ClipTraceRing::write(const ClipTraceBucket& bucket) noexcept {
  const std::uint64_t c = write_counter_.load(std::memory_order_relaxed);
  Slot& s = slots_[c % kSlotCount];
  // Marks the slot invalid before any field changes; the fence ensures that a reader who sees a
  // new field also sees the changed sequence on its second check.
  s.sequence.store(UINT64_MAX, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  s.bucket_index.store(bucket.bucket_index, std::memory_order_relaxed);
  s.original_db.store(bucket.original_db, std::memory_order_relaxed);
  s.gain_reduction_db.store(bucket.gain_reduction_db, std::memory_order_relaxed);
  s.hard_gain_reduction_db.store(bucket.hard_gain_reduction_db, std::memory_order_relaxed);
  s.soft_gain_reduction_limit_db.store(bucket.soft_gain_reduction_limit_db, std::memory_order_relaxed);
  s.activity.store(bucket.activity, std::memory_order_relaxed);
  s.sequence.store(c, std::memory_order_release);
  write_counter_.store(c + 1, std::memory_order_release);
}

std::vector<ClipTraceBucket> ClipTraceRing::drain() {
  const std::uint64_t w = write_counter_.load(std::memory_order_acquire);
  const std::uint64_t m = std::min(kSlotCount, kMaxDrain);
  std::uint64_t start = read_cursor_.load(std::memory_order_relaxed);
  // A reader that has fallen behind skips to the newest m entries.
  if (w - start > m) start = w - m;
  std::vector<ClipTraceBucket> out;
  out.reserve(w - start);
  for (std::uint64_t i = start; i < w; ++i) {
    const Slot& s = slots_[i % kSlotCount];
    if (s.sequence.load(std::memory_order_acquire) != i) continue;
    ClipTraceBucket b;
    b.bucket_index = s.bucket_index.load(std::memory_order_relaxed);
    b.original_db = s.original_db.load(std::memory_order_relaxed);
    b.gain_reduction_db = s.gain_reduction_db.load(std::memory_order_relaxed);
    b.hard_gain_reduction_db = s.hard_gain_reduction_db.load(std::memory_order_relaxed);
    b.soft_gain_reduction_limit_db = s.soft_gain_reduction_limit_db.load(std::memory_order_relaxed);
    b.activity = s.activity.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The sequence must still match after the copy, otherwise the writer reused the slot meanwhile
    // and the fields may be mixed.
    if (s.sequence.load(std::memory_order_relaxed) != i) continue;
    if (b.activity != 1 && b.activity != 2) b.activity = 0;
    out.push_back(b);
  }
  // Skipped entries count as read too, so they are not retried.
  read_cursor_.store(w, std::memory_order_relaxed);
  return out;
}

}  // namespace vantrel_pro_core_device::telemetry

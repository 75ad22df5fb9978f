#include <cmath>

#include "vantrel_core_device/strict_ceiling/limiter.hpp"

namespace vantrel_pro_core_device::strict_ceiling {

std::uint64_t look_ahead_samples(double sample_rate) noexcept {
  const double v = std::floor(0.0005 * sample_rate + 0.5);
  if (!std::isfinite(v) || v < 1.0) return 1;
  if (v >= 18446744073709549568.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

StrictCeilingLimiter::StrictCeilingLimiter(double sample_rate)
    : window_length_(look_ahead_samples(sample_rate)),
      running_sum_(static_cast<double>(window_length_)) {
  indices_.assign(window_length_ + 1, 0);
  gains_.assign(window_length_ + 1, 0.0);
  average_.assign(window_length_, 1.0);
  push_gain(1.0);
}

void StrictCeilingLimiter::push_gain(double gain) noexcept {
  const std::uint64_t last = window_length_;  // capacity d + 1, so indices 0..d
  // Drop newer entries that can never be the minimum again: those not below
  // the new gain, equal and unordered ones included.
  while (count_ > 0) {
    const std::uint64_t newest = tail_ == 0 ? last : tail_ - 1;
    if (gains_[newest] < gain) break;
    tail_ = newest;
    --count_;
  }
  // Expire entries that have left the window. The new entry never expires at
  // once, so expiring before appending gives the same deque and keeps it
  // within d + 1 entries.
  while (count_ > 0 && sample_counter_ >= indices_[head_] + window_length_ + 1) {
    head_ = head_ == last ? 0 : head_ + 1;
    --count_;
  }
  indices_[tail_] = sample_counter_;
  gains_[tail_] = gain;
  tail_ = tail_ == last ? 0 : tail_ + 1;
  ++count_;
  ++sample_counter_;
}

double StrictCeilingLimiter::next_gain(double target) noexcept {
  push_gain(target);
  const double m = window_minimum();
  const double old = average_[average_write_];
  average_[average_write_] = m;
  if (++average_write_ == window_length_) average_write_ = 0;
  if (++updates_since_resum_ < window_length_) {
    running_sum_ += m - old;
  } else {
    double sum = 0.0;
    for (const double v : average_) sum += v;
    running_sum_ = sum;
    updates_since_resum_ = 0;
  }
  return running_sum_ / static_cast<double>(window_length_);
}

}  // namespace vantrel_pro_core_device::strict_ceiling

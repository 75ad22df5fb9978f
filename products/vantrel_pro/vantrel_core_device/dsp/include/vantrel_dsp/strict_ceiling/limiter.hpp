// Block-level gain computer of the strict ceiling: a sliding minimum over the
// look-ahead window followed by a moving average, so every over is met by a
// linear attack and release of d samples.
#pragma once

#include <cstdint>
#include <vector>

#include "vantrel_dsp/smoothing/linear_ramp.hpp"

namespace vantrel_pro_core_device::strict_ceiling {

// Look-ahead d: half a millisecond rounded half up, at least 1 sample.
std::uint64_t look_ahead_samples(double sample_rate) noexcept;

class StrictCeilingLimiter {
 public:
  explicit StrictCeilingLimiter(double sample_rate);

  // Back to the state of construction (unity gain, delay position 0); the
  // mode ramps settle on their targets. No allocation.
  void restart() noexcept;

  // One step of the sliding minimum over the last d + 1 gains.
  void push_gain(double gain) noexcept;
  // Minimum of the last d + 1 gains pushed.
  double window_minimum() const noexcept { return gains_[head_]; }

  // Pushes a target gain and answers the smoothed gain of this sample.
  double next_gain(double target) noexcept;

  std::uint64_t window_length() const noexcept { return window_length_; }
  std::uint64_t sample_counter() const noexcept { return sample_counter_; }
  double running_sum() const noexcept { return running_sum_; }

  // Write position shared by the stage's limiter and ceiling delay lines.
  std::uint64_t delay_position() const noexcept { return delay_position_; }
  void advance_delay_position() noexcept {
    if (++delay_position_ == window_length_) delay_position_ = 0;
  }

  processor::LinearRamp hard_clip_ramp;
  processor::LinearRamp limiter_ramp;
  bool ramps_initialised = false;

 private:
  // Circular monotonic deque: gains rise from the oldest (the minimum) to the newest.
  std::vector<std::uint64_t> indices_;
  std::vector<double> gains_;
  std::uint64_t head_ = 0;  // oldest entry
  std::uint64_t tail_ = 0;  // where the next entry goes
  std::uint64_t count_ = 0;
  std::uint64_t window_length_;
  std::uint64_t sample_counter_ = 0;
  std::vector<double> average_;
  std::uint64_t average_write_ = 0;
  double running_sum_;
  std::uint64_t updates_since_resum_ = 0;
  std::uint64_t delay_position_ = 0;
};

inline void StrictCeilingLimiter::push_gain(double gain) noexcept {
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

inline double StrictCeilingLimiter::next_gain(double target) noexcept {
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

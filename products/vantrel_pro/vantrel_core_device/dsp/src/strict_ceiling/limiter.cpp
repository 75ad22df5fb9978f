/*
 * Sizes a limiter's look-ahead window from the sample rate and puts its gain history into the
 * unity-gain state, both at construction and on a restart that reuses the buffers.
 */
#include <algorithm>
#include <cmath>

#include "vantrel_dsp/strict_ceiling/limiter.hpp"

namespace vantrel_pro_core_device::strict_ceiling {

std::uint64_t look_ahead_samples(double sample_rate) noexcept {
  // Half a millisecond rounded to the nearest sample: 48000 Hz gives 24, 44100 Hz gives 22.
  const double v = std::floor(0.0005 * sample_rate + 0.5);
  if (!std::isfinite(v) || v < 1.0) return 1;
  if (v >= 18446744073709549568.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

StrictCeilingLimiter::StrictCeilingLimiter(double sample_rate)
    : window_length_(look_ahead_samples(sample_rate)), running_sum_(static_cast<double>(window_length_)) {
  indices_.assign(window_length_ + 1, 0);
  gains_.assign(window_length_ + 1, 0.0);
  average_.assign(window_length_, 1.0);
  push_gain(1.0);
}

void StrictCeilingLimiter::restart() noexcept {
  std::ranges::fill(indices_, 0);
  std::ranges::fill(gains_, 0.0);
  std::ranges::fill(average_, 1.0);
  head_ = 0;
  tail_ = 0;
  count_ = 0;
  sample_counter_ = 0;
  average_write_ = 0;
  // The sum has to match the window just filled with ones.
  running_sum_ = static_cast<double>(window_length_);
  updates_since_resum_ = 0;
  delay_position_ = 0;
  push_gain(1.0);
  hard_clip_ramp.snap(hard_clip_ramp.target);
  limiter_ramp.snap(limiter_ramp.target);
}

}  // namespace vantrel_pro_core_device::strict_ceiling

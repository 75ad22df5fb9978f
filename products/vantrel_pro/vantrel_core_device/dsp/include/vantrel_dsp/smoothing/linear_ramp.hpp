// The linear glide every smoothed value of the processor follows.
#pragma once

#include <cmath>
#include <cstdint>

namespace vantrel_pro_core_device::processor {

struct LinearRamp {
  double current = 0.0;
  double target = 0.0;
  double step = 0.0;
  std::uint64_t remaining = 0;

  // Jumps to `value` with no glide.
  void snap(double value) noexcept {
    current = value;
    target = value;
    step = 0.0;
    remaining = 0;
  }

  // Starts a fresh glide of `length` samples towards `value` from wherever
  // the ramp stands; an unchanged target (closer than 2^-52) is left alone.
  void retarget(double value, std::uint64_t length) noexcept {
    if (!(std::fabs(value - target) >= 0x1p-52)) return;
    target = value;
    if (length >= 2) {
      step = (target - current) / static_cast<double>(length);
      remaining = length;
    } else {
      current = target;
      step = 0.0;
      remaining = 0;
    }
  }

  // One sample: the value after advancing, landing exactly on the target.
  double advance() noexcept {
    if (remaining > 0) {
      current += step;
      if (--remaining == 0) {
        current = target;
        step = 0.0;
      }
    }
    return current;
  }

  bool idle() const noexcept { return remaining == 0; }
};

// max(1, round(seconds * sample_rate)) with halves away from zero; non-finite
// or non-positive products give 1.
inline std::uint64_t samples_for(double seconds, double sample_rate) noexcept {
  const double v = std::round(seconds * sample_rate);
  if (!(v >= 1.0)) return 1;
  if (v >= 18446744073709549568.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// The parameter ramp length: 5 ms at the sample rate, at least one sample.
inline std::uint64_t parameter_ramp_length(double sample_rate) noexcept { return samples_for(0.005, sample_rate); }

}  // namespace vantrel_pro_core_device::processor

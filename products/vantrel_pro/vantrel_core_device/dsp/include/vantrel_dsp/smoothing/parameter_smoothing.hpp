// Parameter smoothing: the ten normalised values of a range become
// per-sample gains, weights and shaping records, gliding linearly over 5 ms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel_dsp/smoothing/linear_ramp.hpp"
#include "vantrel_dsp/shaping/clip_curve.hpp"

namespace vantrel_pro_core_device::processor {

using shaping::ClipCurveParams;
using shaping::InflatorParams;

// The ten normalised values (0..1) of one range.
struct ParameterSnapshot {
  double input_gain = 0.0;
  double output_gain = 0.0;
  double clean_below = 0.0;
  double dry_wet = 0.0;
  double ceiling = 0.0;
  double curve = 0.0;
  double bypass = 0.0;
  double inflate = 0.0;
  double inflate_enable = 0.0;
  double soft_clip_enable = 0.0;
};

// Limits to [0, 1]; NaN gives 0.
double clamp01(double v);
// 10^((36 clamp01(v) - 24) / 20): -24 dB at 0, 0 dB at 2/3, +12 dB at 1.
double gain_from_normalized(double v);

// Records from smoothed normalised values, in the arithmetic of T.
template <typename T>
ClipCurveParams<T> clip_curve_record(double knee_value, double ceiling_value, double curve_value);
template <typename T>
InflatorParams<T> inflator_record(double amount);

// Per-sample arrays of one precision; capacity fixed at construction.
template <typename T>
struct SmoothedParameters {
  std::vector<T> input_gain;
  std::vector<T> output_gain;
  std::vector<T> dry_wet;
  std::vector<T> bypass;
  std::vector<ClipCurveParams<T>> clip_curve;
  std::vector<InflatorParams<T>> inflator;

  SmoothedParameters(const ParameterSnapshot& stored, std::size_t max_block);
  std::size_t capacity() const { return input_gain.size(); }
};

class ParameterSmoother {
 public:
  enum Slot : std::size_t {
    kInputGain = 0,
    kOutputGain,
    kKnee,
    kDryWet,
    kCeiling,
    kCurve,
    kBypass,
    kInflateAmount,
    kSlotCount
  };

  // Ramps start at the stored values; the ramp length is
  // max(1, round(0.005 x sample rate)) samples.
  ParameterSmoother(const ParameterSnapshot& stored, double sample_rate);

  // Fills entries 0..n-1 of every array and advances every ramp by n samples.
  template <typename T>
  void process(SmoothedParameters<T>& out, std::size_t n, const ParameterSnapshot& snapshot);

  void set_targets(const ParameterSnapshot& snapshot);

  static std::array<double, kSlotCount> derived_targets(const ParameterSnapshot& snapshot);

  std::uint64_t ramp_length() const { return ramp_length_; }
  bool initialised() const { return initialised_; }
  const LinearRamp& ramp(Slot slot) const { return ramps_[slot]; }

 private:
  std::array<LinearRamp, kSlotCount> ramps_{};
  std::uint64_t ramp_length_ = 1;
  bool initialised_ = false;
};

}  // namespace vantrel_pro_core_device::processor

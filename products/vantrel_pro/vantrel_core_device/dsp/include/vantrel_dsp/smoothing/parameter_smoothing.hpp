// Parameter smoothing: the ten normalised values of a range become
// per-sample gains, weights and shaping records, gliding linearly over 5 ms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel_dsp/shaping/clip_curve.hpp"
#include "vantrel_dsp/smoothing/linear_ramp.hpp"
#include "vantrel_parameters/parameter_store.hpp"

namespace vantrel_pro_core_device::processor {

using params::ParameterSnapshot;
using shaping::ClipCurveParams;
using shaping::InflatorParams;

using params::clamp01;
// Amplitude of a gain parameter (Input Gain, Output Gain): 10^(dB / 20) with
// dB over the parameter's range, e.g. -24 dB at 0, 0 dB at 2/3, +12 dB at 1.
double gain_from_normalized(const params::ParamDecl& parameter, double v);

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
  // The clip_curve and inflator entries of the last range, up to where the
  // last pass ended, are each one record throughout.
  bool records_held = false;

  // Entries [0, until) of an array hold what an idle ramp at `values` fills
  // it with (the records: the knee, ceiling and curve values they are made
  // of), so that a pass at rest there writes only past them.
  struct Resting {
    std::array<double, 3> values{};
    std::size_t until = 0;
  };
  enum Array : std::size_t { kInputGain, kOutputGain, kDryWet, kBypass, kClipCurve, kInflator, kArrayCount };
  std::array<Resting, kArrayCount> resting{};

  SmoothedParameters(const ParameterSnapshot& stored, std::size_t max_block);
  std::size_t capacity() const { return input_gain.size(); }
};

// One ramp per parameter id. Two slots carry what the processor plays
// rather than the stored value: Clean Below's slot the knee (the ceiling's
// level when soft clipping is off), Inflate's the amount (0 when Inflate is
// off). The two switches' own slots are unused.
class ParameterSmoother {
 public:
  using Slot = std::uint32_t;
  static constexpr Slot kKnee = params::param_id::kCleanBelow;
  static constexpr Slot kInflateAmount = params::param_id::kInflate;
  static constexpr std::size_t kSlotCount = params::kParamCount;

  // Ramps start at the stored values; the ramp length is
  // max(1, round(0.005 x sample rate)) samples.
  ParameterSmoother(const ParameterSnapshot& stored, double sample_rate);

  // Fills entries offset..offset+n-1 of every array and advances every ramp
  // by n samples: a range is filled in passes, one from its start and one
  // from each sample where the snapshot changes, each pass continuing the
  // entries the one before left.
  template <typename T>
  void process(SmoothedParameters<T>& out, std::size_t n, const ParameterSnapshot& snapshot, std::size_t offset = 0);

  void set_targets(const ParameterSnapshot& snapshot);
  // The next process starts every ramp at its target, with no glide.
  void restart() noexcept { initialised_ = false; }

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

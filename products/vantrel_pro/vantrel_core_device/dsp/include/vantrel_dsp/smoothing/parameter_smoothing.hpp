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
  // The last range's clip_curve and inflator entries are each one record
  // throughout (known once the range is finished).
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
// off). The two switches' own slots are unused: they rest at the switch.
class ParameterSmoother {
 public:
  using Slot = std::uint32_t;
  static constexpr Slot kKnee = params::param_id::kCleanBelow;
  static constexpr Slot kInflateAmount = params::param_id::kInflate;
  static constexpr std::size_t kSlotCount = params::kParamCount;

  // Ramps start at the stored values; the ramp length is
  // max(1, round(0.005 x sample rate)) samples.
  ParameterSmoother(const ParameterSnapshot& stored, double sample_rate);

  // Fills entries 0..n-1 of every array and advances every ramp by n samples.
  template <typename T>
  void process(SmoothedParameters<T>& out, std::size_t n, const ParameterSnapshot& snapshot);

  // A range filled as its events come: begin() takes the snapshot in force
  // from entry `at` on (the entries before it hold what an idle smoother
  // would fill them with), change() a snapshot that takes effect at entry
  // `at`, finish() fills every array up to entry n. A change fills only the
  // arrays whose ramps it retargets, up to its entry; the others go on with
  // one pass. change() without begin() begins there.
  template <typename T>
  void begin(SmoothedParameters<T>& out, std::size_t at, const ParameterSnapshot& snapshot);
  template <typename T>
  void change(SmoothedParameters<T>& out, std::size_t at, const ParameterSnapshot& snapshot);
  template <typename T>
  void finish(SmoothedParameters<T>& out, std::size_t n);

  void set_targets(const ParameterSnapshot& snapshot);
  // The next process starts every ramp at its target, with no glide.
  void restart() noexcept {
    initialised_ = false;
    open_ = false;
  }

  static std::array<double, kSlotCount> derived_targets(const ParameterSnapshot& snapshot);

  std::uint64_t ramp_length() const { return ramp_length_; }
  bool initialised() const { return initialised_; }
  const LinearRamp& ramp(Slot slot) const { return ramps_[slot]; }

 private:
  // The arrays of SmoothedParameters, each filled from its own ramps.
  enum Lane : std::size_t { kInputGainLane, kOutputGainLane, kDryWetLane, kBypassLane, kRecordsLane, kInflatorLane };
  static constexpr std::size_t kLaneCount = 6;
  static constexpr std::size_t kNoLane = kLaneCount;
  // The lane each slot's ramp fills (none for the switches' own slots).
  static constexpr std::array<std::size_t, kSlotCount> kLaneOfSlot = [] {
    std::array<std::size_t, kSlotCount> lanes{};
    lanes.fill(kNoLane);
    lanes[params::param_id::kInputGain] = kInputGainLane;
    lanes[params::param_id::kOutputGain] = kOutputGainLane;
    lanes[params::param_id::kDryWet] = kDryWetLane;
    lanes[params::param_id::kBypass] = kBypassLane;
    lanes[kKnee] = kRecordsLane;
    lanes[params::param_id::kCeiling] = kRecordsLane;
    lanes[params::param_id::kCurve] = kRecordsLane;
    lanes[kInflateAmount] = kInflatorLane;
    return lanes;
  }();

  // A new target for one slot's ramp: a glide, or for a slot nothing advances, a jump.
  void retarget(Slot slot, double target);
  // Fills entries filled_[lane]..to-1 of one lane's array.
  template <typename T>
  void fill_lane(SmoothedParameters<T>& out, Lane lane, std::size_t to);

  std::array<LinearRamp, kSlotCount> ramps_{};
  std::uint64_t ramp_length_ = 1;
  bool initialised_ = false;
  bool open_ = false;                             // a range is being filled
  std::array<std::size_t, kLaneCount> filled_{};  // where each lane's entries of that range end
};

}  // namespace vantrel_pro_core_device::processor

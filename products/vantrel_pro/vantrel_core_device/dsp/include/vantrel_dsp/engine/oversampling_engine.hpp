// One channel block up to the oversampled rate, optionally shaped there, and
// back down; configuration changes that change the filters hide behind a
// short fade-out and fade-in, others apply at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orlenby_oversampling/cascade.hpp"
#include "vantrel_dsp/engine/engine_scratch.hpp"
#include "vantrel_dsp/engine/residual_path.hpp"
#include "vantrel_dsp/oversampling/alignment.hpp"
#include "vantrel_dsp/oversampling/stage_bank.hpp"
#include "vantrel_dsp/shaping/shaping_kernels.hpp"
#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device {

using shaping::ClipCurveParams;
using shaping::InflatorParams;
using shaping::ShapingReport;
using shaping::ShapingSettings;

// An engine failure: a static text and the device error kind it is reported with.
struct OversamplingError {
  std::string_view message;
  ErrorKind kind = ErrorKind::Cancelled;

  friend bool operator==(const OversamplingError&, const OversamplingError&) = default;
};

namespace oversampling_errors {
inline constexpr OversamplingError kBlockTooLong{"oversampling block exceeds the preallocated maximum size",
                                                 ErrorKind::ResourceExhausted};
inline constexpr OversamplingError kChannelCount{"unsupported channel count", ErrorKind::Internal};
inline constexpr OversamplingError kClipCurvesShort{"clip curve settings are shorter than the audio block",
                                                    ErrorKind::Internal};
inline constexpr OversamplingError kInflatorsShort{"inflator settings are shorter than the audio block",
                                                   ErrorKind::Internal};
inline constexpr OversamplingError kClipDeltaShort{"clip delta settings are shorter than the audio block",
                                                   ErrorKind::Internal};
inline constexpr OversamplingError kFactor{"unsupported oversampling factor", ErrorKind::InvalidArgument};
inline constexpr OversamplingError kOrder{"unsupported oversampling filter order", ErrorKind::InvalidArgument};
}  // namespace oversampling_errors

// Factor 1..64 (power of two) and IIR order 6/8/10/12; `plain` selects the
// static curve and the plain filters, false applies ADAA with the
// compensated filters; `minimum_phase` selects the IIR lists.
struct OversamplingConfig {
  std::uint32_t factor = 4;
  std::uint32_t order = 8;
  bool plain = false;
  bool minimum_phase = false;

  // Unsupported factors become 4, unsupported orders 8.
  static OversamplingConfig validated(std::uint32_t factor, std::uint32_t order, bool plain, bool minimum_phase);
  // log2(factor), 0 to 6.
  std::size_t stage_count() const;

  friend bool operator==(const OversamplingConfig&, const OversamplingConfig&) = default;
};

enum class FadeState : std::uint8_t { Idle = 0, FadingOut = 1, FadingIn = 2 };

// The largest magnitude a sample has on its way into the filters: 2^32
// (+192.7 dBFS), above anything a real signal reaches and so far below the
// float maximum that no stage list of any factor or order can overflow on it.
template <class T>
inline constexpr T kFilterBound = T(0x1p32);

// v limited to +-kFilterBound; a NaN passes unchanged.
template <class T>
T bounded_for_filters(T v) noexcept {
  const T upper = v > kFilterBound<T> ? kFilterBound<T> : v;
  return v < -kFilterBound<T> ? -kFilterBound<T> : upper;
}

// A sample as the filters take it: limited to +-kFilterBound, and a NaN as
// silence. No input can then make a filter's memory non-finite, so a NaN
// costs the samples it lands on and no others, and what the filters give
// never depends on where a host's block ends.
template <class T>
T filter_input(T v) noexcept {
  const T bounded = bounded_for_filters(v);
  return v == v ? bounded : T(0);
}

// Base-rate samples factor 1 delays by: the look-ahead of its centred ADAA
// interval, taken with ADAA off too, so switching ADAA changes no latency.
inline constexpr std::uint32_t kDirectLookAhead = 1;

template <class T>
class OversamplingEngine {
 public:
  static constexpr std::size_t kMaxFactor = 64;

  // Runs in `scratch` (its blocks at least max_block long), shared with the
  // other engines of the caller's thread; without one, in a scratch of its own.
  OversamplingEngine(std::size_t max_block, double sample_rate, std::uint32_t factor, std::uint32_t order, bool plain,
                     bool minimum_phase, Kernels kernels = Kernels::Simd,
                     std::shared_ptr<EngineScratch<T>> scratch = nullptr);

  // Builds (or rebuilds) the residual path for this engine's maximum block, in the engine's scratch.
  void attach_residual();
  bool has_residual() const { return residual_ != nullptr; }

  // Clears the running memory of both channels (every stage, the residual
  // path, the shaping and ADAA memory, the alignment delays); the
  // configuration and its crossfade are left as they are.
  void reset();
  // The host's reset: a running crossfade ends on the latest requested
  // configuration and every memory is cleared, as if that configuration had
  // only ever heard silence. No allocation.
  void restart();

  // Prepares the fade gains of the next n samples and applies or schedules a
  // configuration change. Call once per processed range, before process_channel.
  std::expected<void, OversamplingError> configure(std::size_t n, std::uint32_t factor, std::uint32_t order, bool plain,
                                                   bool minimum_phase);

  // Processes one channel of the range given to configure. `output` and
  // `residual_output` must not overlap `input`. Above 1x the filters take the
  // input as filter_input gives it, so their output is finite whatever the input. A Clip's `plain` is the
  // kernel flag of the active configuration; the samples before a switch in
  // the range run on the previous configuration, with its flag.
  std::expected<ShapingReport, OversamplingError> process_channel(std::size_t channel, std::span<const T> input,
                                                                  std::optional<std::span<T>> output,
                                                                  const ShapingSettings<T>& settings,
                                                                  std::optional<std::span<T>> residual_output);

  // process_channel of this engine with `settings` (a Clip), no residual
  // output, and then of `dry` (an engine of the same precision built apart)
  // filters only on `dry_input`, with the same results, where both run the
  // minimum-phase filters at one factor with no switch in the range: the two
  // cascades then run side by side. Null, with nothing done, elsewhere.
  std::optional<ShapingReport> process_channel_beside(OversamplingEngine& dry, std::size_t channel,
                                                      std::span<const T> input, std::span<T> output,
                                                      const ShapingSettings<T>& settings, std::span<const T> dry_input,
                                                      std::span<T> dry_output);

  // Both channels at once: process_channel_beside of channel 0 and then of
  // channel 1, with the same results, where both channels of both engines
  // run it and each channel's dry input is its wet input (bits after the
  // bound) over upsamplers that hold the same memories: the two channels
  // then run up side by side, the dry filters take the signal down from
  // there before the shaping, and the two shaped channels run down side by
  // side. Null, with nothing done, elsewhere.
  std::optional<std::array<ShapingReport, 2>> process_channels_beside(
      OversamplingEngine& dry, const std::array<std::span<const T>, 2>& inputs,
      const std::array<std::span<T>, 2>& outputs, const ShapingSettings<T>& settings,
      const std::array<std::span<const T>, 2>& dry_inputs, const std::array<std::span<T>, 2>& dry_outputs);

  const OversamplingConfig& active() const { return active_; }
  const OversamplingConfig& pending() const { return pending_; }
  FadeState fade_state() const { return fade_state_; }
  std::uint64_t fade_remaining() const { return fade_remaining_; }
  std::uint64_t fade_length() const { return fade_length_; }
  bool started() const { return started_; }
  std::size_t max_block() const { return max_block_; }
  // max_block entries; the first n belong to the range of the last configure.
  std::span<const T> fade_gains() const { return fade_gains_; }
  // False when every gain of the last configure's range is 1: the fade then
  // changes nothing there.
  bool fading() const { return !gains_all_one_; }
  T adaa_previous(std::size_t channel) const { return adaa_previous_.at(channel); }
  // Where, in the range of the last configure, the configuration switched,
  // and the configuration that ran before that sample.
  std::optional<std::size_t> switch_index() const { return switch_index_; }
  const OversamplingConfig& previous_active() const { return previous_active_; }

  // Carries the running state of `source` (the twin of the other precision)
  // into this engine, before the first block in this precision.
  template <class S>
  void take_running_state(OversamplingEngine<S>& source);

 private:
  template <class>
  friend class OversamplingEngine;

  // Makes the pending configuration active at once, without a fade, when
  // the route plays on unchanged (equivalent settings) or only the kernel
  // flag changes; false (nothing done) when the change needs the fade.
  bool take_pending_in_place();
  void switch_configuration(std::size_t index);
  void reset_channel(std::size_t channel);
  void clear_non_finite_memory(std::size_t channel, StageList<T>& list);
  // Whether `channel` runs a range of n samples on the active minimum-phase
  // configuration alone (no switch, no reset due), with stages to run.
  bool runs_minimum_phase_whole(std::size_t channel, std::size_t n) const;
  // The filtered block, faded, into `output`; clears non-finite memory as
  // process_segment does (`input_finite`: the range's input was all finite).
  void finish_output(std::size_t channel, StageList<T>& list, bool input_finite, std::span<T> output,
                     std::span<const T> filtered);
  ShapingReport process_segment(std::size_t channel, const OversamplingConfig& config, std::span<const T> input,
                                std::optional<std::span<T>> output, const ShapingSettings<T>& settings,
                                std::optional<std::span<T>> residual_output, std::span<const T> gains);

  std::array<shaping::ShapingState, 2> shaping_states_{};
  OversamplingStageBank<T> stage_bank_;
  std::shared_ptr<EngineScratch<T>> scratch_;
  std::vector<T> fade_gains_;
  std::unique_ptr<ResidualPath<T>> residual_;
  std::uint64_t fade_remaining_ = 0;
  OversamplingConfig active_;
  OversamplingConfig pending_;
  FadeState fade_state_ = FadeState::Idle;
  bool started_ = false;
  bool gains_all_one_ = true;  // every entry of fade_gains_ is 1
  std::size_t max_block_;
  std::uint64_t fade_length_;
  Kernels kernels_;
  std::array<T, 2> adaa_previous_{};
  // At factor 1, the newest input sample of each channel: the first the
  // next block plays.
  std::array<T, 2> held_{};
  AlignmentPads alignment_pads_;
  std::array<AlignmentHistory<T>, 2> alignment_delays_{};
  // A switch resets each channel's memory at the switch sample of that
  // channel's next block, so the samples before it keep the old filters.
  std::array<bool, 2> reset_pending_{};
  std::optional<std::size_t> switch_index_;
  OversamplingConfig previous_active_;
};

extern template class OversamplingEngine<float>;
extern template class OversamplingEngine<double>;
extern template void OversamplingEngine<float>::take_running_state(OversamplingEngine<double>&);
extern template void OversamplingEngine<double>::take_running_state(OversamplingEngine<float>&);

}  // namespace vantrel_pro_core_device

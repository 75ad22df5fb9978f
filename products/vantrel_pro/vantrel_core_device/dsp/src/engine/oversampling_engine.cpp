/*
 * Runs audio up through half-band filters, a clip kernel and back down, and changes configuration
 * behind a short fade-out and fade-in. configure() comes first for each range: it advances the
 * fade, writes one gain per sample and notes where the configuration switches. process_channel()
 * then runs each channel, using the old configuration before that index and the new one, with
 * cleared memories, from it on. The two "beside" routes run a wet and a dry engine together at
 * minimum phase and decline with nullopt when their conditions fail. Filter memories belong to the
 * engine, while the working buffers may be shared between engines.
 */
#include "vantrel_dsp/engine/oversampling_engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>

#include "foundation/fatal.hpp"

namespace vantrel_pro_core_device {

namespace errors = oversampling_errors;
using orlenby_oversampling::IirStageBank;

namespace {

bool supported_factor(std::uint32_t factor) { return factor >= 1 && factor <= 64 && std::has_single_bit(factor); }

bool supported_order(std::uint32_t order) { return order == 6 || order == 8 || order == 10 || order == 12; }

// max(1, round(0.01 x sample rate)), halves away from zero, saturating; NaN gives 1.
std::uint64_t fade_length_for(double sample_rate) {
  const double r = std::round(0.01 * sample_rate);
  // Catches NaN as well as small rates; 48000 gives 480. The upper test must precede the cast,
  // which is undefined for values that do not fit.
  if (!(r >= 1.0)) return 1;
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

template <class T>
bool all_finite(std::span<const T> samples) {
  for (const T v : samples) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Whether two configurations play the same: the filter order matters only
// at minimum phase, and the phase only where filters run.
bool same_route(const OversamplingConfig& a, const OversamplingConfig& b) {
  // The kernel flag counts even at factor 1, where the kernel still runs without filters; order
  // and phase are ignored there.
  if (a.factor != b.factor || a.plain != b.plain) return false;
  if (a.factor == 1) return true;
  return a.minimum_phase == b.minimum_phase && (!a.minimum_phase || a.order == b.order);
}

// Whether two configurations differ in the kernel flag alone: the same
// filters (or their plain and compensated twins of equal length) at the same
// latency, only the anti-aliasing of the curve changes.
bool kernel_change_only(const OversamplingConfig& a, const OversamplingConfig& b) {
  OversamplingConfig flipped = b;
  flipped.plain = a.plain;
  return a.plain != b.plain && same_route(a, flipped);
}

// Each sample as the filters take it, in loops that inline the bound;
// `finite` says the input holds no NaN (nor infinity), and the bound alone
// then gives what filter_input gives.
template <class T>
void bound_for_filters(std::span<const T> input, std::span<T> output, bool finite) {
  if (finite) {
    std::ranges::transform(input, output.begin(), [](T v) { return bounded_for_filters(v); });
  } else {
    std::ranges::transform(input, output.begin(), [](T v) { return filter_input(v); });
  }
}

template <class T>
void apply_fade(std::span<T> samples, std::span<const T> gains) {
  const std::size_t n = std::min(samples.size(), gains.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (gains[i] != T(1)) samples[i] *= gains[i];
  }
}

}  // namespace

// Each field falls back on its own: factor 3 with order 10 becomes factor 4 with order 10.
OversamplingConfig OversamplingConfig::validated(std::uint32_t factor, std::uint32_t order, bool plain,
                                                 bool minimum_phase) {
  return {supported_factor(factor) ? factor : 4u, supported_order(order) ? order : 8u, plain, minimum_phase};
}

std::size_t OversamplingConfig::stage_count() const { return static_cast<std::size_t>(std::countr_zero(factor)); }

template <class T>
OversamplingEngine<T>::OversamplingEngine(std::size_t max_block, double sample_rate, std::uint32_t factor,
                                          std::uint32_t order, bool plain, bool minimum_phase, Kernels kernels,
                                          std::shared_ptr<EngineScratch<T>> scratch)
    : stage_bank_(kernels),
      scratch_(scratch ? std::move(scratch) : std::make_shared<EngineScratch<T>>(max_block)),
      fade_gains_(max_block, T(1)),
      active_(OversamplingConfig::validated(factor, order, plain, minimum_phase)),
      pending_(active_),
      max_block_(max_block),
      fade_length_(fade_length_for(sample_rate)),
      kernels_(kernels),
      alignment_pads_(alignment_pad_table()) {
  // A scratch passed in may have been made for a smaller block, so its capacity is checked against
  // the largest factor, whatever the current one is. Dividing the capacity avoids an overflow in
  // max_block * kMaxFactor.
  if (max_block > scratch_->cascade.capacity() / kMaxFactor)
    foundation::fatal("oversampling engine: scratch too short");
}

template <class T>
void OversamplingEngine<T>::attach_residual() {
  // Frees the old path before the new one is allocated, so the two never exist together.
  residual_.reset();
  residual_ = std::make_unique<ResidualPath<T>>(scratch_, kernels_);
}

// Call once per range, before the channels are processed. A request is compared with the last
// request, not with what plays, so repeating it each block does not restart a fade. A block that
// is too long is refused before any state changes.
template <class T>
std::expected<void, OversamplingError> OversamplingEngine<T>::configure(std::size_t n, std::uint32_t factor,
                                                                        std::uint32_t order, bool plain,
                                                                        bool minimum_phase) {
  if (n > max_block_) return std::unexpected(errors::kBlockTooLong);

  const OversamplingConfig requested = OversamplingConfig::validated(factor, order, plain, minimum_phase);
  if (requested != pending_) {
    pending_ = requested;
    // No sample has been announced yet, so there is nothing to fade out and the request applies at
    // once.
    if (!started_) {
      active_ = pending_;
    } else if (fade_state_ == FadeState::Idle && !take_pending_in_place()) {
      fade_state_ = FadeState::FadingOut;
      fade_remaining_ = fade_length_;
    } else if (fade_state_ == FadeState::FadingOut && same_route(active_, pending_)) {
      // Back to what plays before the switch: fade in again from the gain reached.
      active_ = pending_;
      fade_state_ = FadeState::FadingIn;
      // Fade-out gain is c / length and fade-in gain is 1 - c / length, so mirroring the counter
      // keeps the level: with length 480 and 360 left, the gain is 0.75 and the fade-in starts
      // with 120 left, again 0.75. A request withdrawn before any sample faded leaves 0, which the
      // loop below ends with gain 1.
      fade_remaining_ = fade_length_ - std::min(fade_remaining_, fade_length_);
    }
    // While fading out the switch takes the latest request; while fading in
    // the request waits for the end of the fade-in.
  }

  switch_index_.reset();
  // Must follow the request handling and precede the loop: it holds the configuration the range
  // starts on, while a switch inside the loop replaces active_.
  previous_active_ = active_;
  started_ = started_ || n > 0;
  // Idle stays idle through the range, each gain 1.
  if (fade_state_ == FadeState::Idle) {
    // The whole vector is refilled, not just n entries, so later idle ranges of any allowed length
    // can skip this.
    if (!gains_all_one_) std::ranges::fill(fade_gains_, T(1));
    gains_all_one_ = true;
    return {};
  }
  gains_all_one_ = false;
  const double length = static_cast<double>(fade_length_);
  for (std::size_t i = 0; i < n; ++i) {
    double gain = 1.0;
    if (fade_state_ == FadeState::FadingOut) {
      const std::uint64_t c = fade_remaining_;
      fade_remaining_ = c > 0 ? c - 1 : 0;
      if (c > 1) {
        // With length 4 the gains run 1, 0.75, 0.5, then 0.25 on the sample that switches, then 0,
        // 0.25, 0.5, 0.75 while fading in, and 1 from there on.
        gain = std::min(1.0, static_cast<double>(c) / length);
      } else {
        // Happens at most once per call: the switch makes active_ equal pending_, and pending_
        // changes only at the top of configure(). One stored index is therefore enough.
        switch_configuration(i);
        fade_state_ = FadeState::FadingIn;
        fade_remaining_ = fade_length_;
        gain = static_cast<double>(c) / length;
      }
    } else if (fade_state_ == FadeState::FadingIn) {
      const std::uint64_t c = fade_remaining_;
      fade_remaining_ = c > 0 ? c - 1 : 0;
      gain = std::max(0.0, 1.0 - static_cast<double>(c) / length);
      if (c <= 1) {
        fade_state_ = FadeState::Idle;
        if (pending_ != active_ && !take_pending_in_place()) {
          // A request made during the fade-in: fade out again from the gain reached.
          fade_state_ = FadeState::FadingOut;
          // The sample just written had gain 1 - 1 / length, and starting one step down continues
          // from it: 479 / 480 follows 479 / 480. A length of 1 keeps a count of 1, so the next
          // sample switches.
          fade_remaining_ = fade_length_ > 1 ? fade_length_ - 1 : 1;
        }
      }
    }
    fade_gains_[i] = static_cast<T>(gain);
  }
  return {};
}

// Applies the request without a fade where that is possible, and returns false with nothing
// changed where a fade is needed. It must run while active_ still names the old configuration,
// because that selects the lists the memories are taken from.
template <class T>
bool OversamplingEngine<T>::take_pending_in_place() {
  if (same_route(active_, pending_)) {
    active_ = pending_;
    return true;
  }
  if (!kernel_change_only(active_, pending_)) return false;
  // The twin lists of the other kernel flag take the running memories, so
  // the signal plays on through the same filters; the kernel's own memory
  // (the last input sample) is kept by both flags.
  const std::size_t stages = active_.stage_count();
  if (!active_.minimum_phase && stages >= 1) {
    for (std::size_t channel = 0; channel < shaping_states_.size(); ++channel) {
      transfer_list_states(stage_bank_.select(false, active_.order, pending_.plain, channel, stages),
                           stage_bank_.select(false, active_.order, active_.plain, channel, stages));
      if (residual_) {
        auto& lists = residual_->stage_sets[stages - 1];
        // Lists 0 and 1 are the plain ones of the two channels, 2 and 3 the others: turning plain
        // off moves channel 1 from list 1 to list 3.
        transfer_list_states(lists[(pending_.plain ? 0 : 2) + channel], lists[(active_.plain ? 0 : 2) + channel]);
      }
    }
  }
  active_ = pending_;
  return true;
}

template <class T>
void OversamplingEngine<T>::switch_configuration(std::size_t index) {
  active_ = pending_;
  switch_index_ = index;
  // The memories are not cleared here, because the samples before the index still need them;
  // process_channel() clears each channel when it reaches the switch.
  reset_pending_ = {true, true};
}

// Clears the channel's lists for every configuration in the bank, not just the active one, so
// whichever is selected next starts from silence. It also settles the pending reset.
template <class T>
void OversamplingEngine<T>::reset_channel(std::size_t channel) {
  for (auto& pair : stage_bank_.iir.lists) {
    for (auto& stage : pair[channel]) stage->reset();
  }
  for (auto& entry : stage_bank_.linear_phase) {
    for (std::size_t variant : {channel, 2 + channel}) {
      for (auto& stage : entry[variant]) stage->reset();
    }
  }
  if (residual_) residual_->reset_channel(channel);
  adaa_previous_[channel] = T(0);
  held_[channel] = T(0);
  shaping_states_[channel].has_previous = false;
  shaping_states_[channel].recent.clear();
  alignment_delays_[channel].fill(T(0));
  reset_pending_[channel] = false;
}

template <class T>
void OversamplingEngine<T>::reset() {
  for (std::size_t channel = 0; channel < adaa_previous_.size(); ++channel) reset_channel(channel);
}

// Cuts a running fade short by jumping to the latest request, then clears both channels. started_
// stays set, so a later change of configuration still fades.
template <class T>
void OversamplingEngine<T>::restart() {
  if (fade_state_ != FadeState::Idle) {
    active_ = pending_;
    fade_state_ = FadeState::Idle;
    fade_remaining_ = 0;
  }
  switch_index_.reset();
  previous_active_ = active_;
  reset();
}

// Clears just the parts that hold NaN or infinity, so finite memories play on without a gap. The
// held sample of factor 1 is left alone, since it is replaced on every block and must come out as
// it went in.
template <class T>
void OversamplingEngine<T>::clear_non_finite_memory(std::size_t channel, StageList<T>& list) {
  orlenby_oversampling::reset_non_finite_stages(list);
  if (residual_) residual_->reset_non_finite();
  auto& history = alignment_delays_[channel];
  if (!all_finite(std::span<const T>(history))) history.fill(T(0));
  if (!std::isfinite(adaa_previous_[channel])) adaa_previous_[channel] = T(0);
  auto& state = shaping_states_[channel];
  if (!std::isfinite(state.previous_x) || !std::isfinite(state.previous_value)) {
    state.has_previous = false;
  }
}

namespace {

template <class T>
ShapingSettings<T> settings_from(const ShapingSettings<T>& settings, std::size_t offset) {
  if (const auto* clip = std::get_if<shaping::Clip<T>>(&settings)) {
    // Curves and inflators are indexed by base-rate sample, so after a split at 100 the tail's
    // sample 0 must find entry 100.
    return shaping::Clip<T>{clip->curves.subspan(offset), clip->inflators.subspan(offset), clip->plain, clip->held};
  }
  if (const auto* delta = std::get_if<shaping::ClipDelta<T>>(&settings)) {
    return shaping::ClipDelta<T>{delta->curves.subspan(offset), delta->held};
  }
  return shaping::FiltersOnly{};
}

// The settings the samples before a switch run with: a Clip's kernel flag is
// that of the configuration they run on.
template <class T>
ShapingSettings<T> settings_before_switch(const ShapingSettings<T>& settings, const OversamplingConfig& previous) {
  if (const auto* clip = std::get_if<shaping::Clip<T>>(&settings)) {
    return shaping::Clip<T>{clip->curves, clip->inflators, previous.plain, clip->held};
  }
  // A ClipDelta has no kernel flag of its own; process_segment() passes its kernel the flag of the
  // configuration in use.
  return settings;
}

template <class T>
std::optional<std::span<T>> slice(std::optional<std::span<T>> span, std::size_t offset, std::size_t count) {
  if (!span) return std::nullopt;
  return span->subspan(offset, count);
}

}  // namespace

// Processes one channel over the range configure() prepared, in one piece or in two around a
// switch. Every error is returned before any memory changes, and an empty call leaves a pending
// reset pending. Without an output the length is that of the input alone, and the decimation of
// the main signal is skipped.
template <class T>
std::expected<ShapingReport, OversamplingError> OversamplingEngine<T>::process_channel(
    std::size_t channel, std::span<const T> input, std::optional<std::span<T>> output,
    const ShapingSettings<T>& settings, std::optional<std::span<T>> residual_output) {
  std::size_t n = input.size();
  if (output) n = std::min(n, output->size());

  const auto* clip = std::get_if<shaping::Clip<T>>(&settings);
  const auto* clip_delta = std::get_if<shaping::ClipDelta<T>>(&settings);
  if (channel > 1) return std::unexpected(errors::kChannelCount);
  if (n > max_block_) return std::unexpected(errors::kBlockTooLong);
  if (clip && clip->curves.size() < n) return std::unexpected(errors::kClipCurvesShort);
  if (clip && clip->inflators.size() < n) return std::unexpected(errors::kInflatorsShort);
  if (clip_delta && clip_delta->curves.size() < n) return std::unexpected(errors::kClipDeltaShort);
  if (n == 0) return ShapingReport{};

  // Both are checked because both may run within one range.
  for (const OversamplingConfig* config : {&previous_active_, &active_}) {
    if (!supported_factor(config->factor)) return std::unexpected(errors::kFactor);
    if (config->minimum_phase && !IirStageBank<T>::position(config->order)) {
      return std::unexpected(errors::kOrder);
    }
  }

  // During a fade configure() writes just the gains of its own range, so n must not exceed the
  // length it was given; later entries belong to earlier ranges.
  const std::span<const T> gains = std::span<const T>(fade_gains_).first(n);
  const std::optional<std::span<T>> residual =
      residual_output ? slice(residual_output, 0, std::min(n, residual_output->size())) : std::nullopt;
  // Samples before a switch in this range run on the old configuration.
  std::size_t split = 0;
  // A channel that was not processed in the range of the switch keeps its flag while the index is
  // gone; its split is then 0, and it resets before its first sample.
  if (reset_pending_[channel] && switch_index_) split = std::min(*switch_index_, n);

  ShapingReport report;
  if (split > 0) {
    report = process_segment(channel, previous_active_, input.first(split), slice(output, 0, split),
                             settings_before_switch(settings, previous_active_),
                             slice(residual, 0, std::min(split, residual ? residual->size() : 0)), gains.first(split));
  }
  if (split == n) return report;
  if (reset_pending_[channel]) reset_channel(channel);
  const std::size_t rest = n - split;
  const std::size_t residual_rest = residual && residual->size() > split ? residual->size() - split : 0;
  const ShapingReport tail =
      process_segment(channel, active_, input.subspan(split, rest), slice(output, split, rest),
                      split > 0 ? settings_from(settings, split) : settings,
                      residual ? slice(residual, split, residual_rest) : std::nullopt, gains.subspan(split));
  // The report for the range keeps the larger value of each field over the two pieces.
  report.activity = std::max(report.activity, tail.activity);
  report.gain_reduction_db = std::max(report.gain_reduction_db, tail.gain_reduction_db);
  return report;
}

template <class T>
ShapingReport OversamplingEngine<T>::process_segment(std::size_t channel, const OversamplingConfig& config,
                                                     std::span<const T> in, std::optional<std::span<T>> out,
                                                     const ShapingSettings<T>& settings,
                                                     std::optional<std::span<T>> residual_output,
                                                     std::span<const T> gains) {
  // Must be at least 1, as the factor 1 branch reads in[n - 1]; process_channel() passes no empty
  // piece.
  const std::size_t n = in.size();
  const auto* clip = std::get_if<shaping::Clip<T>>(&settings);
  const auto* clip_delta = std::get_if<shaping::ClipDelta<T>>(&settings);
  const std::size_t stages = config.stage_count();
  StageList<T>& list = stage_bank_.select(config.minimum_phase, config.order, config.plain, channel, stages);

  bool finite = all_finite(in);
  auto& cascade = scratch_->cascade;
  const std::span<T> base = cascade.prepare(n);
  if (stages == 0) {
    // Factor 1 runs kDirectLookAhead sample late in every mode: the block is
    // the held sample and all but the newest input, which is held in turn.
    // The held sample is a delay, not a memory: it plays as it came, NaN or
    // infinity included, whatever the block boundaries.
    base[0] = held_[channel];
    std::copy_n(in.begin(), n - 1, base.begin() + 1);
    // With h held and a, b, c, d coming in, the block becomes h, a, b, c and d is held.
    held_[channel] = in[n - 1];
  } else {
    bound_for_filters(in, base, finite);
  }
  cascade.upsample(list, stages);
  const std::span<T> top = cascade.current();
  if (!config.minimum_phase && stages >= 1) {
    // This is the delay that build_shaping_table() adds to the linear-phase way up as pads[stages
    // - 1] / factor.
    apply_alignment_delay(alignment_delays_[channel], alignment_pads_, stages, top);
  }

  // The direct route: at factor 1 no decimation filter follows to take off
  // the half-sample lag of trailing ADAA, so its kernels take each sample's
  // interval centred on the sample, reaching to the next one: the input as it
  // came, one sample ahead of the delayed block. The shaped block is the
  // output as it is: x itself where the signal stays linear, never beyond the
  // ceiling.
  const bool direct = stages == 0 && clip && !clip->plain;
  const shaping::LookAhead<T> ahead = stages == 0 ? in : shaping::LookAhead<T>{};
  // The residual is produced for a Clip alone, with a path attached and a span to write to. On the
  // direct route and with other settings residual_output is left untouched.
  const bool delta_into_residual = !direct && clip && residual_output && residual_;
  std::optional<std::span<T>> delta;
  if (delta_into_residual) delta = residual_->cascade(channel).prepare(top.size());

  const std::size_t chunk = shaping::shaping_chunk(settings, config.factor, n, config.plain);
  ShapingReport report;
  if (clip) {
    report = shaping::clip_kernel<T>(top, delta, *clip, chunk, adaa_previous_[channel], shaping_states_[channel], ahead,
                                     out.has_value() || direct);
  } else if (clip_delta) {
    shaping::clip_delta_kernel<T>(top, clip_delta->curves, chunk, config.plain, adaa_previous_[channel],
                                  shaping_states_[channel].recent, ahead);
  }

  if (out) {
    std::span<T> o = *out;
    if (direct) {
      std::copy_n(top.begin(), n, o.begin());
    } else {
      cascade.downsample(list, stages);
      std::copy_n(cascade.current().begin(), n, o.begin());
    }
    if (fading()) apply_fade(o, gains);
    // The output is tested as well, since a finite input can still meet a non-finite memory or
    // overflow on the way.
    finite = finite && all_finite(std::span<const T>(o));
  }
  if (delta_into_residual) {
    const std::span<T> r = *residual_output;
    residual_->process(channel, stages, config.plain, r);
    if (fading()) apply_fade(r, gains);
    finite = finite && all_finite(std::span<const T>(r));
  }
  // Comes after the output is written: this block keeps what was computed, and the clean-up keeps
  // bad values from carrying on into the next.
  if (!finite) clear_non_finite_memory(channel, list);
  return report;
}

// True when the whole range runs on one minimum-phase configuration with filters: no switch, no
// reset waiting. The joint routes have no split handling, so they depend on this; a fade may still
// be running, as finish_output() applies the gains.
template <class T>
bool OversamplingEngine<T>::runs_minimum_phase_whole(std::size_t channel, std::size_t n) const {
  return channel <= 1 && n > 0 && n <= max_block_ && !reset_pending_[channel] && active_.minimum_phase &&
         previous_active_ == active_ && supported_factor(active_.factor) && active_.factor > 1 &&
         IirStageBank<T>::position(active_.order).has_value();
}

template <class T>
void OversamplingEngine<T>::finish_output(std::size_t channel, StageList<T>& list, bool input_finite,
                                          std::span<T> output, std::span<const T> filtered) {
  const std::size_t n = output.size();
  std::copy_n(filtered.begin(), n, output.begin());
  if (fading()) apply_fade(output, std::span<const T>(fade_gains_).first(n));
  if (!input_finite || !all_finite(std::span<const T>(output))) clear_non_finite_memory(channel, list);
}

// Runs this engine's clipped signal and the unclipped signal of `dry` through their filters
// together. The factors must match, but the filter orders may differ, since each engine selects
// its own list. Every nullopt is returned before any memory changes, so the caller can still
// process both engines separately.
template <class T>
std::optional<ShapingReport> OversamplingEngine<T>::process_channel_beside(
    OversamplingEngine& dry, std::size_t channel, std::span<const T> input, std::span<T> output,
    const ShapingSettings<T>& settings, std::span<const T> dry_input, std::span<T> dry_output) {
  const std::size_t n = input.size();
  const auto* clip = std::get_if<shaping::Clip<T>>(&settings);
  if (&dry == this || clip == nullptr || output.size() < n || dry_input.size() != n || dry_output.size() < n ||
      clip->curves.size() < n || clip->inflators.size() < n || !runs_minimum_phase_whole(channel, n) ||
      !dry.runs_minimum_phase_whole(channel, n) || dry.active_.factor != active_.factor) {
    return std::nullopt;
  }
  const std::size_t stages = active_.stage_count();
  StageList<T>& list = stage_bank_.select(true, active_.order, active_.plain, channel, stages);
  StageList<T>& dry_list = dry.stage_bank_.select(true, dry.active_.order, dry.active_.plain, channel, stages);
  // The two engines may share a scratch: the dry signal then takes its
  // residual cascade, which nothing reads on this route.
  auto& cascade = scratch_->cascade;
  auto& dry_cascade = dry.scratch_ != scratch_ ? dry.scratch_->cascade : scratch_->residual;

  const bool finite = all_finite(input);
  const bool dry_finite = all_finite(dry_input);
  bound_for_filters(input, cascade.prepare(n), finite);
  bound_for_filters(dry_input, dry_cascade.prepare(n), dry_finite);
  cascade.upsample_shared(dry_cascade, list, dry_list, stages);
  const std::size_t chunk = shaping::shaping_chunk(settings, active_.factor, n, active_.plain);
  // Just the wet cascade is shaped; the dry one goes up and down as it is.
  const ShapingReport report = shaping::clip_kernel<T>(cascade.current(), std::nullopt, *clip, chunk,
                                                       adaa_previous_[channel], shaping_states_[channel], {}, true);
  cascade.downsample_beside(dry_cascade, list, dry_list, stages);
  finish_output(channel, list, finite, output.first(n), cascade.current());
  dry.finish_output(channel, dry_list, dry_finite, dry_output.first(n), dry_cascade.current());
  return report;
}

namespace {

// Whether `dry` as the filters take it (bound_for_filters) gives the very
// bits `bounded` holds.
template <class T>
bool bounds_to(std::span<const T> dry, std::span<const T> bounded, bool finite) {
  return dry.size() == bounded.size() && std::ranges::equal(dry, bounded, [finite](T d, T b) {
           const T v = finite ? bounded_for_filters(d) : filter_input(d);
           // Compares bits, not values: 0.0 and -0.0 count as different, and a NaN matches an
           // identical NaN.
           return std::memcmp(&v, &b, sizeof(T)) == 0;
         });
}

}  // namespace

// Handles both channels of both engines with a single way up per channel. That works when the dry
// input equals the wet input once bounded and the stages match, because the upsampled signals are
// then the same. The dry output is filtered down from that signal first, and the wet one is
// clipped and filtered down afterwards. Both channels use the same curves and inflators.
template <class T>
std::optional<std::array<ShapingReport, 2>> OversamplingEngine<T>::process_channels_beside(
    OversamplingEngine& dry, const std::array<std::span<const T>, 2>& inputs,
    const std::array<std::span<T>, 2>& outputs, const ShapingSettings<T>& settings,
    const std::array<std::span<const T>, 2>& dry_inputs, const std::array<std::span<T>, 2>& dry_outputs) {
  const std::size_t n = inputs[0].size();
  const auto* clip = std::get_if<shaping::Clip<T>>(&settings);
  if (&dry == this || clip == nullptr || clip->curves.size() < n || clip->inflators.size() < n ||
      dry.active_.factor != active_.factor) {
    return std::nullopt;
  }
  for (std::size_t c = 0; c < 2; ++c) {
    if (inputs[c].size() != n || outputs[c].size() < n || dry_inputs[c].size() != n || dry_outputs[c].size() < n ||
        !runs_minimum_phase_whole(c, n) || !dry.runs_minimum_phase_whole(c, n)) {
      return std::nullopt;
    }
  }
  const std::size_t stages = active_.stage_count();
  std::array<StageList<T>*, 2> lists{}, dry_lists{};
  for (std::size_t c = 0; c < 2; ++c) {
    lists[c] = &stage_bank_.select(true, active_.order, active_.plain, c, stages);
    dry_lists[c] = &dry.stage_bank_.select(true, dry.active_.order, dry.active_.plain, c, stages);
    for (std::size_t i = 0; i < stages; ++i) {
      orlenby_oversampling::HalfBandStage<T>& stage = *(*lists[c])[i];
      orlenby_oversampling::HalfBandStage<T>& dry_stage = *(*dry_lists[c])[i];
      if (&stage == &dry_stage || !stage.upsampler_matches(dry_stage) || !dry_stage.downsamples_in_place()) {
        return std::nullopt;
      }
    }
  }
  // Channel 0 in the scratch's cascade, channel 1 in its residual cascade,
  // which nothing reads on this route; the dry signals in their other buffers.
  std::array<orlenby_oversampling::OversamplingCascade<T>*, 2> cascades{&scratch_->cascade, &scratch_->residual};
  std::array<bool, 2> finite{}, dry_finite{};
  for (std::size_t c = 0; c < 2; ++c) {
    finite[c] = all_finite(inputs[c]);
    dry_finite[c] = all_finite(dry_inputs[c]);
    const std::span<T> base = cascades[c]->prepare(n);
    bound_for_filters(inputs[c], base, finite[c]);
    // The last point of retreat: so far just the scratch buffers have been written, and a later
    // attempt prepares them anew. From the upsampling on, filter memories have moved, so a failure
    // is fatal.
    if (!bounds_to(dry_inputs[c], std::span<const T>(base), dry_finite[c])) return std::nullopt;
  }

  cascades[0]->upsample_beside(*cascades[1], *lists[0], *lists[1], stages);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < stages; ++i) {
      // The dry stages did no upsampling of their own, so they take over the advanced memory;
      // without it the dry engine's next block would continue from an outdated state.
      if (!(*lists[c])[i]->copy_upsampler_to(*(*dry_lists[c])[i])) foundation::fatal("matching stages take one memory");
    }
  }
  // Must come before the kernel, which shapes the same upsampled block in place: the dry signal
  // has to be taken while that block is still unclipped, and the block must survive for the
  // kernel.
  const auto filtered_dry = cascades[0]->downsample_aside_beside(*cascades[1], *dry_lists[0], *dry_lists[1], stages);
  if (!filtered_dry) foundation::fatal("dry filters run in place");
  for (std::size_t c = 0; c < 2; ++c) {
    dry.finish_output(c, *dry_lists[c], dry_finite[c], dry_outputs[c].first(n), (*filtered_dry)[c]);
  }
  const std::size_t chunk = shaping::shaping_chunk(settings, active_.factor, n, active_.plain);
  std::array<ShapingReport, 2> reports{};
  for (std::size_t c = 0; c < 2; ++c) {
    reports[c] = shaping::clip_kernel<T>(cascades[c]->current(), std::nullopt, *clip, chunk, adaa_previous_[c],
                                         shaping_states_[c], {}, true);
  }
  cascades[0]->downsample_beside(*cascades[1], *lists[0], *lists[1], stages);
  for (std::size_t c = 0; c < 2; ++c)
    finish_output(c, *lists[c], finite[c], outputs[c].first(n), cascades[c]->current());
  return reports;
}

// Continues the playback of an engine of the other precision. The fade counter is copied but the
// fade length is not, so both engines need the same sample rate for it to mean the same gain. The
// gains are not copied either: configure() must run before the next processing. The source is not
// const because the shaping states are swapped, which leaves it with this engine's old ones.
template <class T>
template <class S>
void OversamplingEngine<T>::take_running_state(OversamplingEngine<S>& source) {
  fade_remaining_ = source.fade_remaining_;
  active_ = source.active_;
  pending_ = source.pending_;
  fade_state_ = source.fade_state_;
  started_ = source.started_;
  reset_pending_ = source.reset_pending_;
  switch_index_ = source.switch_index_;
  previous_active_ = source.previous_active_;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    adaa_previous_[ch] = static_cast<T>(source.adaa_previous_[ch]);
    held_[ch] = static_cast<T>(source.held_[ch]);
    std::ranges::transform(source.alignment_delays_[ch], alignment_delays_[ch].begin(),
                           [](S v) { return static_cast<T>(v); });
  }
  std::swap(shaping_states_, source.shaping_states_);
  transfer_stage_states(stage_bank_, source.stage_bank_);
  // Residual memories move only when both engines have a path attached; otherwise this engine's
  // own path stays as it was.
  if (residual_ && source.residual_) transfer_residual_states(*residual_, *source.residual_);
}

template class OversamplingEngine<float>;
template class OversamplingEngine<double>;
template void OversamplingEngine<float>::take_running_state(OversamplingEngine<double>&);
template void OversamplingEngine<double>::take_running_state(OversamplingEngine<float>&);

}  // namespace vantrel_pro_core_device

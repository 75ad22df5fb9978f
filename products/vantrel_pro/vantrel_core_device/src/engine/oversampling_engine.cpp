/*
 * Raises blocks of audio to a higher rate, shapes them there and brings them back, fading the
 * signal out and in when the configuration changes on a running engine. For each block configure
 * runs first, because it advances the fade and fills the gains that process_channel applies;
 * process_channel then runs once per channel and both channels share those gains. A new request
 * waits in pending_ until the fade-out ends, when switch_configuration makes it active and clears
 * old signal memory. take_running_state carries a running engine over to the other sample type.
 */
#include "vantrel_core_device/engine/oversampling_engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <variant>

namespace vantrel_pro_core_device {

namespace errors = oversampling_errors;
using orlenby_oversampling::IirStageBank;

namespace {

// Accepts 1, 2, 4, 8, 16, 32 and 64. stage_count relies on the factor being a power of two.
bool supported_factor(std::uint32_t factor) {
  return factor >= 1 && factor <= 64 && std::has_single_bit(factor);
}

bool supported_order(std::uint32_t order) {
  return order == 6 || order == 8 || order == 10 || order == 12;
}

// max(1, round(0.01 x sample rate)), halves away from zero, saturating; NaN gives 1.
std::uint64_t fade_length_for(double sample_rate) {
  const double r = std::round(0.01 * sample_rate);
  // Written as a negated comparison so that NaN, for which each comparison is false, also ends up
  // here.
  if (!(r >= 1.0)) return 1;
  // Converting a double beyond the integer range is undefined behaviour, so large values are
  // capped before the cast.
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

template <class T>
void apply_fade(std::span<T> samples, std::span<const T> gains) {
  const std::size_t n = std::min(samples.size(), gains.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (gains[i] != T(1)) samples[i] *= gains[i];
  }
}

}  // namespace

// Unsupported values are replaced, not refused: factor 3 becomes 4 and order 7 becomes 8.
OversamplingConfig OversamplingConfig::validated(std::uint32_t factor, std::uint32_t order,
                                                 bool plain, bool minimum_phase) {
  return {supported_factor(factor) ? factor : 4u, supported_order(order) ? order : 8u, plain,
          minimum_phase};
}

// Each stage doubles the rate, so the count is the exponent of the factor: 8 gives 3 stages and 1
// gives none.
std::size_t OversamplingConfig::stage_count() const {
  return static_cast<std::size_t>(std::countr_zero(factor));
}

// pending_ is copied from active_, so active_ has to stay declared before pending_ in the class.
// Equal values mean that no fade is due at the start.
template <class T>
OversamplingEngine<T>::OversamplingEngine(std::size_t max_block, double sample_rate,
                                          std::uint32_t factor, std::uint32_t order, bool plain,
                                          bool minimum_phase, Kernels kernels)
    : stage_bank_(kernels),
      cascades_{orlenby_oversampling::OversamplingCascade<T>(max_block, kMaxFactor),
                orlenby_oversampling::OversamplingCascade<T>(max_block, kMaxFactor)},
      fade_gains_(max_block, T(1)),
      active_(OversamplingConfig::validated(factor, order, plain, minimum_phase)),
      pending_(active_),
      max_block_(max_block),
      fade_length_(fade_length_for(sample_rate)),
      kernels_(kernels),
      alignment_pads_(alignment_pad_table()) {}

// Frees an existing path before allocating the new one, so the two do not exist side by side.
// Without a residual path, process_channel leaves residual_output unwritten.
template <class T>
void OversamplingEngine<T>::attach_residual() {
  residual_.reset();
  residual_ = std::make_unique<ResidualPath<T>>(max_block_, kernels_);
}

// Advances the fade by n samples and writes one gain for each. With a fade length of 4 a change
// gives 1, 0.75, 0.5, 0.25, then after the switch 0, 0.25, 0.5, 0.75 and 1 from there on. The
// length check keeps the writes inside fade_gains_.
template <class T>
std::expected<void, OversamplingError> OversamplingEngine<T>::configure(std::size_t n,
                                                                        std::uint32_t factor,
                                                                        std::uint32_t order,
                                                                        bool plain,
                                                                        bool minimum_phase) {
  if (n > max_block_) return std::unexpected(errors::kBlockTooLong);

  const OversamplingConfig requested =
      OversamplingConfig::validated(factor, order, plain, minimum_phase);
  // Compared with the pending request and not the active one, so repeating the same request for
  // each block does not start the fade again.
  if (requested != pending_) {
    pending_ = requested;
    // Before the first non-empty block there is no sound to fade, so the request takes effect at
    // once.
    if (!started_) {
      active_ = pending_;
    } else if (fade_state_ == FadeState::Idle) {
      fade_state_ = FadeState::FadingOut;
      fade_remaining_ = fade_length_;
    }
    // While fading out the switch takes the latest request; while fading in
    // the request waits for the end of the fade-in.
  }

  const double length = static_cast<double>(fade_length_);
  for (std::size_t i = 0; i < n; ++i) {
    double gain = 1.0;
    if (fade_state_ == FadeState::FadingOut) {
      const std::uint64_t c = fade_remaining_;
      fade_remaining_ = c > 0 ? c - 1 : 0;
      if (c > 1) {
        // take_running_state copies the remaining count but not the length, so the count can
        // exceed the length here; the limit keeps the gain at 1 or below.
        gain = std::min(1.0, static_cast<double>(c) / length);
      } else {
        switch_configuration();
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
        if (pending_ != active_) {
          // A request made during the fade-in: fade out again from the gain reached.
          fade_state_ = FadeState::FadingOut;
          // With length 4 the fade-in just ended on 0.75, and starting from 3 makes the next gain
          // 3/4 as well, so there is no jump.
          fade_remaining_ = fade_length_ > 1 ? fade_length_ - 1 : 1;
        }
      }
    }
    fade_gains_[i] = static_cast<T>(gain);
  }
  started_ = started_ || n > 0;
  return {};
}

// Filter, delay and shaping memory was built up under the old configuration and would leak into
// the new sound, so all of it is cleared along with the switch.
template <class T>
void OversamplingEngine<T>::switch_configuration() {
  active_ = pending_;
  stage_bank_.reset_all();
  adaa_previous_ = {};
  for (auto& state : shaping_states_) state.has_previous = false;
  for (auto& history : alignment_delays_) history.fill(T(0));
  if (residual_) residual_->reset_all();
}

// A NaN or infinity kept in filter memory would spread into later blocks even after the input has
// recovered. Only memory found to be non-finite is reset.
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

// Works on the shorter of input and output; without an output the shaping still runs and the
// report is returned. The input must not overlap the output, because the direct path writes the
// output before it reads the input again. Errors return before any signal memory changes.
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

  if (!supported_factor(active_.factor)) return std::unexpected(errors::kFactor);
  if (active_.minimum_phase && !IirStageBank<T>::position(active_.order)) {
    return std::unexpected(errors::kOrder);
  }
  const std::size_t stages = active_.stage_count();
  StageList<T>& list = stage_bank_.select(active_.minimum_phase, active_.order, active_.plain,
                                          channel, stages);

  const std::span<const T> in = input.first(n);
  const std::optional<std::span<T>> out =
      output ? std::optional<std::span<T>>(output->first(n)) : std::nullopt;

  auto& cascade = cascades_[channel];
  std::ranges::copy(in, cascade.prepare(n).begin());
  cascade.upsample(list, stages);
  const std::span<T> top = cascade.current();
  // Delays the signal only when the non-minimum-phase filters are in use and at least one stage
  // runs.
  if (!active_.minimum_phase && stages >= 1) {
    apply_alignment_delay(alignment_delays_[channel], alignment_pads_, stages, top);
  }

  // At factor 1 a clip that is not plain has its delta written straight into the output, and the
  // input is added further down.
  const bool direct = stages == 0 && clip && !clip->plain;
  const bool delta_into_residual = !direct && clip && residual_output && residual_;
  std::optional<std::span<T>> delta;
  if (direct) {
    delta = out;
  } else if (delta_into_residual) {
    // The delta is collected at the raised rate, so the buffer is sized by top and not by n.
    delta = residual_->cascade(channel).prepare(top.size());
  }

  const std::size_t chunk = shaping::shaping_chunk(settings, active_.factor, n, active_.plain);
  ShapingReport report;
  if (clip) {
    report = shaping::clip_kernel<T>(top, delta, *clip, chunk, adaa_previous_[channel],
                                     shaping_states_[channel]);
  } else if (clip_delta) {
    shaping::clip_delta_kernel<T>(top, clip_delta->curves, chunk, active_.plain,
                                  adaa_previous_[channel]);
  }

  const std::span<const T> gains = std::span<const T>(fade_gains_).first(n);
  bool finite = all_finite(in);
  if (out) {
    std::span<T> o = *out;
    if (direct) {
      // A zero delta passes the input through unchanged; adding it would turn an input of -0.0
      // into +0.0.
      for (std::size_t i = 0; i < n; ++i) o[i] = o[i] != T(0) ? o[i] + in[i] : in[i];
    } else {
      cascade.downsample(list, stages);
      const std::span<T> down = cascade.current();
      std::copy_n(down.begin(), n, o.begin());
    }
    apply_fade(o, gains);
    finite = finite && all_finite(std::span<const T>(o));
  }
  if (delta_into_residual) {
    const std::span<T> r = residual_output->first(std::min(n, residual_output->size()));
    residual_->process(channel, stages, active_.plain, r);
    apply_fade(r, gains);
    finite = finite && all_finite(std::span<const T>(r));
  }
  // Runs after the block is finished, so a bad sample may still be in this block's output, but the
  // stored memory is repaired for the next one.
  if (!finite) clear_non_finite_memory(channel, list);
  return report;
}

// Values that depend on the sample type are converted one by one, while the shaping states have
// one type for both and are swapped. The source gives up its running state and should not go on
// processing as if it still had it. Residual states move only if both engines have a residual
// path.
template <class T>
template <class S>
void OversamplingEngine<T>::take_running_state(OversamplingEngine<S>& source) {
  fade_remaining_ = source.fade_remaining_;
  active_ = source.active_;
  pending_ = source.pending_;
  fade_state_ = source.fade_state_;
  started_ = source.started_;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    adaa_previous_[ch] = static_cast<T>(source.adaa_previous_[ch]);
    std::ranges::transform(source.alignment_delays_[ch], alignment_delays_[ch].begin(),
                           [](S v) { return static_cast<T>(v); });
  }
  std::swap(shaping_states_, source.shaping_states_);
  transfer_stage_states(stage_bank_, source.stage_bank_);
  if (residual_ && source.residual_) transfer_residual_states(*residual_, *source.residual_);
}

template class OversamplingEngine<float>;
template class OversamplingEngine<double>;
// Instantiating the class does not instantiate its member templates, so the two conversions
// between float and double are named here.
template void OversamplingEngine<float>::take_running_state(OversamplingEngine<double>&);
template void OversamplingEngine<double>::take_running_state(OversamplingEngine<float>&);

}  // namespace vantrel_pro_core_device

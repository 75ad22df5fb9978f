// Per-precision part of the strict ceiling: mode weights, the limiter's delay
// lines and outputs, and the side-signal delays that keep bypass, dry and
// delta aligned with the limited signal.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "vantrel_dsp/strict_ceiling/limiter.hpp"
#include "vantrel_parameters/modes.hpp"

namespace vantrel_pro_core_device::processor {

using params::StrictCeilingMode;

template <class S>
class StrictCeilingStage {
 public:
  using Side = std::array<S, 3>;  // aligned input, phase-matched dry, clip delta

  StrictCeilingStage(double sample_rate, std::uint64_t max_block_length, StrictCeilingMode mode)
      : d_(strict_ceiling::look_ahead_samples(sample_rate)),
        max_block_(max_block_length),
        hard_clip_weights_(max_block_length, S(0)),
        limiter_weights_(max_block_length, S(0)),
        ceiling_delay_(d_, S(1)),
        latency_(mode == StrictCeilingMode::Limiter
                     ? static_cast<std::uint32_t>(std::min<std::uint64_t>(d_, UINT32_MAX))
                     : 0) {
    for (int c = 0; c < 2; ++c) {
      limiter_delay_[c].assign(d_, S(0));
      limiter_output_[c].assign(max_block_length, S(0));
      for (auto& line : side_delay_[c]) line.assign(d_, S(0));
    }
  }

  std::uint32_t latency_at_construction() const noexcept { return latency_; }
  std::uint64_t look_ahead() const noexcept { return d_; }

  // Fills the mode weights of a range of n samples.
  void update_mode_ramps(strict_ceiling::StrictCeilingLimiter& limiter, std::uint64_t n, StrictCeilingMode mode,
                         std::uint64_t ramp_length) noexcept {
    n = std::min(n, max_block_);
    LinearRamp& hard = limiter.hard_clip_ramp;
    LinearRamp& lim = limiter.limiter_ramp;
    const double limiter_target = mode == StrictCeilingMode::Limiter ? 1.0 : 0.0;
    double hard_target = hard.target;
    if (mode == StrictCeilingMode::Off) hard_target = 0.0;
    if (mode == StrictCeilingMode::HardClip) hard_target = 1.0;
    if (n > 0 && !limiter.ramps_initialised) {
      hard.snap(mode == StrictCeilingMode::HardClip ? 1.0 : 0.0);
      lim.snap(limiter_target);
      limiter.ramps_initialised = true;
    }
    hard.retarget(hard_target, ramp_length);
    lim.retarget(limiter_target, ramp_length);
    limiter_still_ = fill_weights(lim, limiter_weights_.data(), n);
    hard_clip_still_ = fill_weights(hard, hard_clip_weights_.data(), n);
  }

  // Runs the look-ahead limiter over a range; `records[i].ceiling` is the
  // linear ceiling of sample i. Absent or short inputs read as 0.
  template <class Records>
  void run_limiter(strict_ceiling::StrictCeilingLimiter& limiter, std::array<std::span<const S>, 2> input,
                   std::uint64_t channel_count, std::uint64_t n, const Records& records) noexcept {
    n = std::min(n, max_block_);
    const std::uint64_t channels = std::min<std::uint64_t>(channel_count, 2);
    for (std::uint64_t i = 0; i < n; ++i) {
      S x[2] = {S(0), S(0)};
      double peak = 0.0;
      for (std::uint64_t c = 0; c < channels; ++c) {
        x[c] = i < input[c].size() ? input[c][i] : S(0);
        // peak starts at 0 and a NaN never raises it, so it is never NaN itself.
        const double a = std::fabs(static_cast<double>(x[c]));
        peak = a > peak ? a : peak;
      }
      const double ceiling = hold_ceiling(static_cast<double>(records[i].ceiling), limiter_hold_);
      const double target = ceiling < peak ? ceiling / peak : 1.0;
      const double gain = limiter.next_gain(target);

      const std::uint64_t p = limiter.delay_position();
      const S h = ceiling_delay_[p];
      ceiling_delay_[p] = static_cast<S>(ceiling);
      for (std::uint64_t c = 0; c < channels; ++c) {
        const S y = limiter_delay_[c][p];
        limiter_delay_[c][p] = x[c];
        const S out = gain == 1.0 ? y : static_cast<S>(static_cast<double>(y) * gain);
        limiter_output_[c][i] = clamp_symmetric(out, h);
      }
      limiter.advance_delay_position();
    }
  }

  // One sample of one channel: side delay, hard clip, limiter crossfade.
  std::pair<Side, S> process_sample(unsigned channel, std::uint64_t index, const Side& side, S x, S ceiling) noexcept {
    if (channel > 1 || index >= max_block_) return {side, x};
    auto& lines = side_delay_[channel];
    std::uint64_t& p = side_position_[channel];
    Side delayed;
    for (int k = 0; k < 3; ++k) {
      delayed[k] = lines[k][p];
      lines[k][p] = side[k];
    }
    if (++p == d_) p = 0;

    const S a = hard_clip_weights_[index];
    if (a != S(0)) {
      const S c = static_cast<S>(hold_ceiling(static_cast<double>(ceiling), clip_hold_));
      const S y = clamp_symmetric(x, c);
      if (same_bits(y, x) || a == S(1)) {
        x = y;
      } else {
        x = x + (y - x) * a;
      }
    }

    const S l = limiter_weights_[index];
    const S limited = limiter_output_[channel][index];
    if (l == S(0)) return {side, x};
    if (l == S(1)) return {delayed, limited};
    Side out;
    for (int k = 0; k < 3; ++k) {
      out[k] = same_bits(side[k], delayed[k]) ? side[k] : side[k] + (delayed[k] - side[k]) * l;
    }
    if (x != limited) x = x + (limited - x) * l;
    return {out, x};
  }

  // process_sample over samples 0 <= i < n of one channel, in place: side[k][i]
  // and x[i] take what it gives; `records[i].ceiling` is the ceiling of sample
  // i. While the range's mode weights hold still with no hard clip and the
  // limiter fully in or out, the side delays move whole stretches at a time.
  template <class Records>
  void process_channel(unsigned channel, std::uint64_t n, const std::array<S*, 3>& side, S* x,
                       const Records& records) noexcept {
    n = std::min(n, max_block_);
    const bool limited = limiter_still_ == S(1);
    if (channel > 1 || d_ == 0 || !(hard_clip_still_ == S(0)) || !(limited || limiter_still_ == S(0))) {
      for (std::uint64_t i = 0; i < n; ++i) {
        const auto [out, y] =
            process_sample(channel, i, {side[0][i], side[1][i], side[2][i]}, x[i], static_cast<S>(records[i].ceiling));
        for (int k = 0; k < 3; ++k) side[k][i] = out[k];
        x[i] = y;
      }
      return;
    }
    std::uint64_t& p = side_position_[channel];
    std::uint64_t position = p;
    for (int k = 0; k < 3; ++k) {
      std::vector<S>& line = side_delay_[channel][k];
      position = p;
      for (std::uint64_t i = 0; i < n;) {
        const std::uint64_t stretch = std::min(n - i, d_ - position);
        // The limiter's side of the crossfade is the delayed signal; without
        // it the signal itself, while the line takes it all the same.
        if (limited) {
          std::swap_ranges(side[k] + i, side[k] + i + stretch, line.begin() + static_cast<std::ptrdiff_t>(position));
        } else {
          std::copy_n(side[k] + i, stretch, line.begin() + static_cast<std::ptrdiff_t>(position));
        }
        i += stretch;
        position += stretch;
        if (position == d_) position = 0;
      }
    }
    p = position;
    if (limited) std::copy_n(limiter_output_[channel].begin(), n, x);
  }

  // Silences the limiter's and the side signals' delay lines and rewinds their
  // positions with the limiter's (StrictCeilingLimiter::restart). The held
  // ceilings stay. No allocation.
  void clear() noexcept {
    for (int c = 0; c < 2; ++c) {
      std::ranges::fill(limiter_delay_[c], S(0));
      std::ranges::fill(limiter_output_[c], S(0));
      for (auto& line : side_delay_[c]) std::ranges::fill(line, S(0));
    }
    std::ranges::fill(ceiling_delay_, S(1));
    side_position_ = {0, 0};
  }

  // Takes the delay lines and positions of the other precision's stage.
  template <class O>
  void copy_state_from(const StrictCeilingStage<O>& other) noexcept {
    auto copy = [](auto& to, const auto& from) {
      const std::size_t n = std::min(to.size(), from.size());
      for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<S>(from[i]);
    };
    for (int c = 0; c < 2; ++c) copy(limiter_delay_[c], other.limiter_delay_[c]);
    copy(ceiling_delay_, other.ceiling_delay_);
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 3; ++k) copy(side_delay_[c][k], other.side_delay_[c][k]);
    }
    side_position_ = other.side_position_;
    for (auto& p : side_position_) p = d_ == 0 ? 0 : p % d_;
    limiter_hold_ = other.limiter_hold_;
    clip_hold_ = other.clip_hold_;
  }

  std::span<const S> hard_clip_weights() const noexcept { return hard_clip_weights_; }
  std::span<const S> limiter_weights() const noexcept { return limiter_weights_; }
  std::span<const S> limiter_output(unsigned channel) const noexcept { return limiter_output_[channel & 1]; }

 private:
  template <class O>
  friend class StrictCeilingStage;

  static bool same_bits(S a, S b) noexcept {
    if constexpr (sizeof(S) == 4) {
      return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    } else {
      return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }
  }

  // The ramp's value at each of n samples; the one value when it holds still
  // over them, NaN when it moves.
  static S fill_weights(LinearRamp& ramp, S* weights, std::uint64_t n) noexcept {
    if (ramp.idle()) {
      const S still = static_cast<S>(ramp.current);
      std::fill_n(weights, n, still);
      return still;
    }
    for (std::uint64_t i = 0; i < n; ++i) weights[i] = static_cast<S>(ramp.advance());
    return std::numeric_limits<S>::quiet_NaN();
  }
  // clamp(v, -h, +h) that lets a NaN sample through.
  static S clamp_symmetric(S v, S h) noexcept {
    const S upper = v > h ? h : v;
    return v < -h ? -h : upper;
  }

  // A ceiling that is not a finite non-negative number keeps the last valid one.
  static double hold_ceiling(double ceiling, double& hold) noexcept {
    if (std::isfinite(ceiling) && ceiling >= 0.0) {
      hold = ceiling;
      return ceiling;
    }
    return hold;
  }

  std::uint64_t d_;
  std::uint64_t max_block_;
  std::vector<S> hard_clip_weights_;
  std::vector<S> limiter_weights_;
  std::array<std::vector<S>, 2> limiter_delay_;
  std::vector<S> ceiling_delay_;
  std::array<std::vector<S>, 2> limiter_output_;
  std::array<std::array<std::vector<S>, 3>, 2> side_delay_;
  std::uint32_t latency_;
  std::array<std::uint64_t, 2> side_position_{0, 0};
  double limiter_hold_ = 1.0;
  double clip_hold_ = 1.0;
  // The mode weights of the last range filled when they held still there, else NaN.
  S limiter_still_ = std::numeric_limits<S>::quiet_NaN();
  S hard_clip_still_ = std::numeric_limits<S>::quiet_NaN();
};

}  // namespace vantrel_pro_core_device::processor

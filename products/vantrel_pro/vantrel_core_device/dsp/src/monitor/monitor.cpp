/*
 * Turns the requested monitor mode into per-sample weights for bypass and delta and a
 * loudness-matching gain. Each update() settles the effective mode, points three ramps at their
 * targets and writes the given range of the weight buffers. When no ramp is moving, entries that
 * already hold the right values are not written again.
 */
#include "vantrel_dsp/monitor/monitor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vantrel_pro_core_device::processor {

namespace {

// n values of the ramp as it advances; one fill while it rests.
void fill_ramp(LinearRamp& ramp, double* out, std::uint64_t n) noexcept {
  if (ramp.idle()) {
    std::fill_n(out, n, ramp.current);
  } else {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = ramp.advance();
  }
}

}  // namespace

MonitorStage::MonitorStage(double sample_rate, std::uint64_t max_block_length, std::uint64_t ramp_length)
    : bypass_weights_(max_block_length, 0.0),
      delta_weights_(max_block_length, 0.0),
      match_gains_(max_block_length, 1.0),
      loudness_match_(sample_rate, max_block_length),
      ramp_length_(ramp_length) {
  match_gain_ramp_.snap(1.0);
  const double warmup = std::round(0.02 * sample_rate);
  // 0.02 s of samples, 960 at 48000 Hz; a NaN or non-positive product gives no warm-up.
  delta_warmup_length_ = warmup > 0.0 ? (warmup < 1.8e19 ? static_cast<std::uint64_t>(warmup) : UINT64_MAX) : 0;
}

void MonitorStage::update(std::uint64_t offset, std::uint64_t n, bool takes_mode) noexcept {
  // Clamping the offset first keeps the subtraction below from wrapping, so a range past the
  // buffers shrinks, if need be to nothing.
  offset = std::min<std::uint64_t>(offset, bypass_weights_.size());
  n = std::min<std::uint64_t>(n, bypass_weights_.size() - offset);
  // A Delta request waits for the warm-up while the old mode stays in force.
  if (takes_mode && !(requested_mode == MonitorMode::Delta && delta_warmup_remaining > 0)) {
    if (requested_mode == MonitorMode::Bypass && effective_mode_ != MonitorMode::Bypass) {
      // The match is frozen on entering bypass, so the level does not drift while it is heard. No
      // measured gain counts as 0 dB, a factor of 1.
      latched_match_db_ = loudness_match_.gain_db();
      latched_match_gain_ = std::pow(10.0, (latched_match_db_ ? *latched_match_db_ : 0.0) / 20.0);
    }
    effective_mode_ = requested_mode;
  }
  // Counted down after the mode decision: with 960 left and blocks of 480, the third update is the
  // first that can take Delta.
  if (delta_warmup_armed) delta_warmup_remaining -= std::min(delta_warmup_remaining, n);

  bypass_ramp_.retarget(effective_mode_ == MonitorMode::Bypass ? 1.0 : 0.0, ramp_length_);
  delta_ramp_.retarget(effective_mode_ == MonitorMode::Delta ? 1.0 : 0.0, ramp_length_);
  // Outside bypass the gain keeps its last target, so the level does not shift while bypass fades
  // out.
  if (effective_mode_ == MonitorMode::Bypass) {
    match_gain_ramp_.retarget(latched_match_db_ && !match_disabled ? latched_match_gain_ : 1.0, ramp_length_);
  }
  if (bypass_ramp_.idle() && delta_ramp_.idle() && match_gain_ramp_.idle()) {
    fill_resting(offset, n);
    return;
  }
  // The ramps overwrite entries that held resting values, so the next rest must fill them anew.
  resting_ = false;
  fill_ramp(bypass_ramp_, bypass_weights_.data() + offset, n);
  fill_ramp(delta_ramp_, delta_weights_.data() + offset, n);
  fill_ramp(match_gain_ramp_, match_gains_.data() + offset, n);
}

void MonitorStage::fill_resting(std::uint64_t offset, std::uint64_t n) noexcept {
  const std::array<double, 3> values{bypass_ramp_.current, delta_ramp_.current, match_gain_ramp_.current};
  // Comparing bits makes a NaN equal to itself, so it would not force a refill on every call.
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  if (!resting_ || !same(values[0], resting_values_[0]) || !same(values[1], resting_values_[1]) ||
      !same(values[2], resting_values_[2])) {
    resting_ = true;
    resting_values_ = values;
    resting_until_ = 0;
  }
  // Entries [0, resting_until_) hold the resting values already.
  std::uint64_t from = offset;
  const std::uint64_t end = offset + n;
  // With 512 entries filled, a request for 256 to 768 writes only 512 to 768. A range starting
  // beyond the filled part is written whole but not recorded, as the gap before it may hold old
  // values.
  if (offset <= resting_until_) {
    from = std::max(offset, resting_until_);
    resting_until_ = std::max(resting_until_, end);
  }
  if (from >= end) return;
  std::fill(bypass_weights_.begin() + static_cast<std::ptrdiff_t>(from),
            bypass_weights_.begin() + static_cast<std::ptrdiff_t>(end), values[0]);
  std::fill(delta_weights_.begin() + static_cast<std::ptrdiff_t>(from),
            delta_weights_.begin() + static_cast<std::ptrdiff_t>(end), values[1]);
  std::fill(match_gains_.begin() + static_cast<std::ptrdiff_t>(from),
            match_gains_.begin() + static_cast<std::ptrdiff_t>(end), values[2]);
}

std::optional<double> MonitorStage::published_match_db() const noexcept {
  // In bypass this is the frozen match, not the figure still being measured.
  return effective_mode_ == MonitorMode::Bypass ? latched_match_db_ : loudness_match_.gain_db();
}

void MonitorStage::force_off() noexcept {
  // The request is cleared too, or the next update() could return to the old mode.
  requested_mode = MonitorMode::Off;
  effective_mode_ = MonitorMode::Off;
  bypass_ramp_.snap(0.0);
  delta_ramp_.snap(0.0);
}

// Ends all fades at their targets. The warm-up countdown stops, but its remaining count is kept.
void MonitorStage::settle() noexcept {
  bypass_ramp_.snap(bypass_ramp_.target);
  delta_ramp_.snap(delta_ramp_.target);
  match_gain_ramp_.snap(match_gain_ramp_.target);
  delta_warmup_armed = false;
}

}  // namespace vantrel_pro_core_device::processor

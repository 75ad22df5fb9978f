#include "vantrel_dsp/monitor/monitor.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel_pro_core_device::processor {

MonitorStage::MonitorStage(double sample_rate, std::uint64_t max_block_length, std::uint64_t ramp_length)
    : bypass_weights_(max_block_length, 0.0),
      delta_weights_(max_block_length, 0.0),
      match_gains_(max_block_length, 1.0),
      loudness_match_(sample_rate, max_block_length),
      ramp_length_(ramp_length) {
  match_gain_ramp_.snap(1.0);
  const double warmup = std::round(0.02 * sample_rate);
  delta_warmup_length_ = warmup > 0.0 ? (warmup < 1.8e19 ? static_cast<std::uint64_t>(warmup) : UINT64_MAX) : 0;
}

void MonitorStage::update(std::uint64_t n) noexcept {
  n = std::min<std::uint64_t>(n, bypass_weights_.size());
  if (!(requested_mode == MonitorMode::Delta && delta_warmup_remaining > 0)) {
    if (requested_mode == MonitorMode::Bypass && effective_mode_ != MonitorMode::Bypass) {
      latched_match_db_ = loudness_match_.gain_db();
    }
    effective_mode_ = requested_mode;
  }
  if (delta_warmup_armed) delta_warmup_remaining -= std::min(delta_warmup_remaining, n);

  bypass_ramp_.retarget(effective_mode_ == MonitorMode::Bypass ? 1.0 : 0.0, ramp_length_);
  delta_ramp_.retarget(effective_mode_ == MonitorMode::Delta ? 1.0 : 0.0, ramp_length_);
  if (effective_mode_ == MonitorMode::Bypass) {
    const double e = latched_match_db_ && !match_disabled ? *latched_match_db_ : 0.0;
    match_gain_ramp_.retarget(std::pow(10.0, e / 20.0), ramp_length_);
  }
  for (std::uint64_t i = 0; i < n; ++i) bypass_weights_[i] = bypass_ramp_.advance();
  for (std::uint64_t i = 0; i < n; ++i) delta_weights_[i] = delta_ramp_.advance();
  for (std::uint64_t i = 0; i < n; ++i) match_gains_[i] = match_gain_ramp_.advance();
}

std::optional<double> MonitorStage::published_match_db() const noexcept {
  return effective_mode_ == MonitorMode::Bypass ? latched_match_db_ : loudness_match_.gain_db();
}

void MonitorStage::force_off() noexcept {
  requested_mode = MonitorMode::Off;
  effective_mode_ = MonitorMode::Off;
  bypass_ramp_.snap(0.0);
  delta_ramp_.snap(0.0);
}

void MonitorStage::settle() noexcept {
  bypass_ramp_.snap(bypass_ramp_.target);
  delta_ramp_.snap(delta_ramp_.target);
  match_gain_ramp_.snap(match_gain_ramp_.target);
  delta_warmup_armed = false;
}

}  // namespace vantrel_pro_core_device::processor

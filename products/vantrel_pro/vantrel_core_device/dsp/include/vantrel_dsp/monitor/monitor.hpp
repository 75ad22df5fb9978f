// Monitoring modes: per-sample bypass and delta weights and the loudness-match
// gain that lets the aligned input be heard at the output's loudness.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orlenby_loudness_match/loudness_match.hpp"
#include "vantrel_dsp/smoothing/linear_ramp.hpp"
#include "vantrel_parameters/modes.hpp"

namespace vantrel_pro_core_device::processor {

using params::MonitorMode;

class MonitorStage {
 public:
  MonitorStage(double sample_rate, std::uint64_t max_block_length, std::uint64_t ramp_length);

  // Fills the three curves for a range of n samples.
  void update(std::uint64_t n) noexcept { update(0, n, true); }
  // Fills entries [offset, offset + n) of the three curves: the part of a
  // range that the events of its block cut. The requested mode is taken
  // only where `takes_mode` says a stretch of the block starts there (a
  // delta warm-up that ended meanwhile hands over at that sample).
  void update(std::uint64_t offset, std::uint64_t n, bool takes_mode) noexcept;

  std::span<const double> bypass_weights() const noexcept { return bypass_weights_; }
  std::span<const double> delta_weights() const noexcept { return delta_weights_; }
  std::span<const double> match_gains() const noexcept { return match_gains_; }

  orlenby_loudness_match::LoudnessMatch& loudness_match() noexcept { return loudness_match_; }
  const orlenby_loudness_match::LoudnessMatch& loudness_match() const noexcept { return loudness_match_; }

  // The value published as the monitor's loudness match: the latch while in
  // bypass, otherwise the live gain.
  std::optional<double> published_match_db() const noexcept;

  // Settings the block processor writes before a block's ranges.
  bool match_disabled = false;
  MonitorMode requested_mode = MonitorMode::Off;
  bool delta_warmup_armed = false;
  std::uint64_t delta_warmup_remaining = 0;

  MonitorMode effective_mode() const noexcept { return effective_mode_; }
  std::uint64_t delta_warmup_length() const noexcept { return delta_warmup_length_; }
  std::optional<double> latched_match_db() const noexcept { return latched_match_db_; }
  const LinearRamp& delta_ramp() const noexcept { return delta_ramp_; }

  // Offline rendering: no monitoring, no fade.
  void force_off() noexcept;

  // The host's reset: the monitoring fades land on their targets and the
  // delta path warms up again from silence. The loudness match keeps its
  // measurement.
  void settle() noexcept;

 private:
  // The three curves over [offset, offset + n) while every ramp rests.
  void fill_resting(std::uint64_t offset, std::uint64_t n) noexcept;

  std::optional<double> latched_match_db_;
  double latched_match_gain_ = 1.0;  // the latch as an amplitude, taken with it
  std::vector<double> bypass_weights_;
  std::vector<double> delta_weights_;
  std::vector<double> match_gains_;
  orlenby_loudness_match::LoudnessMatch loudness_match_;
  LinearRamp bypass_ramp_;
  LinearRamp delta_ramp_;
  LinearRamp match_gain_ramp_;
  std::uint64_t ramp_length_;
  std::uint64_t delta_warmup_length_;
  MonitorMode effective_mode_ = MonitorMode::Off;
  // While every ramp rests, entries [0, resting_until_) of the three curves
  // hold resting_values_, so a range writes only what lies beyond.
  bool resting_ = false;
  std::array<double, 3> resting_values_{};
  std::uint64_t resting_until_ = 0;
};

}  // namespace vantrel_pro_core_device::processor

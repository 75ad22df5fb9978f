// Compares the K-weighted energy of a processed signal (A) with that of its
// reference (B) over the last two seconds of audible reference, so monitoring
// can play the reference at the processed signal's loudness.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "orlenby_k_weighting/k_weighting.hpp"

namespace orlenby_loudness_match {

inline constexpr std::string_view kLogTarget = "orlenby_loudness_match";

class LoudnessMatch {
 public:
  static constexpr std::size_t kHistoryLength = 20;  // 100 ms blocks
  static constexpr double kGate = 1e-6;              // mean square per channel and sample
  static constexpr double kMaxGainDb = 24.0;

  LoudnessMatch(double sample_rate, std::uint64_t max_block_length);

  // One sample of one channel (0 or 1) at `index` of the current range:
  // a is the processed signal, b the reference.
  void push_sample(std::uint64_t channel, std::uint64_t index, double a, double b) noexcept;
  // Folds the range's n per-index energies into 100 ms blocks.
  void end_block(std::uint64_t n) noexcept;
  // Loudness of A relative to B in dB, within +-24; empty until 20 gated blocks exist.
  std::optional<double> gain_db() const noexcept;

  std::uint64_t block_length() const noexcept { return block_length_; }

 private:
  struct Entry {
    double energy_a = 0.0;
    double energy_b = 0.0;
  };

  std::vector<double> energy_a_;
  std::vector<double> energy_b_;
  std::array<orlenby_k_weighting::KWeighting, 4> filters_;  // A0, A1, B0, B1
  double block_energy_a_ = 0.0;
  double block_energy_b_ = 0.0;
  std::uint64_t block_fill_ = 0;
  std::uint64_t block_length_;
  std::array<Entry, kHistoryLength> history_{};
  std::uint64_t history_write_ = 0;
  std::uint64_t history_fill_ = 0;
  std::uint32_t channel_count_ = 0;
  std::uint8_t channel_mask_ = 0;
};

}  // namespace orlenby_loudness_match

// Compares the K-weighted energy of a processed signal (A) with that of its
// reference (B) over the last two seconds of audible reference, so monitoring
// can play the reference at the processed signal's loudness.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orlenby_k_weighting/k_weighting.hpp"

namespace orlenby_loudness_match {

inline constexpr std::string_view kLogTarget = "orlenby_loudness_match";

struct StereoKernels;

class LoudnessMatch {
 public:
  // The vector width push_stereo runs the four filters in.
  enum class Kernels {
    Simd,     // the widest the processor runs: one 256-bit quad where it has AVX, else two 128-bit pairs
    Simd128,  // two 128-bit pairs
  };
  static constexpr std::size_t kHistoryLength = 20;  // 100 ms blocks
  static constexpr double kGate = 1e-6;              // mean square per channel and sample
  static constexpr double kMaxGainDb = 24.0;

  LoudnessMatch(double sample_rate, std::uint64_t max_block_length, Kernels kernels = Kernels::Simd);
  // Whether this processor runs Kernels::Simd as one 256-bit quad.
  static bool runs_quad() noexcept;

  // One sample of one channel (0 or 1) at `index` of the current range:
  // a is the processed signal, b the reference.
  void push_sample(std::uint64_t channel, std::uint64_t index, double a, double b) noexcept;
  // Both channels of a range at once, as push_sample for channel 0 at every
  // index below n and then for channel 1 would: a0 and a1 are the processed
  // channels, b0 and b1 the references. T is float or double.
  template <class T>
  void push_stereo(const T* a0, const T* a1, const T* b0, const T* b1, std::uint64_t n) noexcept;
  // Folds the range's n per-index energies into 100 ms blocks.
  void end_block(std::uint64_t n) noexcept;
  // Loudness of A relative to B in dB, within +-24; empty until 20 gated
  // blocks exist. Taken as each gated block enters the history.
  std::optional<double> gain_db() const noexcept { return gain_db_; }

  std::uint64_t block_length() const noexcept { return block_length_; }
  // The energies pushed at each index of the current range (both channels
  // summed), not yet folded by end_block.
  std::span<const double> range_energy_a() const noexcept { return energy_a_; }
  std::span<const double> range_energy_b() const noexcept { return energy_b_; }

 private:
  struct Entry {
    double energy_a = 0.0;
    double energy_b = 0.0;
  };

  // gain_db() from the history as it stands.
  std::optional<double> measured_gain_db() const noexcept;

  std::vector<double> energy_a_;
  std::vector<double> energy_b_;
  orlenby_k_weighting::KWeightingQuad filters_;  // lanes A0, A1, B0, B1
  const StereoKernels* kernels_;
  double block_energy_a_ = 0.0;
  double block_energy_b_ = 0.0;
  std::uint64_t block_fill_ = 0;
  std::uint64_t block_length_;
  std::array<Entry, kHistoryLength> history_{};
  std::uint64_t history_write_ = 0;
  std::uint64_t history_fill_ = 0;
  std::optional<double> gain_db_;
  std::uint32_t channel_count_ = 0;
  std::uint8_t channel_mask_ = 0;
};

}  // namespace orlenby_loudness_match

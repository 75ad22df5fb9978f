// Compares the K-weighted energy of a processed signal (A) with that of its
// reference (B) over the last two seconds of audible reference, so monitoring
// can play the reference at the processed signal's loudness.
#pragma once

#include <array>
#include <cmath>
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
  // Both channels of a range at once, as push_sample for channel 0 at every
  // index below n and then for channel 1 would: a0 and a1 are the processed
  // channels, b0 and b1 the references.
  template <class T>
  void push_stereo(const T* a0, const T* a1, const T* b0, const T* b1, std::uint64_t n) noexcept;
  // Folds the range's n per-index energies into 100 ms blocks.
  void end_block(std::uint64_t n) noexcept;
  // Loudness of A relative to B in dB, within +-24; empty until 20 gated
  // blocks exist. Taken as each gated block enters the history.
  std::optional<double> gain_db() const noexcept { return gain_db_; }

  std::uint64_t block_length() const noexcept { return block_length_; }

 private:
  struct Entry {
    double energy_a = 0.0;
    double energy_b = 0.0;
  };

  // Ranges shorter than this go through the filters one at a time: packing
  // them into pairs and back costs more than the pairs save on a few samples.
  static constexpr std::uint64_t kPairedMinimum = 16;

  // Sample i of both channels through the four filters one by one, as
  // push_stereo's pairs would take it.
  void push_both(std::uint64_t i, double a0, double a1, double b0, double b1) noexcept;
  // Channel 0's energy first at each index, as the channels one after the other add it.
  void add_energies(std::uint64_t i, double ka0, double ka1, double kb0, double kb1) noexcept {
    energy_a_[i] += ka0 * ka0;
    energy_a_[i] += ka1 * ka1;
    energy_b_[i] += kb0 * kb0;
    energy_b_[i] += kb1 * kb1;
  }

  // gain_db() from the history as it stands.
  std::optional<double> measured_gain_db() const noexcept;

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
  std::optional<double> gain_db_;
  std::uint32_t channel_count_ = 0;
  std::uint8_t channel_mask_ = 0;
};

// Both lanes finite (neither infinite nor NaN).
inline bool both_finite(orlenby_k_weighting::DoublePair y) noexcept {
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), y.v);
  return _mm_movemask_pd(_mm_cmple_pd(magnitude, _mm_set1_pd(1.7976931348623157e308))) == 3;
}

template <class T>
void LoudnessMatch::push_stereo(const T* a0, const T* a1, const T* b0, const T* b1, std::uint64_t n) noexcept {
  using orlenby_k_weighting::DoublePair;
  const std::uint64_t count = n < energy_a_.size() ? n : energy_a_.size();
  if (count < kPairedMinimum) {
    // Too short to repay moving four filters into pairs and back: one filter at a time, the same bits.
    for (std::uint64_t i = 0; i < count; ++i) {
      push_both(i, static_cast<double>(a0[i]), static_cast<double>(a1[i]), static_cast<double>(b0[i]),
                static_cast<double>(b1[i]));
    }
    if (count > 0) channel_mask_ = static_cast<std::uint8_t>(channel_mask_ | 3u);
    return;
  }
  std::uint64_t i = 0;
  while (i < count) {
    // A and B of both channels as two pairs, held in registers while every
    // value is finite; the pairs never leave this loop.
    orlenby_k_weighting::KWeightingPair a(filters_[0], filters_[1]);
    orlenby_k_weighting::KWeightingPair b(filters_[2], filters_[3]);
    DoublePair ka(0.0), kb(0.0);
    for (; i < count; ++i) {
      ka = a.process({static_cast<double>(a0[i]), static_cast<double>(a1[i])});
      kb = b.process({static_cast<double>(b0[i]), static_cast<double>(b1[i])});
      if (!both_finite(ka) || !both_finite(kb)) break;
      add_energies(i, ka.lane0(), ka.lane1(), kb.lane0(), kb.lane1());
    }
    a.store(filters_[0], filters_[1]);
    b.store(filters_[2], filters_[3]);
    if (i == count) break;
    // A value that left its filter non-finite clears that filter and adds no energy, as push_sample does.
    const double values[4] = {ka.lane0(), ka.lane1(), kb.lane0(), kb.lane1()};
    double energies[4];
    for (std::size_t k = 0; k < 4; ++k) {
      energies[k] = values[k];
      if (!std::isfinite(values[k])) {
        filters_[k].clear();  // A0, A1, B0, B1: the order of filters_
        energies[k] = 0.0;
      }
    }
    add_energies(i, energies[0], energies[1], energies[2], energies[3]);
    ++i;
  }
  if (count > 0) channel_mask_ = static_cast<std::uint8_t>(channel_mask_ | 3u);
}

}  // namespace orlenby_loudness_match

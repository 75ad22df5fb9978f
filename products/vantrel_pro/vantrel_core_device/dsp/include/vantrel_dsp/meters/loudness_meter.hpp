// Momentary, short-term and gated integrated loudness of a mono or stereo signal.
//
// The readings change once per 10 ms slice, so they are computed there and
// held: a slice's close sums the 40 newest slices and the 300 (as 15 group
// sums of 20, only the written slice's group summed again), and every 10th
// closes a gating block into a Fenwick tree over the loudness bins, where the
// gate's count and energy are one query of log2(bins) steps. No call pays
// for more than the slices it closes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "orlenby_k_weighting/k_weighting.hpp"
#include "vantrel_dsp/meters/loudness_value.hpp"

namespace vantrel_pro_core_device::loudness {

class LoudnessMeter {
 public:
  static constexpr std::uint64_t kHistorySlices = 300;  // 3 s of 10 ms slices
  static constexpr std::uint64_t kMomentarySlices = 40;
  static constexpr std::uint64_t kGatingSlices = 40;
  static constexpr std::size_t kBins = 8000;  // 0.01 LU from -70 LUFS

  explicit LoudnessMeter(double sample_rate);

  // Measures min(buffer lengths) samples of `channel_count` (1 or 2) channels.
  template <class T>
  void process(std::array<std::span<const T>, 2> channels, std::uint64_t channel_count,
               bool measure_integrated) noexcept;

  void accumulate_integrated(double energy) noexcept;
  LoudnessValue integrated_loudness() const noexcept;

  LoudnessValue integrated() const noexcept { return integrated_; }
  LoudnessValue momentary() const noexcept { return momentary_; }
  LoudnessValue short_term() const noexcept { return short_term_; }
  std::uint64_t slice_length() const noexcept { return slice_length_; }
  std::uint64_t blocks_measured() const noexcept { return blocks_measured_; }

  // Clears the gated measurement: gating chain, histogram, integrated value.
  void reset_integrated() noexcept;
  // Restarts the 400 ms gating chain only.
  void reset_gating() noexcept;
  // Restarts momentary and short-term (and the gating chain); keeps the histogram.
  void reset_windows() noexcept;
  // Everything, as for a new meter.
  void reset_all() noexcept;

 private:
  // Blocks shorter than this run the two filters one at a time: packing them
  // into a pair and back costs more than the pair saves on a few samples.
  static constexpr std::size_t kPairedMinimum = 16;

  struct Slice {
    double energy = 0.0;
    bool audible = false;
  };
  struct Bin {
    std::uint64_t count = 0;
    double energy_sum = 0.0;
  };
  // Slices of the short-term window summed together; the ring holds whole groups.
  static constexpr std::uint64_t kGroupSlices = 20;
  static constexpr std::uint64_t kGroups = kHistorySlices / kGroupSlices;
  static_assert(kGroups * kGroupSlices == kHistorySlices);
  struct Group {
    double energy = 0.0;
    std::uint64_t audible = 0;  // audible slices
  };

  // The gating blocks by loudness bin, as a Fenwick tree over the bins in
  // descending order: node i (1-based) holds the bins from kBins - i up to
  // kBins - i + lowbit(i) - 1, so the bins from a threshold up are a prefix.
  class GateHistogram {
   public:
    GateHistogram() : tree_(kBins) {}
    void add(std::size_t bin, double energy) noexcept;
    // Count and energy of the bins from `first` up.
    Bin from(std::size_t first) const noexcept;
    void clear() noexcept { std::fill(tree_.begin(), tree_.end(), Bin{}); }

   private:
    std::vector<Bin> tree_;
  };

  // The closed slice's readings: the momentary and short-term windows.
  void close_slice(Slice slice) noexcept;
  LoudnessValue window_loudness(double sum, bool audible, std::uint64_t slices) const noexcept;
  void push_sample(double x0, double x1, bool two, bool measure_integrated) noexcept;
  // The measurement of one sample whose filtered values are k0 and k1 (k1
  // only with `two`); false, having measured nothing, when a value is not
  // finite: the caller then restarts the filters and the windows.
  bool measure_filtered(double x0, double x1, double k0, double k1, bool two, bool measure_integrated) noexcept;
  void reset_after_non_finite() noexcept;

  LoudnessValue integrated_{};
  double slice_energy_ = 0.0;
  std::uint64_t slice_fill_ = 0;
  std::uint64_t history_write_ = 0;
  std::uint64_t history_filled_ = 0;
  std::array<Slice, kHistorySlices> history_{};
  bool slice_audible_ = false;
  std::array<Group, kGroups> groups_{};
  LoudnessValue momentary_{};
  LoudnessValue short_term_{};
  GateHistogram histogram_;
  std::uint64_t blocks_measured_ = 0;
  std::array<orlenby_k_weighting::KWeighting, 2> filters_;  // per channel
  std::uint64_t channel_count_ = 0;
  std::uint64_t slice_length_;
  std::array<double, kGatingSlices> gating_{};
  double current_energy_ = 0.0;
  std::uint64_t current_fill_ = 0;
  std::uint64_t gating_write_ = 0;
  std::uint64_t slices_completed_ = 0;
};

// In the header: it runs once a sample in process().
inline bool LoudnessMeter::measure_filtered(double x0, double x1, double k0, double k1, bool two,
                                            bool measure_integrated) noexcept {
  double w = k0 * k0;
  if (two) w += k1 * k1;
  const bool audible = x0 != 0.0 || (two && x1 != 0.0);
  // A non-finite sample (or a filter driven out of range) restarts the short windows.
  if (!std::isfinite(x0) || (two && !std::isfinite(x1)) || !std::isfinite(w)) return false;
  slice_energy_ += w;
  slice_audible_ = slice_audible_ || audible;
  if (++slice_fill_ == slice_length_) {
    close_slice(Slice{slice_energy_, slice_audible_});
    slice_energy_ = 0.0;
    slice_fill_ = 0;
    slice_audible_ = false;
  }
  if (measure_integrated) accumulate_integrated(w);
  return true;
}

template <class T>
void LoudnessMeter::process(std::array<std::span<const T>, 2> channels, std::uint64_t channel_count,
                            bool measure_integrated) noexcept {
  const std::uint64_t c = channel_count > 2 ? 2 : channel_count;
  if (c != channel_count_) {
    reset_all();
    channel_count_ = c;
  }
  if (c == 0) return;
  std::size_t n = channels[0].size();
  if (c == 2 && channels[1].size() < n) n = channels[1].size();
  if (c == 1 || n < kPairedMinimum) {
    // One channel, or too few samples to repay moving both filters into a
    // pair and back: each filter on its own, with the same bits.
    const bool two = c == 2;
    for (std::size_t i = 0; i < n; ++i) {
      push_sample(static_cast<double>(channels[0][i]), two ? static_cast<double>(channels[1][i]) : 0.0, two,
                  measure_integrated);
    }
    return;
  }
  // Both channels' filters run as one pair, held in registers over the block.
  orlenby_k_weighting::KWeightingPair pair(filters_[0], filters_[1]);
  for (std::size_t i = 0; i < n; ++i) {
    const double x0 = static_cast<double>(channels[0][i]);
    const double x1 = static_cast<double>(channels[1][i]);
    const orlenby_k_weighting::DoublePair k = pair.process({x0, x1});
    if (!measure_filtered(x0, x1, k.lane0(), k.lane1(), true, measure_integrated)) {
      pair.clear();
      reset_windows();
    }
  }
  pair.store(filters_[0], filters_[1]);
}

}  // namespace vantrel_pro_core_device::loudness

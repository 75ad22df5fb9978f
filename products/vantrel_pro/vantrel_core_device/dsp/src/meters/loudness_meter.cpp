/*
 * Measures K-weighted loudness over a momentary window, a short-term window and the whole gated
 * programme. Filtered energy is gathered in slices of about 10 ms; a ring of slices feeds the two
 * windows, while a second ring forms overlapping gating blocks whose energies go into a histogram.
 * The integrated value is worked out from that histogram, so its cost does not grow with programme
 * length.
 */
#include "vantrel_dsp/meters/loudness_meter.hpp"

#include <algorithm>

namespace vantrel_pro_core_device::loudness {

// A binary indexed tree with the bins reversed, so that a prefix sum covers a bin and all louder
// ones. Adding the lowest set bit walks to the next node covering the entry, as in 6, 8, 16. The
// bin must be below kBins, because index 0 would never advance.
void LoudnessMeter::GateHistogram::add(std::size_t bin, double energy) noexcept {
  for (std::size_t i = kBins - bin; i <= kBins; i += i & (~i + 1)) {
    tree_[i - 1].count += 1;
    tree_[i - 1].energy_sum += energy;
  }
}

// Sums bins first to kBins - 1 by stripping the lowest set bit each time: index 7 visits 7, 6 and
// 4.
LoudnessMeter::Bin LoudnessMeter::GateHistogram::from(std::size_t first) const noexcept {
  Bin sum;
  for (std::size_t i = kBins - first; i > 0; i -= i & (~i + 1)) {
    sum.count += tree_[i - 1].count;
    sum.energy_sum += tree_[i - 1].energy_sum;
  }
  return sum;
}

LoudnessMeter::LoudnessMeter(double sample_rate) {
  filters_.fill(orlenby_k_weighting::KWeighting::design(sample_rate));
  const double slice = std::round(sample_rate / 100.0);
  // 44100 Hz gives 441 samples. A tiny or NaN rate falls back to 1, and the upper bound keeps the
  // cast within 64 bits.
  slice_length_ = slice >= 1.0 ? (slice < 1.8e19 ? static_cast<std::uint64_t>(slice) : UINT64_MAX) : 1;
}

void LoudnessMeter::push_sample(double x0, double x1, bool two, bool measure_integrated) noexcept {
  const double k0 = filters_[0].process(x0);
  const double k1 = two ? filters_[1].process(x1) : 0.0;
  if (!measure_filtered(x0, x1, k0, k1, two, measure_integrated)) reset_after_non_finite();
}

void LoudnessMeter::accumulate_integrated(double energy) noexcept {
  current_energy_ += energy;
  if (++current_fill_ < slice_length_) return;
  gating_[gating_write_] = current_energy_;
  gating_write_ = (gating_write_ + 1) % kGatingSlices;
  current_energy_ = 0.0;
  current_fill_ = 0;
  ++slices_completed_;
  // Once the ring is full, a block is taken every tenth slice, about every 100 ms, so successive
  // blocks overlap when kGatingSlices exceeds 10.
  if (slices_completed_ < kGatingSlices || slices_completed_ % 10 != 0) return;

  double sum = 0.0;
  for (const double e : gating_) sum += e;
  const double mean = sum / (static_cast<double>(kGatingSlices) * static_cast<double>(slice_length_));
  // Counted before the gate, so that integrated_loudness() can tell "nothing measured yet" from
  // "everything was below -70".
  ++blocks_measured_;
  const double level = 10.0 * std::log10(mean) - 0.691;
  if (level > -70.0) {
    // Bins are 0.01 wide from -70 up: a level of -22.995 falls in bin 4700. Louder levels than the
    // table covers share the last bin.
    double bin = std::floor((level + 70.0) / 0.01);
    if (!(bin < static_cast<double>(kBins - 1))) bin = static_cast<double>(kBins - 1);
    histogram_.add(static_cast<std::size_t>(bin), mean);
  }
  integrated_ = integrated_loudness();
}

LoudnessValue LoudnessMeter::integrated_loudness() const noexcept {
  if (blocks_measured_ == 0) return {LoudnessValue::kUnmeasured, 0.0f};
  const Bin all = histogram_.from(0);
  const std::uint64_t n = all.count;
  const double e = all.energy_sum;
  if (n == 0) return {LoudnessValue::kNoGatedAudio, 0.0f};
  // The relative gate lies 10 below the mean of the blocks that passed -70. Subtracting a half
  // before ceil picks the first bin whose centre reaches the gate: a mean of -20 gives a gate of
  // -30, then 3999.5, then bin 4000.
  double start = std::ceil((10.0 * std::log10(e / static_cast<double>(n)) - 0.691 - 10.0 + 70.0) / 0.01 - 0.5);
  // A mean under -60 would put the gate below the first bin, so all stored blocks count.
  if (!(start >= 0.0)) start = 0.0;
  if (start > static_cast<double>(kBins - 1)) start = static_cast<double>(kBins - 1);
  const Bin gated = histogram_.from(static_cast<std::size_t>(start));
  const std::uint64_t gated_n = gated.count;
  const double gated_e = gated.energy_sum;
  const double value = 10.0 * std::log10(gated_e / static_cast<double>(std::max<std::uint64_t>(gated_n, 1))) - 0.691;
  return {LoudnessValue::kLufs, static_cast<float>(value)};
}

void LoudnessMeter::close_slice(Slice slice) noexcept {
  const std::uint64_t written = history_write_;
  history_[written] = slice;
  history_write_ = (written + 1) % kHistorySlices;
  history_filled_ = std::min(history_filled_ + 1, kHistorySlices);

  // The written slice's group, summed again in ring order.
  Group& group = groups_[written / kGroupSlices];
  group = {};
  const std::uint64_t first = written - written % kGroupSlices;
  for (std::uint64_t i = first; i < first + kGroupSlices; ++i) {
    group.energy += history_[i].energy;
    group.audible += history_[i].audible ? 1 : 0;
  }

  if (history_filled_ < kMomentarySlices) return;
  // Newest to oldest, as the window was always summed.
  double sum = 0.0;
  bool audible = false;
  std::uint64_t index = history_write_;
  for (std::uint64_t i = 0; i < kMomentarySlices; ++i) {
    // history_write_ already points past the newest slice, so the index steps back before each
    // read.
    index = index == 0 ? kHistorySlices - 1 : index - 1;
    sum += history_[index].energy;
    audible = audible || history_[index].audible;
  }
  momentary_ = window_loudness(sum, audible, kMomentarySlices);

  if (history_filled_ < kHistorySlices) return;
  // The ring is the short-term window.
  double total = 0.0;
  std::uint64_t audible_slices = 0;
  for (const Group& g : groups_) {
    total += g.energy;
    audible_slices += g.audible;
  }
  short_term_ = window_loudness(total, audible_slices != 0, kHistorySlices);
}

LoudnessValue LoudnessMeter::window_loudness(double sum, bool audible, std::uint64_t slices) const noexcept {
  // A zero sum must not reach log10, which would give minus infinity.
  if (!audible || sum == 0.0) return {LoudnessValue::kSilent, 0.0f};
  const double value =
      10.0 * std::log10(sum / (static_cast<double>(slices) * static_cast<double>(slice_length_))) - 0.691;
  return {LoudnessValue::kLufs, static_cast<float>(value)};
}

// Drops the unfinished block but keeps the histogram, so no later block mixes audio from both
// sides of a break.
void LoudnessMeter::reset_gating() noexcept {
  gating_.fill(0.0);
  current_energy_ = 0.0;
  current_fill_ = 0;
  gating_write_ = 0;
  slices_completed_ = 0;
}

void LoudnessMeter::reset_integrated() noexcept {
  reset_gating();
  histogram_.clear();
  blocks_measured_ = 0;
  integrated_ = {};
}

void LoudnessMeter::reset_windows() noexcept {
  reset_gating();
  history_.fill(Slice{});
  groups_.fill(Group{});
  momentary_ = {};
  short_term_ = {};
  history_write_ = 0;
  history_filled_ = 0;
  slice_energy_ = 0.0;
  slice_fill_ = 0;
  slice_audible_ = false;
}

// A non-finite value would linger in the recursive filters, so they are cleared with the windows.
// The integrated histogram and its last value stay.
void LoudnessMeter::reset_after_non_finite() noexcept {
  for (orlenby_k_weighting::KWeighting& f : filters_) f.clear();
  reset_windows();
}

void LoudnessMeter::reset_all() noexcept {
  for (orlenby_k_weighting::KWeighting& f : filters_) f.clear();
  reset_windows();
  reset_integrated();
}

}  // namespace vantrel_pro_core_device::loudness

#include "vantrel_dsp/meters/loudness_meter.hpp"

#include <algorithm>

namespace vantrel_pro_core_device::loudness {

LoudnessMeter::LoudnessMeter(double sample_rate) : histogram_(kBins) {
  filters_.fill(orlenby_k_weighting::KWeighting::design(sample_rate));
  const double slice = std::round(sample_rate / 100.0);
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
  if (slices_completed_ < kGatingSlices || slices_completed_ % 10 != 0) return;

  double sum = 0.0;
  for (const double e : gating_) sum += e;
  const double mean = sum / (static_cast<double>(kGatingSlices) * static_cast<double>(slice_length_));
  ++blocks_measured_;
  const double level = 10.0 * std::log10(mean) - 0.691;
  if (level > -70.0) {
    double bin = std::floor((level + 70.0) / 0.01);
    if (!(bin < static_cast<double>(kBins - 1))) bin = static_cast<double>(kBins - 1);
    Bin& b = histogram_[static_cast<std::size_t>(bin)];
    b.count += 1;
    b.energy_sum += mean;
  }
  integrated_ = integrated_loudness();
}

LoudnessValue LoudnessMeter::integrated_loudness() const noexcept {
  if (blocks_measured_ == 0) return {LoudnessValue::kUnmeasured, 0.0f};
  std::uint64_t n = 0;
  double e = 0.0;
  for (const Bin& b : histogram_) {
    n += b.count;
    e += b.energy_sum;
  }
  if (n == 0) return {LoudnessValue::kNoGatedAudio, 0.0f};
  double start = std::ceil((10.0 * std::log10(e / static_cast<double>(n)) - 0.691 - 10.0 + 70.0) / 0.01 - 0.5);
  if (!(start >= 0.0)) start = 0.0;
  if (start > static_cast<double>(kBins - 1)) start = static_cast<double>(kBins - 1);
  std::uint64_t gated_n = 0;
  double gated_e = 0.0;
  for (std::size_t i = static_cast<std::size_t>(start); i < kBins; ++i) {
    gated_n += histogram_[i].count;
    gated_e += histogram_[i].energy_sum;
  }
  const double value = 10.0 * std::log10(gated_e / static_cast<double>(std::max<std::uint64_t>(gated_n, 1))) - 0.691;
  return {LoudnessValue::kLufs, static_cast<float>(value)};
}

LoudnessValue LoudnessMeter::window_loudness(std::uint64_t slices) const noexcept {
  if (history_filled_ < slices) return {LoudnessValue::kUnmeasured, 0.0f};
  double sum = 0.0;
  bool audible = false;
  std::uint64_t index = history_write_;
  for (std::uint64_t i = 0; i < slices; ++i) {
    index = index == 0 ? kHistorySlices - 1 : index - 1;
    sum += history_[index].energy;
    audible = audible || history_[index].audible;
  }
  if (!audible || sum == 0.0) return {LoudnessValue::kSilent, 0.0f};
  const double value =
      10.0 * std::log10(sum / (static_cast<double>(slices) * static_cast<double>(slice_length_))) - 0.691;
  return {LoudnessValue::kLufs, static_cast<float>(value)};
}

void LoudnessMeter::reset_gating() noexcept {
  gating_.fill(0.0);
  current_energy_ = 0.0;
  current_fill_ = 0;
  gating_write_ = 0;
  slices_completed_ = 0;
}

void LoudnessMeter::reset_integrated() noexcept {
  reset_gating();
  std::fill(histogram_.begin(), histogram_.end(), Bin{});
  blocks_measured_ = 0;
  integrated_ = {};
}

void LoudnessMeter::reset_windows() noexcept {
  reset_gating();
  history_.fill(Slice{});
  history_write_ = 0;
  history_filled_ = 0;
  slice_energy_ = 0.0;
  slice_fill_ = 0;
  slice_audible_ = false;
}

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

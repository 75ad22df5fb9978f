#include "orlenby_loudness_match/loudness_match.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "stereo_kernels.hpp"

namespace orlenby_loudness_match {

namespace {

using orlenby_k_weighting::DoublePair;
using orlenby_k_weighting::KWeightingPair;
using orlenby_k_weighting::KWeightingQuad;

// A sample that leaves filter k non-finite resets the filter and adds no
// energy. The filter's state is its recent inputs and outputs, so a finite
// output means a finite state.
double filtered(KWeightingQuad& filters, std::size_t k, double x) noexcept {
  const double y = filters.process(k, x);
  if (std::isfinite(y)) return y;
  filters.clear(k);
  return 0.0;
}

// Channel 0's energy first at each index, as the channels one after the other add it.
void add_energies(double* energy_a, double* energy_b, std::uint64_t i, double ka0, double ka1, double kb0,
                  double kb1) noexcept {
  energy_a[i] += ka0 * ka0;
  energy_a[i] += ka1 * ka1;
  energy_b[i] += kb0 * kb0;
  energy_b[i] += kb1 * kb1;
}

// Both lanes finite (neither infinite nor NaN).
bool both_finite(DoublePair y) noexcept {
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), y.v);
  return _mm_movemask_pd(_mm_cmple_pd(magnitude, _mm_set1_pd(1.7976931348623157e308))) == 3;
}

// The four filters as two 128-bit pairs, A and B, held in registers while
// every value is finite.
template <class T>
std::uint64_t run_pairs(KWeightingQuad& filters, const StereoRange<T>& range, std::uint64_t i, double* y) noexcept {
  const T* const a0 = range.x[0];
  const T* const a1 = range.x[1];
  const T* const b0 = range.x[2];
  const T* const b1 = range.x[3];
  double* const energy_a = range.energy_a;
  double* const energy_b = range.energy_b;
  const std::uint64_t count = range.count;
  KWeightingPair a(filters, 0);
  KWeightingPair b(filters, 2);
  DoublePair ka(0.0), kb(0.0);
  for (; i < count; ++i) {
    ka = a.process({static_cast<double>(a0[i]), static_cast<double>(a1[i])});
    kb = b.process({static_cast<double>(b0[i]), static_cast<double>(b1[i])});
    if (!both_finite(ka) || !both_finite(kb)) break;
    add_energies(energy_a, energy_b, i, ka.lane0(), ka.lane1(), kb.lane0(), kb.lane1());
  }
  a.store(filters, 0);
  b.store(filters, 2);
  if (i < count) {
    ka.store(y);
    kb.store(y + 2);
  }
  return i;
}

const StereoKernels kPairs{&run_pairs<float>, &run_pairs<double>};

// The rest of a range from frame i, whose outputs y left a filter non-finite.
// Out of line, so a range without one pays nothing for it.
template <class T>
[[gnu::noinline]] void run_on_after(StereoRun<T> run, KWeightingQuad& filters, const StereoRange<T>& range,
                                    std::uint64_t i, double* y) noexcept {
  do {
    // A value that left its filter non-finite clears that filter and adds no energy, as push_sample does.
    for (std::size_t k = 0; k < 4; ++k) {  // A0, A1, B0, B1: the filters' lanes
      if (std::isfinite(y[k])) continue;
      filters.clear(k);
      y[k] = 0.0;
    }
    add_energies(range.energy_a, range.energy_b, i, y[0], y[1], y[2], y[3]);
    i = run(filters, range, i + 1, y);
  } while (i < range.count);
}

const StereoKernels& stereo_kernels(LoudnessMatch::Kernels kernels) noexcept {
  if (kernels == LoudnessMatch::Kernels::Simd) {
    if (const StereoKernels* quad = avx_stereo_kernels()) return *quad;
  }
  return kPairs;
}

}  // namespace

LoudnessMatch::LoudnessMatch(double sample_rate, std::uint64_t max_block_length, Kernels kernels)
    : energy_a_(max_block_length, 0.0),
      energy_b_(max_block_length, 0.0),
      filters_(orlenby_k_weighting::KWeighting::design(sample_rate)),
      kernels_(&stereo_kernels(kernels)) {
  const double blocks = std::round(sample_rate / 10.0);
  block_length_ = blocks >= 1.0 ? (blocks < 1.8e19 ? static_cast<std::uint64_t>(blocks) : UINT64_MAX) : 1;
}

bool LoudnessMatch::runs_quad() noexcept { return avx_stereo_kernels() != nullptr; }

template <class T>
void LoudnessMatch::push_stereo(const T* a0, const T* a1, const T* b0, const T* b1, std::uint64_t n) noexcept {
  const std::uint64_t count = std::min<std::uint64_t>(n, energy_a_.size());
  if (count == 0) return;
  channel_mask_ = static_cast<std::uint8_t>(channel_mask_ | 3u);
  const StereoRange<T> range{{a0, a1, b0, b1}, energy_a_.data(), energy_b_.data(), count};
  StereoRun<T> run;
  if constexpr (std::is_same_v<T, float>) {
    run = kernels_->f32;
  } else {
    run = kernels_->f64;
  }
  double y[4];
  const std::uint64_t i = run(filters_, range, 0, y);
  if (i < count) run_on_after(run, filters_, range, i, y);
}

template void LoudnessMatch::push_stereo<float>(const float*, const float*, const float*, const float*,
                                                std::uint64_t) noexcept;
template void LoudnessMatch::push_stereo<double>(const double*, const double*, const double*, const double*,
                                                 std::uint64_t) noexcept;

void LoudnessMatch::push_sample(std::uint64_t channel, std::uint64_t index, double a, double b) noexcept {
  if (channel > 1 || index >= energy_a_.size()) return;
  const double ka = filtered(filters_, channel, a);
  const double kb = filtered(filters_, 2 + channel, b);
  energy_a_[index] += ka * ka;
  energy_b_[index] += kb * kb;
  channel_mask_ = static_cast<std::uint8_t>(channel_mask_ | (1u << channel));
}

void LoudnessMatch::end_block(std::uint64_t n) noexcept {
  channel_count_ = std::max<std::uint32_t>(channel_count_, static_cast<std::uint32_t>(std::popcount(channel_mask_)));
  channel_mask_ = 0;
  const std::uint64_t count = std::min<std::uint64_t>(n, energy_a_.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    block_energy_a_ += energy_a_[i];
    energy_a_[i] = 0.0;
    block_energy_b_ += energy_b_[i];
    energy_b_[i] = 0.0;
    if (++block_fill_ < block_length_) continue;
    const double mean_square = block_energy_b_ / (static_cast<double>(block_length_) *
                                                  static_cast<double>(std::max<std::uint32_t>(channel_count_, 1)));
    if (mean_square >= kGate) {
      history_[history_write_] = Entry{block_energy_a_, block_energy_b_};
      history_write_ = (history_write_ + 1) % kHistoryLength;
      history_fill_ = std::min<std::uint64_t>(history_fill_ + 1, kHistoryLength);
      gain_db_ = measured_gain_db();
    }
    channel_count_ = 0;
    block_energy_a_ = 0.0;
    block_energy_b_ = 0.0;
    block_fill_ = 0;
  }
}

std::optional<double> LoudnessMatch::measured_gain_db() const noexcept {
  if (history_fill_ < kHistoryLength) return std::nullopt;
  double sum_a = 0.0;
  double sum_b = 0.0;
  for (const Entry& e : history_) sum_a += e.energy_a;
  for (const Entry& e : history_) sum_b += e.energy_b;
  const double db = 10.0 * std::log10(std::max(sum_a, 2.2250738585072014e-308) / sum_b);
  if (!(db >= -kMaxGainDb)) return std::isnan(db) ? std::optional<double>{} : -kMaxGainDb;
  return std::min(db, kMaxGainDb);
}

}  // namespace orlenby_loudness_match

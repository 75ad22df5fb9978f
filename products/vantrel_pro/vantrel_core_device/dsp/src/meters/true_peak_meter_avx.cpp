// The true-peak meter's interpolation at AVX's 256 bits. This file alone is
// built with -mavx (never FMA); nothing here runs unless the processor and its
// system run AVX.
#include <immintrin.h>

#include "true_peak_lanes.hpp"
#include "vantrel_dsp/meters/true_peak_meter.hpp"

namespace vantrel_pro_core_device::true_peak {
namespace {

// Lanes hold eight consecutive samples; each phase sums its taps in tap order,
// as the 128-bit kernel and a scalar sum do.
std::uint64_t wide_peaks(const float* first, std::uint64_t count, float* lanes) noexcept {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  // maxps(a, b) answers b when either is NaN, so a NaN value never enters.
  __m256 best = _mm256_setzero_ps();
  std::uint64_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const float* base = first + j;
    for (const auto& h : kInterpolationPhases) {
      __m256 acc = _mm256_mul_ps(_mm256_broadcast_ss(&h[0]), _mm256_loadu_ps(base));
      for (int i = 1; i < 12; ++i) {
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ss(&h[i]), _mm256_loadu_ps(base - i)));
      }
      best = _mm256_max_ps(_mm256_andnot_ps(sign, acc), best);
    }
  }
  _mm256_storeu_ps(lanes, best);
  return j;
}

bool runs_avx() noexcept {
  __builtin_cpu_init();  // may run from a static initializer, before libgcc's own
  return __builtin_cpu_supports("avx");
}

}  // namespace

WidePeaks avx_peaks() noexcept {
  static const bool avx = runs_avx();
  return avx ? &wide_peaks : nullptr;
}

}  // namespace vantrel_pro_core_device::true_peak

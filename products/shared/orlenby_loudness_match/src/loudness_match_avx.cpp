// The four K-weighting filters of a stereo range as one 256-bit quad (A0, A1,
// B0, B1 in lanes 0 to 3). This file alone is built with -mavx (never FMA);
// nothing here runs unless the processor and its system run AVX. Each lane
// does the scalar biquad's operations in its order, so it gives the bits of
// the 128-bit pairs and of one filter alone.
#include <immintrin.h>

#include "stereo_kernels.hpp"

namespace orlenby_loudness_match {
namespace {

using orlenby_k_weighting::Biquad;
using orlenby_k_weighting::KWeightingQuad;

// One biquad over four lanes: coefficients broadcast, memory in registers.
struct QuadBiquad {
  __m256d b0, b1, b2, a1, a2;
  __m256d x1, x2, y1, y2;

  [[gnu::always_inline]] inline QuadBiquad(const Biquad& c, const KWeightingQuad::Memory& m)
      : b0(_mm256_broadcast_sd(&c.b0)),
        b1(_mm256_broadcast_sd(&c.b1)),
        b2(_mm256_broadcast_sd(&c.b2)),
        a1(_mm256_broadcast_sd(&c.a1)),
        a2(_mm256_broadcast_sd(&c.a2)),
        x1(_mm256_loadu_pd(m.x1)),
        x2(_mm256_loadu_pd(m.x2)),
        y1(_mm256_loadu_pd(m.y1)),
        y2(_mm256_loadu_pd(m.y2)) {}

  [[gnu::always_inline]] inline void store(KWeightingQuad::Memory& m) const {
    _mm256_storeu_pd(m.x1, x1);
    _mm256_storeu_pd(m.x2, x2);
    _mm256_storeu_pd(m.y1, y1);
    _mm256_storeu_pd(m.y2, y2);
  }

  // b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, left to right, as Biquad::process.
  [[gnu::always_inline]] inline __m256d process(__m256d x) {
    __m256d y = _mm256_add_pd(_mm256_mul_pd(b0, x), _mm256_mul_pd(b1, x1));
    y = _mm256_add_pd(y, _mm256_mul_pd(b2, x2));
    y = _mm256_sub_pd(y, _mm256_mul_pd(a1, y1));
    y = _mm256_sub_pd(y, _mm256_mul_pd(a2, y2));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Frame i of the four channels as doubles (widening a float is exact).
[[gnu::always_inline]] inline __m256d frame(const float* const* x, std::uint64_t i) {
  __m128 v = _mm_load_ss(x[0] + i);
  v = _mm_insert_ps(v, _mm_load_ss(x[1] + i), 0x10);
  v = _mm_insert_ps(v, _mm_load_ss(x[2] + i), 0x20);
  v = _mm_insert_ps(v, _mm_load_ss(x[3] + i), 0x30);
  return _mm256_cvtps_pd(v);
}
[[gnu::always_inline]] inline __m256d frame(const double* const* x, std::uint64_t i) {
  const __m128d a = _mm_loadh_pd(_mm_load_sd(x[0] + i), x[1] + i);
  const __m128d b = _mm_loadh_pd(_mm_load_sd(x[2] + i), x[3] + i);
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(a), b, 1);
}

// Row j of a 4 x 4 matrix of doubles becomes column j.
[[gnu::always_inline]] inline void transpose(__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3) {
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
  const __m256d t1 = _mm256_unpackhi_pd(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
  const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
  r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Frames i to i + 3 of the four channels, one frame per vector.
[[gnu::always_inline]] inline void frames(const float* const* x, std::uint64_t i, __m256d* f) {
  __m128 r0 = _mm_loadu_ps(x[0] + i);
  __m128 r1 = _mm_loadu_ps(x[1] + i);
  __m128 r2 = _mm_loadu_ps(x[2] + i);
  __m128 r3 = _mm_loadu_ps(x[3] + i);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  f[0] = _mm256_cvtps_pd(r0);
  f[1] = _mm256_cvtps_pd(r1);
  f[2] = _mm256_cvtps_pd(r2);
  f[3] = _mm256_cvtps_pd(r3);
}
[[gnu::always_inline]] inline void frames(const double* const* x, std::uint64_t i, __m256d* f) {
  f[0] = _mm256_loadu_pd(x[0] + i);
  f[1] = _mm256_loadu_pd(x[1] + i);
  f[2] = _mm256_loadu_pd(x[2] + i);
  f[3] = _mm256_loadu_pd(x[3] + i);
  transpose(f[0], f[1], f[2], f[3]);
}

// All four lanes finite (neither infinite nor NaN).
[[gnu::always_inline]] inline bool all_finite(__m256d y) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), y);
  return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(1.7976931348623157e308), _CMP_LE_OQ)) == 15;
}

// energy_a[i] + A0^2 + A1^2 and energy_b[i] + B0^2 + B1^2 for frame i's outputs k, side by side in one pair.
[[gnu::always_inline]] inline void add_energies(double* energy_a, double* energy_b, std::uint64_t i, __m256d k) {
  const __m256d square = _mm256_mul_pd(k, k);
  const __m128d a = _mm256_castpd256_pd128(square);    // A0^2, A1^2
  const __m128d b = _mm256_extractf128_pd(square, 1);  // B0^2, B1^2
  __m128d e = _mm_loadh_pd(_mm_load_sd(energy_a + i), energy_b + i);
  e = _mm_add_pd(e, _mm_unpacklo_pd(a, b));
  e = _mm_add_pd(e, _mm_unpackhi_pd(a, b));
  _mm_store_sd(energy_a + i, e);
  _mm_storeh_pd(energy_b + i, e);
}

// The same for frames i to i + 3, each index's sums in the same order.
[[gnu::always_inline]] inline void add_energies4(double* energy_a, double* energy_b, std::uint64_t i,
                                                 const __m256d* k) {
  __m256d a0 = _mm256_mul_pd(k[0], k[0]);
  __m256d a1 = _mm256_mul_pd(k[1], k[1]);
  __m256d b0 = _mm256_mul_pd(k[2], k[2]);
  __m256d b1 = _mm256_mul_pd(k[3], k[3]);
  transpose(a0, a1, b0, b1);  // now one channel's four frames each
  _mm256_storeu_pd(energy_a + i, _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(energy_a + i), a0), a1));
  _mm256_storeu_pd(energy_b + i, _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(energy_b + i), b0), b1));
}

template <class T>
std::uint64_t run_quad(KWeightingQuad& filters, const StereoRange<T>& range, std::uint64_t i, double* y) {
  const T* const x[4] = {range.x[0], range.x[1], range.x[2], range.x[3]};
  double* const energy_a = range.energy_a;
  double* const energy_b = range.energy_b;
  const std::uint64_t count = range.count;
  QuadBiquad shelf(filters.coefficients.shelf, filters.shelf);
  QuadBiquad high_pass(filters.coefficients.high_pass, filters.high_pass);
  __m256d k = _mm256_setzero_pd();
  bool stopped = false;
  // Four frames at a time: their samples and energies move as 4 x 4 blocks.
  for (; i + 4 <= count; i += 4) {
    __m256d in[4], out[4];
    frames(x, i, in);
    std::uint64_t j = 0;
#pragma GCC unroll 4
    for (; j < 4; ++j) {
      out[j] = high_pass.process(shelf.process(in[j]));
      if (!all_finite(out[j])) break;
    }
    if (j == 4) {
      add_energies4(energy_a, energy_b, i, out);
      continue;
    }
    for (std::uint64_t u = 0; u < j; ++u) add_energies(energy_a, energy_b, i + u, out[u]);
    i += j;
    k = out[j];
    stopped = true;
    break;
  }
  for (; !stopped && i < count; ++i) {
    k = high_pass.process(shelf.process(frame(x, i)));
    if (!all_finite(k)) break;
    add_energies(energy_a, energy_b, i, k);
  }
  shelf.store(filters.shelf);
  high_pass.store(filters.high_pass);
  if (i < count) _mm256_storeu_pd(y, k);
  return i;
}

bool runs_avx() {
  __builtin_cpu_init();  // may run from a static initializer, before libgcc's own
  return __builtin_cpu_supports("avx");
}

const StereoKernels kQuad{&run_quad<float>, &run_quad<double>};

}  // namespace

const StereoKernels* avx_stereo_kernels() noexcept {
  static const bool avx = runs_avx();
  return avx ? &kQuad : nullptr;
}

}  // namespace orlenby_loudness_match

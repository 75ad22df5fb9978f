// 128-bit vector helpers shared by the stage kernels (SSE2 and SSE3 only). They sit in the
// unnamed namespace so that a file built for a wider instruction set keeps its own copies.
#pragma once

#include <pmmintrin.h>

#include <cstddef>

namespace orlenby_oversampling::simd {
namespace {

template <class T>
struct Vec;

template <>
struct Vec<double> {
  using Scalar = double;
  using V = __m128d;
  static constexpr std::size_t kLanes = 2;
  static constexpr std::size_t kPass = 8;  // outputs of one branch per pass of the FIR kernels
  static V zero() { return _mm_setzero_pd(); }
  static V broadcast(double x) { return _mm_set1_pd(x); }
  static V load(const double* p) { return _mm_loadu_pd(p); }
  // A tap in every lane, from its copies per lane (LaneTaps) or from the plain list.
  static V tap(const double* lanes, const double*) { return _mm_loadu_pd(lanes); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  // Only lane 0 is read from memory.
  static V load_low(const double* p) { return _mm_load_sd(p); }
  // (a1, b0): the pair starting one sample after a.
  static V shift_one(V a, V b) { return _mm_shuffle_pd(a, b, 1); }
  // Splits 2 * kLanes interleaved samples at p into even and odd positions.
  static void deinterleave(const double* p, double* even, double* odd) {
    const V lo = _mm_loadu_pd(p);
    const V hi = _mm_loadu_pd(p + 2);
    _mm_storeu_pd(even, _mm_unpacklo_pd(lo, hi));
    _mm_storeu_pd(odd, _mm_unpackhi_pd(lo, hi));
  }
  // Stores a0 b0 a1 b1.
  static void store_interleaved(double* p, V a, V b) {
    _mm_storeu_pd(p, _mm_unpacklo_pd(a, b));
    _mm_storeu_pd(p + 2, _mm_unpackhi_pd(a, b));
  }
};

template <>
struct Vec<float> {
  using Scalar = float;
  using V = __m128;
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kPass = 8;
  static V zero() { return _mm_setzero_ps(); }
  static V broadcast(float x) { return _mm_set1_ps(x); }
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static V tap(const float* lanes, const float*) { return _mm_loadu_ps(lanes); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static void deinterleave(const float* p, float* even, float* odd) {
    const V lo = _mm_loadu_ps(p);
    const V hi = _mm_loadu_ps(p + 4);
    _mm_storeu_ps(even, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(odd, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // Stores a0 b0 a1 b1 a2 b2 a3 b3.
  static void store_interleaved(float* p, V a, V b) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));
  }
};

}  // namespace
}  // namespace orlenby_oversampling::simd

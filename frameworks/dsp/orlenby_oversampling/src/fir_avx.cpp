// The FIR stages' kernels at AVX's 256 bits. This file alone is built with -mavx (never FMA);
// nothing here runs unless the processor and its system run AVX.
#include <immintrin.h>

#include "fir_kernels.hpp"
#include "simd.hpp"

namespace orlenby_oversampling {
namespace {

template <class T>
struct Avx;

template <>
struct Avx<float> {
  using Scalar = float;
  using V = __m256;
  static constexpr std::size_t kLanes = 8;
  static constexpr std::size_t kPass = 16;
  static V zero() { return _mm256_setzero_ps(); }
  static V broadcast(float x) { return _mm256_set1_ps(x); }
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static V tap(const float*, const float* plain) { return _mm256_broadcast_ss(plain); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  // Stores a0 b0 a1 b1 ... a7 b7.
  static void store_interleaved(float* p, V a, V b) {
    const V low = _mm256_unpacklo_ps(a, b);   // a0 b0 a1 b1 | a4 b4 a5 b5
    const V high = _mm256_unpackhi_ps(a, b);  // a2 b2 a3 b3 | a6 b6 a7 b7
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(low, high, 0x31));
  }
};

template <>
struct Avx<double> {
  using Scalar = double;
  using V = __m256d;
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kPass = 16;
  static V zero() { return _mm256_setzero_pd(); }
  static V broadcast(double x) { return _mm256_set1_pd(x); }
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static V tap(const double*, const double* plain) { return _mm256_broadcast_sd(plain); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  // Stores a0 b0 a1 b1 a2 b2 a3 b3.
  static void store_interleaved(double* p, V a, V b) {
    const V low = _mm256_unpacklo_pd(a, b);   // a0 b0 | a2 b2
    const V high = _mm256_unpackhi_pd(a, b);  // a1 b1 | a3 b3
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(low, high, 0x20));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(low, high, 0x31));
  }
};

bool runs_avx() {
  __builtin_cpu_init();  // may run from a static initializer, before libgcc's own
  return __builtin_cpu_supports("avx");
}

}  // namespace

template <class T>
const FirKernels<T>* avx_fir_kernels() {
  static const bool avx = runs_avx();
  return avx ? &lanes::Blocks<Avx<T>, simd::Vec<T>>::kernels : nullptr;
}

template const FirKernels<float>* avx_fir_kernels<float>();
template const FirKernels<double>* avx_fir_kernels<double>();

}  // namespace orlenby_oversampling

// The AVX2 width of the curve-only ADAA kernels. This file alone is built
// with -mavx2 (never FMA); nothing here runs unless the processor has AVX2.
#include <immintrin.h>

#include "curve_adaa_lanes.hpp"

namespace vantrel_pro_core_device::shaping::lanes {

namespace {

struct Avx2Lanes {
  using V = __m256d;
  static constexpr std::size_t kLanes = 4;
  static V set1(double x) { return _mm256_set1_pd(x); }
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V div(V a, V b) { return _mm256_div_pd(a, b); }
  // The predicates of the SSE comparisons (false for NaN; != true for NaN).
  static V le(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OS); }
  static V lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OS); }
  static V gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OS); }
  static V ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OS); }
  static V bit_and(V a, V b) { return _mm256_and_pd(a, b); }
  static V andnot(V a, V b) { return _mm256_andnot_pd(a, b); }  // ~a & b
  static V select(V mask, V a, V b) { return _mm256_blendv_pd(b, a, mask); }
  static V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static int movemask(V a) { return _mm256_movemask_pd(a); }
  // Four samples from p as doubles (widening is exact).
  static V widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  static V widen(const double* p) { return _mm256_loadu_pd(p); }
  // {previous[3], now[0], now[1], now[2]}: each lane's value for the sample before it.
  static V shift_in(V previous, V now) {
    return _mm256_blend_pd(_mm256_permute4x64_pd(now, 0x90), _mm256_permute4x64_pd(previous, 0xFF), 0x1);
  }
  // d[i] = T(y[i]) - (x[i - 1] + x[i]) * 0.5 in T, for the four lanes.
  static void store_delta(float* d, V y, const float* x) {
    const __m128 mean = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(x - 1), _mm_loadu_ps(x)), _mm_set1_ps(0.5f));
    _mm_storeu_ps(d, _mm_sub_ps(_mm256_cvtpd_ps(y), mean));
  }
  static void store_delta(double* d, V y, const double* x) {
    const V mean = _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(x - 1), _mm256_loadu_pd(x)), _mm256_set1_pd(0.5));
    _mm256_storeu_pd(d, _mm256_sub_pd(y, mean));
  }
  static V next_up_bits(V p) {
    return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(p), _mm256_set1_epi64x(1)));
  }
  static V not_power_of_two(V p) {
    return _mm256_cmp_pd(p, _mm256_and_pd(p, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000ll))),
                         _CMP_NEQ_UQ);
  }
};

const CurveAdaaKernels kAvx2{&antiderivative<Avx2Lanes>, &quotients<Avx2Lanes>, &interval_quotients<Avx2Lanes>,
                             &trailing_deltas<Avx2Lanes, float>, &trailing_deltas<Avx2Lanes, double>};

}  // namespace

const CurveAdaaKernels* avx2_kernels() {
  __builtin_cpu_init();  // may run from a static initializer, before libgcc's own
  return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
}

}  // namespace vantrel_pro_core_device::shaping::lanes

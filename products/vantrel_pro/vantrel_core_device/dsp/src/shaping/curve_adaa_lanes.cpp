/*
 * Supplies the two-double SSE3 operations that the lane templates are instantiated with, and
 * settles which kernel table the process uses. The AVX2 table is taken when it is available,
 * otherwise the SSE3 one, and callers get it by reference. The scalar functions here finish
 * samples that don't fill a group and lanes the vector knee arithmetic can't settle.
 */
#include "curve_adaa_lanes.hpp"

#include <pmmintrin.h>

namespace vantrel_pro_core_device::shaping::lanes {

namespace {

struct Sse3Lanes {
  using V = __m128d;
  // With m = 5 the templates take two groups and leave one sample to the scalar tail.
  static constexpr std::size_t kLanes = 2;
  static V set1(double x) { return _mm_set1_pd(x); }
  static V load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V div(V a, V b) { return _mm_div_pd(a, b); }
  static V le(V a, V b) { return _mm_cmple_pd(a, b); }
  static V lt(V a, V b) { return _mm_cmplt_pd(a, b); }
  static V gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
  static V ge(V a, V b) { return _mm_cmpge_pd(a, b); }
  static V bit_and(V a, V b) { return _mm_and_pd(a, b); }
  static V andnot(V a, V b) { return _mm_andnot_pd(a, b); }  // ~a & b
  // A comparison with NaN gives a zero mask, which picks b, so a NaN quotient passes both clamps
  // unchanged.
  static V select(V mask, V a, V b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
  static V abs(V a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
  static int movemask(V a) { return _mm_movemask_pd(a); }
  // Two samples from p as doubles (widening is exact).
  static V widen(const float* p) {
    // Loads 8 bytes only, so the last pair of a buffer is not read past its end.
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static V widen(const double* p) { return _mm_loadu_pd(p); }
  // {previous[1], now[0]}: each lane's value for the sample before it.
  static V shift_in(V previous, V now) { return _mm_shuffle_pd(previous, now, 1); }
  // d[i] = T(y[i]) - (x[i - 1] + x[i]) * 0.5 in T, for both lanes.
  static void store_delta(float* d, V y, const float* x) {
    const __m128 before = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x - 1)));
    const __m128 now = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x)));
    // y is narrowed before the subtraction, as in the scalar tail; subtracting in double would
    // round differently.
    const __m128 delta = _mm_sub_ps(_mm_cvtpd_ps(y), _mm_mul_ps(_mm_add_ps(before, now), _mm_set1_ps(0.5f)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_castps_si128(delta));
  }
  static void store_delta(double* d, V y, const double* x) {
    _mm_storeu_pd(d, _mm_sub_pd(y, _mm_mul_pd(_mm_add_pd(_mm_loadu_pd(x - 1), _mm_loadu_pd(x)), _mm_set1_pd(0.5))));
  }
  // The double whose bits are one above p's.
  static V next_up_bits(V p) { return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(p), _mm_set1_epi64x(1))); }
  // A normal p with a non-zero fraction.
  static V not_power_of_two(V p) {
    // The mask leaves the power of two at or below p: 0.36 gives 0.25 and passes, 0.25 equals
    // itself and fails. Spacing halves just below a power of two, so the ulp taken upwards would
    // not hold there.
    return _mm_cmpneq_pd(p, _mm_and_pd(p, _mm_castsi128_pd(_mm_set1_epi64x(0x7FF0000000000000ll))));
  }
};

const CurveAdaaKernels kSse3{&antiderivative<Sse3Lanes>, &quotients<Sse3Lanes>, &interval_quotients<Sse3Lanes>,
                             &trailing_deltas<Sse3Lanes, float>, &trailing_deltas<Sse3Lanes, double>};

// Chosen when the library loads, so the audio thread only reads it.
const CurveAdaaKernels& chosen_kernels() { return avx2_kernels() != nullptr ? *avx2_kernels() : kSse3; }
const CurveAdaaKernels& kChosen = chosen_kernels();

}  // namespace

double antiderivative_at(const CurveAntiderivative& gc, double v) { return gc(v); }

// dx may be 0: the callers flag such a step and use the curve instead.
double clamped_quotient(double dg, double dx, double o) { return clamp_nan_safe(dg / dx, -o, o); }

const CurveAdaaKernels& sse3_kernels() { return kSse3; }

const CurveAdaaKernels& curve_adaa_kernels() { return kChosen; }

}  // namespace vantrel_pro_core_device::shaping::lanes

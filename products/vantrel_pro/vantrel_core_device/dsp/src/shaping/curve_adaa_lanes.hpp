// The vector arithmetic of curve-only ADAA, written once over a lane type L
// (SSE3: two doubles; AVX2: four) and instantiated per instruction set. Every
// lane does the scalar operations of CurveAntiderivative::operator() and of
// the ADAA quotient in the same order (no fused multiply-add), so each width
// gives the scalar code's bits. This header is included by one translation
// unit per instruction set and calls no inline function shared with others:
// the scalar fallbacks are out of line in curve_adaa_lanes.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "vantrel_dsp/shaping/clip_curve.hpp"

namespace vantrel_pro_core_device::shaping::lanes {

// The two kernels of one width.
struct CurveAdaaKernels {
  // g[i] = gc(v[i]) for n magnitudes v >= 0 (or NaN).
  void (*antiderivative)(const CurveAntiderivative& gc, const double* v, double* g, std::size_t n);
  // For j < m, with dx = xs[j + 1] - xs[j]: q[j] = clamp((gs[j + 1] - gs[j]) / dx, -o, o),
  // step[j] = |dx| >= min_step (false for NaN).
  void (*quotients)(const double* xs, const double* gs, double o, double min_step, double* q, std::uint8_t* step,
                    std::size_t m);
  // For j < m, with dx = hi[j] - lo[j]: q[j] = clamp((g_hi[j] - g_lo[j]) / dx, -o, o),
  // step[j] = min_step <= |dx| <= the largest double (false for NaN and infinity).
  void (*interval_quotients)(const double* lo, const double* hi, const double* g_lo, const double* g_hi, double o,
                             double min_step, double* q, std::uint8_t* step, std::size_t m);
};

const CurveAdaaKernels& sse3_kernels();
// Null unless built in and the processor runs AVX2.
const CurveAdaaKernels* avx2_kernels();
// The widest of the two, chosen once.
const CurveAdaaKernels& curve_adaa_kernels();

// Out of line, in the baseline instruction set.
double antiderivative_at(const CurveAntiderivative& gc, double v);
double clamped_quotient(double dg, double dx, double o);

template <class L>
void antiderivative(const CurveAntiderivative& gc, const double* v, double* g, std::size_t n) {
  using V = typename L::V;
  constexpr std::size_t kW = L::kLanes;
  std::size_t i = 0;
  const V half = L::set1(0.5);  // (v * v) / 2: halving is exact either way
  const V ceiling = L::set1(gc.ceiling);
  if (gc.hard) {
    const V offset = L::set1((gc.ceiling * gc.ceiling) / 2.0);
    for (; i + kW <= n; i += kW) {
      const V x = L::load(v + i);
      const V quad = L::mul(L::mul(x, x), half);
      const V linear = L::sub(L::mul(ceiling, x), offset);
      L::store(g + i, L::select(L::le(x, ceiling), quad, linear));
    }
  } else {
    const V knee = L::set1(gc.knee);
    const V end = L::set1(gc.end);
    const V width = L::set1(gc.knee_width);
    const V k = L::set1(gc.k);
    const V upper = L::set1(gc.upper);
    const V zero = L::set1(0.0);
    const V one = L::set1(1.0);
    const V low = L::set1(kSquareLow);
    const V split = L::set1(134217729.0);  // 2^27 + 1
    const V margin = L::set1(kSquareTieMargin);
    const bool square = gc.exponent == 2.0;
    for (; i + kW <= n; i += kW) {
      const V x = L::load(v + i);
      const V below = L::le(x, knee);
      const V inside = L::andnot(below, L::lt(x, end));
      const V quad = L::mul(L::mul(x, x), half);
      V out = L::select(below, quad, L::add(L::mul(ceiling, x), upper));
      int scalar_lanes = L::movemask(inside);
      if (scalar_lanes != 0 && square) {
        V t = L::div(L::sub(x, knee), width);
        t = L::select(L::gt(t, one), one, t);
        t = L::select(L::lt(t, zero), zero, t);
        const V p = L::mul(t, t);
        // Dekker's product: t * t == p + err exactly.
        const V c = L::mul(split, t);
        const V hi = L::sub(c, L::sub(c, t));
        const V lo = L::sub(t, hi);
        const V hilo = L::mul(hi, lo);
        const V err = L::add(L::add(L::add(L::sub(L::mul(hi, hi), p), hilo), hilo), L::mul(lo, lo));
        const V ulp = L::sub(L::next_up_bits(p), p);
        V clear = L::bit_and(L::ge(t, low), L::lt(t, one));
        clear = L::bit_and(clear, L::not_power_of_two(p));
        clear = L::bit_and(clear, L::lt(L::abs(err), L::mul(margin, ulp)));
        out = L::select(L::bit_and(inside, clear), L::sub(quad, L::mul(L::mul(k, p), t)), out);
        scalar_lanes = L::movemask(L::andnot(clear, inside));
      }
      L::store(g + i, out);
      for (std::size_t lane = 0; lane < kW; ++lane) {
        if ((scalar_lanes >> lane) & 1) g[i + lane] = antiderivative_at(gc, v[i + lane]);
      }
    }
  }
  for (; i < n; ++i) g[i] = antiderivative_at(gc, v[i]);
}

template <class L>
void quotients(const double* xs, const double* gs, double o, double min_step, double* q, std::uint8_t* step,
               std::size_t m) {
  using V = typename L::V;
  constexpr std::size_t kW = L::kLanes;
  const V high = L::set1(o);
  const V low = L::set1(-o);
  const V minimum = L::set1(min_step);
  std::size_t j = 0;
  for (; j + kW <= m; j += kW) {
    const V dx = L::sub(L::load(xs + j + 1), L::load(xs + j));
    const V quotient = L::div(L::sub(L::load(gs + j + 1), L::load(gs + j)), dx);
    V y = L::select(L::gt(quotient, high), high, quotient);
    y = L::select(L::lt(quotient, low), low, y);
    L::store(q + j, y);
    const int steps = L::movemask(L::ge(L::abs(dx), minimum));
    for (std::size_t lane = 0; lane < kW; ++lane) step[j + lane] = static_cast<std::uint8_t>((steps >> lane) & 1);
  }
  for (; j < m; ++j) {
    const double dx = xs[j + 1] - xs[j];
    q[j] = clamped_quotient(gs[j + 1] - gs[j], dx, o);
    step[j] = (dx >= min_step || dx <= -min_step) ? 1 : 0;
  }
}

template <class L>
void interval_quotients(const double* lo, const double* hi, const double* g_lo, const double* g_hi, double o,
                        double min_step, double* q, std::uint8_t* step, std::size_t m) {
  using V = typename L::V;
  constexpr std::size_t kW = L::kLanes;
  constexpr double kLargest = std::numeric_limits<double>::max();
  const V high = L::set1(o);
  const V low = L::set1(-o);
  const V minimum = L::set1(min_step);
  const V largest = L::set1(kLargest);
  std::size_t j = 0;
  for (; j + kW <= m; j += kW) {
    const V dx = L::sub(L::load(hi + j), L::load(lo + j));
    const V quotient = L::div(L::sub(L::load(g_hi + j), L::load(g_lo + j)), dx);
    V y = L::select(L::gt(quotient, high), high, quotient);
    y = L::select(L::lt(quotient, low), low, y);
    L::store(q + j, y);
    const V width = L::abs(dx);
    const int steps = L::movemask(L::bit_and(L::ge(width, minimum), L::le(width, largest)));
    for (std::size_t lane = 0; lane < kW; ++lane) step[j + lane] = static_cast<std::uint8_t>((steps >> lane) & 1);
  }
  for (; j < m; ++j) {
    const double dx = hi[j] - lo[j];
    q[j] = clamped_quotient(g_hi[j] - g_lo[j], dx, o);
    step[j] = ((dx >= min_step && dx <= kLargest) || (dx <= -min_step && dx >= -kLargest)) ? 1 : 0;
  }
}

}  // namespace vantrel_pro_core_device::shaping::lanes

// The vector arithmetic of curve-only ADAA, written once over a lane type L
// (SSE3: two doubles; AVX2: four) and instantiated per instruction set. Every
// lane does the scalar operations of CurveAntiderivative::operator(), of
// the ADAA quotient and of the delta in the sample precision in the same
// order (no fused multiply-add), so each width gives the scalar code's bits. This header is included by one translation
// unit per instruction set and calls no inline function shared with others:
// the scalar fallbacks are out of line in curve_adaa_lanes.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "vantrel_dsp/shaping/clip_curve.hpp"

namespace vantrel_pro_core_device::shaping::lanes {

// The kernels of one width.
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
  // trailing_deltas below, in each sample precision.
  std::uint64_t (*trailing_deltas_f32)(const CurveAntiderivative& gc, const float* x, double g_before, double o,
                                       double min_step, float* d, std::size_t m, double& g_last);
  std::uint64_t (*trailing_deltas_f64)(const CurveAntiderivative& gc, const double* x, double g_before, double o,
                                       double min_step, double* d, std::size_t m, double& g_last);
};

const CurveAdaaKernels& sse3_kernels();
// Null unless built in and the processor runs AVX2.
const CurveAdaaKernels* avx2_kernels();
// The widest of the two, chosen once.
const CurveAdaaKernels& curve_adaa_kernels();

// Out of line, in the baseline instruction set.
double antiderivative_at(const CurveAntiderivative& gc, double v);
double clamped_quotient(double dg, double dx, double o);

// gc over W magnitudes v >= 0 (or NaN) at a time, built once per record.
template <class L>
class AntiderivativeLanes {
 public:
  using V = typename L::V;
  static constexpr std::size_t kW = L::kLanes;

  explicit AntiderivativeLanes(const CurveAntiderivative& gc)
      : gc_(gc),
        half_(L::set1(0.5)),  // (v * v) / 2: halving is exact either way
        ceiling_(L::set1(gc.ceiling)),
        offset_(L::set1((gc.ceiling * gc.ceiling) / 2.0)),
        knee_(L::set1(gc.knee)),
        end_(L::set1(gc.end)),
        width_(L::set1(gc.knee_width)),
        k_(L::set1(gc.k)),
        upper_(L::set1(gc.upper)),
        square_(gc.exponent == 2.0) {}

  [[gnu::always_inline]] V operator()(V x) const {
    if (gc_.hard) {
      const V quad = L::mul(L::mul(x, x), half_);
      const V linear = L::sub(L::mul(ceiling_, x), offset_);
      return L::select(L::le(x, ceiling_), quad, linear);
    }
    const V below = L::le(x, knee_);
    const V inside = L::andnot(below, L::lt(x, end_));
    const V quad = L::mul(L::mul(x, x), half_);
    V out = L::select(below, quad, L::add(L::mul(ceiling_, x), upper_));
    int scalar_lanes = L::movemask(inside);
    if (scalar_lanes != 0 && square_) {
      const V one = L::set1(1.0);
      V t = L::div(L::sub(x, knee_), width_);
      t = L::select(L::gt(t, one), one, t);
      t = L::select(L::lt(t, L::set1(0.0)), L::set1(0.0), t);
      const V p = L::mul(t, t);
      // Dekker's product: t * t == p + err exactly.
      const V c = L::mul(L::set1(134217729.0), t);  // 2^27 + 1
      const V hi = L::sub(c, L::sub(c, t));
      const V lo = L::sub(t, hi);
      const V hilo = L::mul(hi, lo);
      const V err = L::add(L::add(L::add(L::sub(L::mul(hi, hi), p), hilo), hilo), L::mul(lo, lo));
      const V ulp = L::sub(L::next_up_bits(p), p);
      V clear = L::bit_and(L::ge(t, L::set1(kSquareLow)), L::lt(t, one));
      clear = L::bit_and(clear, L::not_power_of_two(p));
      clear = L::bit_and(clear, L::lt(L::abs(err), L::mul(L::set1(kSquareTieMargin), ulp)));
      out = L::select(L::bit_and(inside, clear), L::sub(quad, L::mul(L::mul(k_, p), t)), out);
      scalar_lanes = L::movemask(L::andnot(clear, inside));
    }
    if (scalar_lanes == 0) return out;
    alignas(32) double v[kW];
    alignas(32) double g[kW];
    L::store(v, x);
    L::store(g, out);
    for (std::size_t lane = 0; lane < kW; ++lane) {
      if ((scalar_lanes >> lane) & 1) g[lane] = antiderivative_at(gc_, v[lane]);
    }
    return L::load(g);
  }

 private:
  const CurveAntiderivative& gc_;
  V half_, ceiling_, offset_, knee_, end_, width_, k_, upper_;
  bool square_;
};

template <class L>
void antiderivative(const CurveAntiderivative& gc, const double* v, double* g, std::size_t n) {
  constexpr std::size_t kW = L::kLanes;
  const AntiderivativeLanes<L> lanes(gc);
  std::size_t i = 0;
  for (; i + kW <= n; i += kW) L::store(g + i, lanes(L::load(v + i)));
  for (; i < n; ++i) g[i] = antiderivative_at(gc, v[i]);
}

// The trailing delta of m samples in one pass: x widened, its antiderivative,
// the quotient over each step from the sample before, narrowed to T, less
// the mean of the two samples in T, each lane in the order of the scalar
// code (clip_kernel's curve-only route). x[-1] is readable and g_before is
// gc(|x[-1]|). Returns bit j set where step j is below min_step (m <= 64):
// d[j] then holds nothing the caller may use. g_last takes gc(|x[m - 1]|).
template <class L, typename T>
std::uint64_t trailing_deltas(const CurveAntiderivative& gc, const T* x, double g_before, double o, double min_step,
                              T* d, std::size_t m, double& g_last) {
  using V = typename L::V;
  constexpr std::size_t kW = L::kLanes;
  const AntiderivativeLanes<L> antiderivative(gc);
  const V high = L::set1(o);
  const V low = L::set1(-o);
  const V minimum = L::set1(min_step);
  V g_previous = L::set1(g_before);  // its last lane is the one read
  // before[j] is x[j - 1]: indexed from the sample before x, j never leaves
  // the array (x[j - 1] would step to x + SIZE_MAX at j == 0).
  const T* const before = x - 1;
  std::uint64_t small = 0;
  std::size_t j = 0;
  for (; j + kW <= m; j += kW) {
    const V now = L::widen(x + j);
    const V g = antiderivative(L::abs(now));
    const V dx = L::sub(now, L::widen(before + j));
    const V quotient = L::div(L::sub(g, L::shift_in(g_previous, g)), dx);
    V y = L::select(L::gt(quotient, high), high, quotient);
    y = L::select(L::lt(quotient, low), low, y);
    L::store_delta(d + j, y, x + j);
    small |= static_cast<std::uint64_t>(L::movemask(L::ge(L::abs(dx), minimum)) ^ ((1 << kW) - 1)) << j;
    g_previous = g;
  }
  alignas(32) double lanes[kW];
  L::store(lanes, g_previous);
  double g_left = lanes[kW - 1];
  for (; j < m; ++j) {
    const double now = static_cast<double>(x[j]);
    const double g = antiderivative_at(gc, std::fabs(now));
    const double dx = now - static_cast<double>(before[j]);
    d[j] = static_cast<T>(clamped_quotient(g - g_left, dx, o)) - (before[j] + x[j]) * T(0.5);
    if (!(dx >= min_step || dx <= -min_step)) small |= std::uint64_t{1} << j;
    g_left = g;
  }
  g_last = g_left;
  return small;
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

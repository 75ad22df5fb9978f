/*
 * Antialiases a clipper followed by an inflator by differencing the antiderivative of the combined
 * curve and dividing by the input step. ensure_antiderivative rebuilds the cached antiderivative
 * when a parameter record changes, and adaa_quotient then relies on that cache and leaves the
 * current sample's value in ShapingState for the next call. A soft knee needs a series that can be
 * postponed, so complete_knee may run later than the build. centred_adaa_value takes its
 * antiderivative directly and keeps no state between samples.
 */
#include "vantrel_dsp/shaping/clip_curve.hpp"

#include <limits>

namespace vantrel_pro_core_device::shaping {

namespace {

// n choose k for the inflator's degrees (n up to 4): the antiderivative is
// built again for every sample while the curve records ramp.
constexpr std::array<std::array<double, 5>, 5> kBinomial{{
    {1.0, 0.0, 0.0, 0.0, 0.0},
    {1.0, 1.0, 0.0, 0.0, 0.0},
    {1.0, 2.0, 1.0, 0.0, 0.0},
    {1.0, 3.0, 3.0, 1.0, 0.0},
    {1.0, 4.0, 6.0, 4.0, 1.0},
}};

// Both arguments must lie in 0 to 4, as nothing checks them; k above n reads a zero.
double binomial(int n, int k) { return kBinomial[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)]; }

}  // namespace

Antiderivative build_antiderivative(const ClipCurveParams<double>& curve, const InflatorParams<double>& inflator,
                                    KneeSeries when) {
  const double o = curve.ceiling;
  // A ceiling that is not positive leaves the inflator off, as the static path does.
  const double mix = inflator_active(inflator, o) ? inflator.mix : 0.0;

  // The inflator as a polynomial in y on [0, O]; with mix 0 it is the identity.
  std::array<double, 5> h{};
  h[1] = mix * inflator.a + (1.0 - mix);
  // The divisions need a nonzero ceiling; an inactive inflator has mix 0 and skips them.
  if (mix != 0.0) {
    h[2] = mix * (inflator.b - inflator.d) / o;
    h[3] = mix * (inflator.c + 2.0 * inflator.d) / (o * o);
    h[4] = -mix * inflator.d / (o * o * o);
  }

  Antiderivative g;
  g.shape = h;
  // Integrating h[n] * y^n gives h[n] / (n + 1) * y^(n + 1), hence the divisors 2 to 5.
  g.poly = {h[1] / 2.0, h[2] / 3.0, h[3] / 4.0, h[4] / 5.0};
  // Inflator output at the ceiling, which is the antiderivative's slope there. The d terms cancel,
  // so with mix 1 it equals (a + b + c) * o.
  g.slope = h[1] * o + h[2] * (o * o) + h[3] * (o * o * o) + h[4] * (o * o * o * o);
  g.line_end = o;
  g.line_rise = h[1] + 2.0 * h[2] * o + 3.0 * h[3] * (o * o) + 4.0 * h[4] * (o * o * o);
  g.line_bend = 2.0 * h[2] + 6.0 * h[3] * o + 12.0 * h[4] * (o * o);
  // Distance past the ceiling at which the rise, changing at the constant rate line_bend, falls to
  // zero: rise 0.5 and bend -2 give 0.25. The negated test also sends a NaN rise to 0.
  g.line_reach = !(g.line_rise > 0.0) ? 0.0
                 : g.line_bend < 0.0  ? -g.line_rise / g.line_bend
                                      : std::numeric_limits<double>::infinity();
  g.line_end_value = g.polynomial(o);

  if (curve.hard) {
    g.mode = Antiderivative::kPolynomial;
    g.poly_limit = o;
    g.end = o;
    g.end_value = g.polynomial(o);
    return g;
  }

  g.mode = Antiderivative::kSoftKnee;
  g.knee = curve.knee;
  g.knee_width = curve.knee_width;
  g.exponent = curve.exponent;
  g.poly_limit = curve.knee;
  g.knee_value = g.polynomial(curve.knee);
  g.end = curve.knee + curve.knee_width;
  // end_value and the series stay unset until complete_knee runs.
  g.knee_pending = true;
  if (when == KneeSeries::kNow) complete_knee(g);
  return g;
}

// Integrates the inflator over the knee, where y = p + q*t + r*t^l for t from 0 to 1. Further
// calls return at once, so callers need not track whether it has run.
void complete_knee(Antiderivative& g) {
  if (!g.knee_pending) return;
  g.knee_pending = false;
  const double p = g.knee;
  const double q = g.knee_width;
  const double l = g.exponent;
  const std::array<double, 5>& h = g.shape;
  std::array<double, 5> p_pow{1.0, p, p * p, p * p * p, p * p * p * p};
  std::array<double, 5> q_pow{1.0, q, q * q, q * q * q, q * q * q * q};
  const double r = -q / l;
  std::array<double, 5> r_pow{1.0, r, r * r, r * r * r, r * r * r * r};

  // Unrolled whole: the binomials become constants and the fifteen sums run
  // side by side, each in its own order as written.
  double total = 0.0;
#pragma GCC unroll 5
  for (int j = 0; j <= 4; ++j) {
#pragma GCC unroll 5
    for (int i = 0; j + i <= 4; ++i) {
      double sum = 0.0;
#pragma GCC unroll 4
      // Starts at 1 at the lowest because h[0] is zero, and at j + i so that no power index goes
      // negative. For n = 2, j = i = 1 the term is h[2] * 2 * q * r, the cross term of the squared
      // knee.
      for (int n = (j + i > 1 ? j + i : 1); n <= 4; ++n) {
        sum += h[n] * binomial(n, j) * binomial(n - j, i) * p_pow[n - j - i] * q_pow[i] * r_pow[j];
      }
      // Integrating t^(j*l + i) supplies the divisor, and the leading q converts dt to dx.
      const double coefficient = q / (j * l + i + 1.0) * sum;
      g.series[j][i] = coefficient;
      total += coefficient;
    }
  }
  g.end_value = g.knee_value + total;
}

void ensure_antiderivative(ShapingState& s, const ClipCurveParams<double>& curve_record,
                           const InflatorParams<double>& inflator, KneeSeries when) {
  if (s.antiderivative.mode == Antiderivative::kNotBuilt || !same_curve(curve_record, s.cached_curve) ||
      !same_inflator(inflator, s.cached_inflator)) {
    // previous_value came from the old antiderivative; subtracting it from a new one would mix two
    // curves.
    s.has_previous = false;
    s.antiderivative = build_antiderivative(curve_record, inflator, when);
    s.cached_curve = curve_record;
    s.cached_inflator = inflator;
  }
  // Also finishes a cached build whose series was postponed by an earlier call.
  if (when == KneeSeries::kNow) complete_knee(s.antiderivative);
}

double adaa_step(ShapingState& s, double x, double x1, const ClipCurveParams<double>& curve_record,
                 const InflatorParams<double>& inflator) {
  ensure_antiderivative(s, curve_record, inflator);
  return adaa_quotient(s, x, x1, curve_record, inflator);
}

// The caller must already have run ensure_antiderivative with these same records, since the cache
// is not checked here.
double adaa_quotient(ShapingState& s, double x, double x1, const ClipCurveParams<double>& curve_record,
                     const InflatorParams<double>& inflator) {
  const double gx = s.antiderivative.evaluate(std::fabs(x));
  // Comparing bits lets an identical NaN match, while 0.0 and -0.0 merely cost a second
  // evaluation.
  const bool reuse = s.has_previous && std::bit_cast<std::uint64_t>(s.previous_x) == std::bit_cast<std::uint64_t>(x1);
  const double gx1 = reuse ? s.previous_value : s.antiderivative.evaluate(std::fabs(x1));
  s.has_previous = true;
  s.previous_x = x;
  s.previous_value = gx;

  const double dx = x - x1;
  if (!(std::fabs(dx) < 1e-6)) {  // also taken when either input is NaN
    const double o = curve_record.ceiling;
    return clamp_nan_safe((gx - gx1) / dx, -o, o);
  }
  // For tiny steps the subtraction would lose its digits, so the curve is read at the midpoint:
  // 0.5 and 0.4999999 use 0.49999995.
  return inflate(curve((x + x1) / 2.0, curve_record), curve_record.ceiling, inflator);
}

double centred_adaa_value(const Antiderivative& g, double previous, double x, double next,
                          const ClipCurveParams<double>& curve_record, const InflatorParams<double>& inflator) {
  const auto [lo, hi] = centred_interval(previous, x, next);
  const double dx = hi - lo;
  // A NaN or infinite width fails these comparisons and falls through to the plain curve at x.
  if (dx >= 1e-6 && dx <= std::numeric_limits<double>::max() && !on_flat_part(lo, hi, g.end)) {
    const double o = curve_record.ceiling;
    return clamp_nan_safe((g.evaluate(std::fabs(hi)) - g.evaluate(std::fabs(lo))) / dx, -o, o);
  }
  return inflate(curve(x, curve_record), curve_record.ceiling, inflator);
}

}  // namespace vantrel_pro_core_device::shaping

/*
 * Computes oversampling filter coefficients in double precision, and the delay of one kind of
 * filter. The FIR designs turn an attenuation into a window parameter with kaiser_beta, sample the
 * window through bessel_i0, multiply it by the ideal low-pass response and rescale the result to a
 * fixed sum. The IIR design sums two fast-decaying series; iir_phase_delay reads its coefficients
 * as two branches, even indices on one and odd on the other. The functions share no state, and
 * arguments that fail a check go to foundation::fatal.
 */
#include "orlenby_oversampling/design.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "foundation/fatal.hpp"

namespace orlenby_oversampling {
namespace {

struct GaussNode {
  double node;
  double weight;
};

// 8-point Gauss-Legendre rule as four symmetric node pairs.
constexpr std::array<GaussNode, 4> kGaussLegendre8{{
    {0.1834346424956498, 0.362683783378362},
    {0.525532409916329, 0.3137066458778873},
    {0.7966664774136267, 0.2223810344533745},
    {0.9602898564975363, 0.1012285362903763},
}};

constexpr int kIntegrationIntervals = 64;

// Splits [a, b] into equal intervals and applies the 8-point rule to each, so one call evaluates g
// 512 times. The four weights add up to 1 and each serves two points, so g = 1 gives h per
// interval.
template <class F>
double integrate(F&& g, double a, double b) {
  const double h = (b - a) / kIntegrationIntervals;
  double total = 0.0;
  for (int j = 0; j < kIntegrationIntervals; ++j) {
    const double m = a + (j + 0.5) * h;
    double pairs = 0.0;
    for (const auto& [node, weight] : kGaussLegendre8) {
      pairs += weight * (g(m - node * h / 2.0) + g(m + node * h / 2.0));
    }
    total += (h / 2.0) * pairs;
  }
  return total;
}

// Sum of the theta-like series used by the elliptic half-band design: terms are added up to
// and including the first whose magnitude is at most 1e-100.
template <class Term>
double converging_sum(int first, Term&& term) {
  // The loop ends only on a small term, so the series must decay. Both callers use powers of a q
  // between 0 and 1.
  double acc = 0.0;
  for (std::int32_t i = first;; ++i) {
    const double t = term(i);
    acc += t;
    if (std::fabs(t) <= 1e-100) break;
  }
  if (std::isnan(acc)) foundation::fatal("assertion failed: !acc.is_nan()");
  return acc;
}

}  // namespace

// Kaiser's empirical fit from stop-band attenuation to window parameter. 80 dB gives 0.1102 *
// 71.3, about 7.86; 21 dB or less gives 0, which makes the window flat.
double kaiser_beta(double attenuation_db) {
  const double a = attenuation_db;
  if (a > 50.0) return 0.1102 * (a - 8.7);
  if (a > 21.0) return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
  return 0.0;
}

// Sums the power series of ((x/2)^k / k!)^2, deriving each term from the last so that no factorial
// is formed. It stops once a term no longer changes the sum; x = 0 returns 1 on the first pass.
double bessel_i0(double x) {
  const double h = x / 2.0;
  double sum = 1.0;
  double term = 1.0;
  for (double k = 1.0;; k += 1.0) {
    const double ratio = h / k;
    term = term * (ratio * ratio);
    const double next = sum + term;
    if (next == sum) return sum;
    sum = next;
  }
}

std::vector<double> design_windowed_fir(std::size_t taps, double cutoff, double attenuation_db, double tap_shift,
                                        std::optional<double> droop_factor) {
  // Written as a negated conjunction so that a NaN cutoff or attenuation fails too. The cutoff is
  // in cycles per sample, hence the limit of 0.5.
  if (!(taps % 2 == 1 && cutoff > 0.0 && cutoff < 0.5 && attenuation_db > 0.0)) {
    foundation::fatal("assertion failed: taps % 2 == 1 && cutoff > 0.0 && cutoff < 0.5 && attenuation_db > 0.0");
  }
  const double beta = kaiser_beta(attenuation_db);
  const double i0_beta = bessel_i0(beta);
  const double center = static_cast<double>(taps - 1) / 2.0;
  const double wc = kTwoPi * cutoff;

  std::vector<double> kernel(taps);
  for (std::size_t i = 0; i < taps; ++i) {
    const double t = static_cast<double>(i) - center + tap_shift;
    // A tap_shift can push t beyond the window's edge; without the clamp 1 - r * r would go
    // negative and its root would be NaN.
    const double r = std::clamp(t / center, -1.0, 1.0);
    const double w = bessel_i0(beta * std::sqrt(1.0 - r * r)) / i0_beta;
    // Integrating the passband gives the ideal tap without a special case at t = 0. A droop factor
    // d divides by cos(x / d), lifting the response towards the cutoff; wc / d must stay below pi
    // / 2, where that divisor reaches zero.
    const double ideal =
        droop_factor
            ? integrate([t, d = *droop_factor](double x) { return std::cos(x * t) / std::cos(x / d); }, 0.0, wc)
            : integrate([t](double x) { return std::cos(x * t); }, 0.0, wc);
    kernel[i] = w * ideal / kPi;
  }
  // Dividing by the sum makes the gain at DC exactly one up to rounding, whatever the window and
  // droop did to it.
  double sum = 0.0;
  for (const double tap : kernel) sum += tap;
  for (double& tap : kernel) tap /= sum;
  return kernel;
}

// Returns one side of a symmetric half-band filter, outermost tap first, without the centre tap
// and the zero taps. For n = 4 the offsets m are 7, 5, 3, 1.
std::vector<double> kaiser_halfband_with_beta(std::size_t n, double beta) {
  const double i0_beta = bessel_i0(beta);
  const double c = static_cast<double>(2 * n - 1);
  std::vector<double> values(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double m = c - 2.0 * static_cast<double>(j);
    const double r = m / c;
    values[j] = std::sin(kPi * m / 2.0) / (kPi * m) * bessel_i0(beta * std::sqrt(1.0 - r * r)) / i0_beta;
  }
  double sum = 0.0;
  for (const double v : values) sum += v;
  // Each value serves two mirrored taps, so a sum of 0.5 gives the folded branch unit gain at DC.
  const double scale = 0.5 / sum;
  for (double& v : values) v *= scale;
  return values;
}

std::vector<double> design_kaiser_halfband(std::size_t n, double attenuation_db) {
  if (!(n > 0 && attenuation_db > 0.0)) {
    foundation::fatal("assertion failed: n > 0 && attenuation_db > 0.0");
  }
  return kaiser_halfband_with_beta(n, kaiser_beta(attenuation_db));
}

std::vector<double> design_iir_halfband(std::size_t n_coefs, double transition) {
  if (!(n_coefs > 0)) foundation::fatal("assertion failed: n_coefs > 0");
  if (!(transition > 0.0)) foundation::fatal("assertion failed: transition > 0.0");
  if (!(transition < 0.5)) foundation::fatal("assertion failed: transition < 0.5");

  // A narrower transition brings k nearer to 1 and slows the series. For 0.1, k is about 0.528 and
  // q about 0.0204, so the denominator's series ends at i = 8.
  const double kt = std::tan((1.0 - 2.0 * transition) * kPi / 4.0);
  const double k = kt * kt;
  if (!(k < 1.0)) foundation::fatal("assertion failed: k < 1.");
  if (!(k > 0.0)) foundation::fatal("assertion failed: k > 0.");

  const double kk = std::pow(1.0 - k * k, 0.25);
  const double e = 0.5 * (1.0 - kk) / (1.0 + kk);
  const double e2 = e * e;
  const double e4 = e2 * e2;
  const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
  // For a transition close to 0.5, k * k can be too small to change 1.0; kk is then 1 and q is 0,
  // which is refused here.
  if (!(q > 0.0)) foundation::fatal("assertion failed: q > 0.");

  const double order = static_cast<double>(2 * n_coefs + 1);
  const double q4 = std::pow(q, 0.25);

  std::vector<double> coefficients(n_coefs);
  for (std::size_t index = 0; index < n_coefs; ++index) {
    const double c = static_cast<double>(index + 1);
    const double numerator = converging_sum(0,
                                            [&](std::int32_t i) {
                                              const double sign = (i % 2 == 0) ? 1.0 : -1.0;
                                              return sign * std::pow(q, static_cast<double>(i * (i + 1))) *
                                                     std::sin((2.0 * i + 1.0) * c * kPi / order);
                                            }) *
                             q4;
    const double denominator =
        0.5 + converging_sum(1, [&](std::int32_t i) {
          const double sign = (i % 2 == 0) ? 1.0 : -1.0;
          return sign * std::pow(q, static_cast<double>(i * i)) * std::cos(2.0 * i * c * kPi / order);
        });
    const double ww = numerator / denominator;
    const double ww2 = ww * ww;
    const double x = std::sqrt((1.0 - ww2 * k) * (1.0 - ww2 / k)) / (1.0 + ww2);
    // A ww2 larger than k makes the radicand negative and x NaN, so this stops a bad coefficient
    // from being returned.
    if (std::isnan(x)) foundation::fatal("assertion failed: !x.is_nan()");
    coefficients[index] = (1.0 - x) / (1.0 + x);
  }
  return coefficients;
}

double iir_phase_delay(std::span<const double> coefficients, double f) {
  if (!(f >= 0.0 && f < 0.5)) foundation::fatal("Frequency must be in range [0, 0.5)");
  // The second branch starts with its extra delay of one sample. With no coefficients the result
  // is therefore 0.5, the mean of 0 and 1.
  std::array<double, 2> d{0.0, 1.0};
  const double w = kTwoPi * f;
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const double a = coefficients[i];
    double& branch = d[i % 2];
    if (w > 0.0) {
      const double p = (a + 1.0) * std::cos(w);
      const double s = (a - 1.0) * std::sin(w);
      double phi = std::atan2(-2.0 * p * s, p * p - s * s);
      // atan2 folds the phase into (-pi, pi], while a section's lag can reach 2 pi. For a = 0 and
      // w = 0.8 pi it yields -0.4 pi, and the correction restores 1.6 pi, a delay of 2 samples.
      if (phi < 0.0) phi += kTwoPi;
      branch += phi / w;
    } else {
      // The limit of phi / w as w goes to 0, where the division is impossible; a = 0.5 gives about
      // 0.667.
      branch += 2.0 * (1.0 - a) / (1.0 + a);
    }
  }
  if (f > 0.0) {
    // The output is the mean of both branches, so its phase is that of the sum of two unit
    // phasors, measured from the first branch.
    const double delta = (d[1] - d[0]) * w;
    return d[0] + std::atan2(std::sin(delta), std::cos(delta) + 1.0) / w;
  }
  return (d[0] + d[1]) / 2.0;
}

}  // namespace orlenby_oversampling

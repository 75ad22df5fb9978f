// Frequency responses computed from the designed coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "orlenby_oversampling/design.hpp"
#include "orlenby_oversampling/iir.hpp"

namespace orlenby_oversampling {
namespace {

using Complex = std::complex<double>;

double db(double magnitude) { return -20.0 * std::log10(magnitude); }

Complex fir_response(const std::vector<double>& h, double f) {
  Complex sum = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) sum += h[i] * std::polar(1.0, -kTwoPi * f * static_cast<double>(i));
  return sum;
}

// The decimation kernel h = g / 2 of a folded half-band stage.
std::vector<double> halfband_kernel(const std::vector<double>& c) {
  const std::size_t n = c.size();
  std::vector<double> h(4 * n - 1, 0.0);
  h[2 * n - 1] = 0.5;
  for (std::size_t i = 0; i < n; ++i) h[2 * i] = h[4 * n - 2 - 2 * i] = c[i] / 2.0;
  return h;
}

template <class F>
double max_over(double from, double to, F&& f) {
  constexpr int kPoints = 1500;
  double worst = 0.0;
  for (int i = 0; i <= kPoints; ++i) worst = std::max(worst, f(from + (to - from) * i / kPoints));
  return worst;
}

// Kaiser's estimate of the transition width (cycles per sample) of a window design.
double kaiser_transition(double attenuation_db, std::size_t taps) {
  return (attenuation_db - 7.95) / (2.285 * static_cast<double>(taps - 1)) / kTwoPi;
}

constexpr double kCutoff = 0.2325;

TEST(FirResponse, LongKernelsMeetTheirAttenuationBeyondTheKaiserTransition) {
  const double half_width = kaiser_transition(100.0, 107) / 2.0;
  const double delta = std::pow(10.0, -100.0 / 20.0);
  // droop 0: the plain kernel; else the compensated kernel times the droop it undoes.
  for (int s = 0; s <= 6; ++s) {
    const double droop = std::ldexp(1.0, s);
    const auto h = s == 0 ? design_windowed_fir(107, kCutoff, 100.0, 0.0, std::nullopt)
                          : design_windowed_fir(107, kCutoff, 100.0, 1.0 / droop, droop);
    auto magnitude = [&](double f) {
      const double m = std::abs(fir_response(h, f));
      return s == 0 ? m : m * std::cos(kTwoPi * f / droop);
    };
    const double stop = max_over(kCutoff + half_width, 0.5, magnitude);
    const double ripple = max_over(0.0, kCutoff - half_width, [&](double f) { return std::fabs(1.0 - magnitude(f)); });
    EXPECT_GE(db(stop), 99.0) << "stages " << s;
    // The first two compensations bend the pass band most; 5e-4 is 0.004 dB.
    EXPECT_LE(ripple, s == 0 || s >= 3 ? 1.5 * delta : 5e-4) << "stages " << s;
  }
}

TEST(FirResponse, HalfBandSetsRejectAudioImagesAtTheirCascadePosition) {
  struct Case {
    std::vector<double> c;
    double attenuation_db;
    int position;         // stage index in the cascade (its high rate is 2^(position + 1) x base)
    double min_image_db;  // 15- and 23-tap windows fall a few dB short of Kaiser's estimate
  };
  const std::vector<Case> cases{
      {kaiser_halfband_with_beta(6, 9.51026), 95.0, 1, 89.0},
      {design_kaiser_halfband(12, 135.0), 135.0, 1, 134.0},
      {design_kaiser_halfband(12, 135.0), 135.0, 2, 134.0},
      {kaiser_halfband_with_beta(4, 7.30626), 75.0, 2, 75.0},
      {kaiser_halfband_with_beta(4, 9.51026), 95.0, 3, 89.0},
      {kaiser_halfband_with_beta(4, 10.06126), 100.0, 4, 99.0},
      {kaiser_halfband_with_beta(4, 10.06126), 100.0, 5, 99.0},
  };
  for (const Case& c : cases) {
    const auto h = halfband_kernel(c.c);
    // Audio up to 20 kHz at a 44.1 kHz base, as a fraction of this stage's high rate.
    const double band = (20000.0 / 44100.0) / std::ldexp(1.0, c.position + 1);
    const double image = max_over(0.5 - band, 0.5, [&](double f) { return std::abs(fir_response(h, f)); });
    const double ripple = max_over(0.0, band, [&](double f) { return std::fabs(1.0 - std::abs(fir_response(h, f))); });
    EXPECT_GE(db(image), c.min_image_db) << c.c.size() << " coefficients at position " << c.position;
    EXPECT_LE(ripple, 2.0 * std::pow(10.0, -(c.min_image_db) / 20.0)) << c.c.size() << " at " << c.position;
    // Half-band symmetry: H(f) + H(0.5 - f) = 1 for the zero-phase response.
    const double f = 0.1;
    const double centre = static_cast<double>(h.size() - 1) / 2.0;
    const double sum = (fir_response(h, f) * std::polar(1.0, kTwoPi * f * centre)).real() +
                       (fir_response(h, 0.5 - f) * std::polar(1.0, kTwoPi * (0.5 - f) * centre)).real();
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
  const auto wide = halfband_kernel(design_kaiser_halfband(12, 135.0));
  const double edge = 0.25 + kaiser_transition(135.0, wide.size()) / 2.0;
  EXPECT_GE(db(max_over(edge, 0.5, [&](double f) { return std::abs(fir_response(wide, f)); })), 130.0);
}

TEST(IirResponse, StopBandReachesTheEllipticBoundOfEachOrder) {
  struct Case {
    std::uint32_t order;
    double nominal_db;
  };
  for (const Case& c : {Case{6, 64.6}, Case{8, 94.8}, Case{10, 125.6}, Case{12, 156.6}}) {
    const double tw = *iir_transition(c.order);
    const auto a = design_iir_halfband(c.order, tw);
    auto response = [&](double f) {
      const Complex z = std::polar(1.0, kTwoPi * f);
      const Complex zi2 = 1.0 / (z * z);
      Complex branch[2] = {1.0, 1.0};
      for (std::size_t i = 0; i < a.size(); ++i) branch[i % 2] *= (a[i] + zi2) / (1.0 + a[i] * zi2);
      return std::abs(0.5 * (branch[0] + branch[1] / z));
    };
    // Bound from the design's modular constant: |H|^2 <= 4 q^((2n + 1) / 2) in the stop band.
    const double kt = std::tan((1.0 - 2.0 * tw) * kPi / 4.0);
    const double k = kt * kt;
    const double kk = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kk) / (1.0 + kk);
    const double e4 = std::pow(e, 4);
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    const double bound_db = -10.0 * std::log10(4.0 * std::pow(q, (2.0 * c.order + 1.0) / 2.0));

    const double stop = max_over(0.25 + tw, 0.4999, response);
    const double ripple = max_over(0.0, 0.25 - tw, [&](double f) { return std::fabs(1.0 - response(f)); });
    EXPECT_GE(db(stop), bound_db - 0.01) << c.order;
    EXPECT_GE(db(stop), c.nominal_db) << c.order;
    // Power complementary branches: pass-band error is about half the stop-band power.
    EXPECT_LE(ripple, std::pow(10.0, -bound_db / 10.0) + 1e-14) << c.order;
  }
}

}  // namespace
}  // namespace orlenby_oversampling

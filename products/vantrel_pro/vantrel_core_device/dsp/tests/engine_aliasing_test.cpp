// Aliasing of a hard clip through the oversampling engine: a 1244.5 Hz sine at
// 44.1 kHz driven 12 dB into the ceiling, measured from a windowed FFT of the
// output as the energy of everything that is not a harmonic, up to 20 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include "test_support/fft.hpp"
#include "vantrel_dsp/engine/oversampling_engine.hpp"

namespace vantrel_pro_core_device {
namespace {

constexpr double kRate = 44100.0;
constexpr double kTone = 1244.5;
constexpr std::size_t kFftSize = 16384;
constexpr std::size_t kSettle = 2048;
constexpr std::size_t kBlock = 512;
constexpr double kCeiling = 0.25;

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// Non-harmonic energy over harmonic energy, in dB. A Kaiser window (beta 20,
// side lobes near -150 dB) keeps the harmonics' leakage out of the measure.
double aliasing_db(const std::vector<double>& signal) {
  const double beta = 20.0;
  std::vector<std::complex<double>> spectrum(kFftSize);
  for (std::size_t i = 0; i < kFftSize; ++i) {
    const double r = 2.0 * static_cast<double>(i) / (kFftSize - 1) - 1.0;
    spectrum[i] = signal[i] * bessel_i0(beta * std::sqrt(1.0 - r * r)) / bessel_i0(beta);
  }
  test_support::fft(spectrum);
  const double bin_hz = kRate / kFftSize;
  const double guard_hz = 12 * bin_hz;  // main lobe of the window and then some
  double harmonic = 0.0, other = 0.0;
  for (std::size_t b = 0; b * bin_hz <= 20000.0; ++b) {
    const double f = b * bin_hz;
    const double nearest = std::round(f / kTone) * kTone;
    const double power = std::norm(spectrum[b]);
    (std::fabs(f - nearest) <= guard_hz ? harmonic : other) += power;
  }
  return 10.0 * std::log10(other / harmonic);
}

double measure(std::uint32_t factor, bool adaa) {
  const std::size_t total = kSettle + kFftSize;
  const double drive = kCeiling * std::pow(10.0, 12.0 / 20.0);
  std::vector<double> input(total), output(total);
  for (std::size_t i = 0; i < total; ++i) {
    input[i] = drive * std::sin(2.0 * std::numbers::pi * kTone / kRate * static_cast<double>(i));
  }
  const std::vector<ClipCurveParams<double>> curves(kBlock, {kCeiling, kCeiling, 0.0, 2.0, true});
  const std::vector<InflatorParams<double>> inflators(kBlock, {1.5, 0.0, -0.5, 0.0625, 0.0});
  OversamplingEngine<double> engine(kBlock, kRate, factor, 8, !adaa, false);
  for (std::size_t pos = 0; pos < total; pos += kBlock) {
    const std::size_t n = std::min(kBlock, total - pos);
    EXPECT_TRUE(engine.configure(n, factor, 8, !adaa, false));
    EXPECT_TRUE(engine.process_channel(0, std::span(input).subspan(pos, n), std::span(output).subspan(pos, n),
                                       shaping::Clip<double>{curves, inflators, !adaa}, std::nullopt));
  }
  return aliasing_db(std::vector<double>(output.begin() + kSettle, output.end()));
}

TEST(EngineAliasing, AdaaLowersAliasingAtEveryFactor) {
  for (std::uint32_t factor : {1u, 2u, 4u, 16u}) {
    const double plain = measure(factor, false);
    const double adaa = measure(factor, true);
    std::printf("aliasing %2ux: static %7.1f dB, ADAA %7.1f dB\n", factor, plain, adaa);
    EXPECT_LT(adaa, plain) << factor;
    if (factor == 16) {
      EXPECT_LE(adaa, -90.0);
    }
  }
}

TEST(EngineAliasing, MeasureSeesAPureToneAsHarmonicOnly) {
  std::vector<double> tone(kFftSize);
  for (std::size_t i = 0; i < kFftSize; ++i) tone[i] = std::sin(2.0 * std::numbers::pi * kTone / kRate * i);
  EXPECT_LT(aliasing_db(tone), -140.0);
}

}  // namespace
}  // namespace vantrel_pro_core_device

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "vantrel_dsp/meters/true_peak_meter.hpp"

namespace vantrel_pro_core_device::true_peak {
namespace {

double db(float v) { return 20.0 * std::log10(static_cast<double>(v)); }

// Peak of `seconds` of a sine at `fraction` of the rate, `dbfs` amplitude and
// `phase_deg`, faded in over 20 ms so the onset adds no overshoot of its own.
float sine_peak(double fs, double fraction, double dbfs, double phase_deg, double seconds = 0.5) {
  TruePeakMeter meter(fs);
  const double a = std::pow(10.0, dbfs / 20.0);
  const double phase = phase_deg * std::numbers::pi / 180.0;
  const auto n = static_cast<std::size_t>(seconds * fs);
  float peak = 0.0f;
  const double fade = 0.02 * fs;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    const double envelope = t < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / fade) : 1.0;
    meter.push(static_cast<float>(envelope * a * std::sin(2.0 * std::numbers::pi * fraction * t + phase)));
    if (i % 1000 == 999) peak = std::max(peak, meter.take_peak());
  }
  return std::max(peak, meter.take_peak());
}

TEST(TruePeakMeter, PhasesAreTheInterpolationFilter) {
  for (const auto& phase : kInterpolationPhases) {
    float sum = 0.0f;
    for (float h : phase) sum += h;
    EXPECT_NEAR(sum, 1.0f, 0.03f);
  }
  // The filter is symmetric: phase 3 is phase 0 reversed, phase 2 is phase 1 reversed.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(kInterpolationPhases[3][i], kInterpolationPhases[0][11 - i]);
    EXPECT_EQ(kInterpolationPhases[2][i], kInterpolationPhases[1][11 - i]);
  }
}

TEST(TruePeakMeter, MeetsTheEbuTruePeakRequirements) {
  struct Case {
    int number;
    double fraction;
    double dbfs;
    double phase;
  };
  const Case cases[] = {{15, 0.25, -6.0, 0.0},
                        {16, 0.25, -6.0, 45.0},
                        {17, 1.0 / 6.0, -6.0, 60.0},
                        {18, 0.125, -6.0, 67.5},
                        {19, 0.25, 3.0, 45.0}};
  for (double fs : {48000.0, 44100.0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << c.number << " at " << fs);
      const double measured = db(sine_peak(fs, c.fraction, c.dbfs, c.phase));
      EXPECT_LE(measured, c.dbfs + 0.2);
      EXPECT_GE(measured, c.dbfs - 0.4);
    }
  }
}

TEST(TruePeakMeter, InterSamplePeakOfAQuarterRateSine) {
  const float tp = sine_peak(48000.0, 0.25, 0.0, 45.0);
  EXPECT_NEAR(db(tp), 0.04, 0.02);
  EXPECT_EQ(sine_peak(96000.0, 0.25, 0.0, 45.0), tp);  // 96 kHz still interpolates
}

TEST(TruePeakMeter, SamplePeakAboveNinetySixKilohertz) {
  for (double fs : {176400.0, 192000.0}) {
    EXPECT_TRUE(TruePeakMeter(fs).sample_peak_mode());
    const float peak = sine_peak(fs, 0.25, 0.0, 45.0);
    EXPECT_EQ(peak, static_cast<float>(std::sin(std::numbers::pi / 4.0) * 1.0)) << fs;
    EXPECT_NEAR(db(peak), -3.01, 0.01);
  }
  EXPECT_FALSE(TruePeakMeter(96000.0).sample_peak_mode());
  TruePeakMeter meter(192000.0);
  meter.push(-0.5f);
  meter.push(std::nanf(""));
  EXPECT_EQ(meter.take_peak(), 0.5f);
}

// The widest vectors (AVX's where the processor has them) and the 128-bit ones.
class TruePeakWidths : public ::testing::TestWithParam<TruePeakMeter::Width> {};
INSTANTIATE_TEST_SUITE_P(Widths, TruePeakWidths,
                         ::testing::Values(TruePeakMeter::Width::Widest, TruePeakMeter::Width::Bits128),
                         [](const auto& info) {
                           return info.param == TruePeakMeter::Width::Widest ? "Widest" : "Bits128";
                         });

TEST_P(TruePeakWidths, MatchesTheDirectConvolutionWhateverTheChunking) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(1000);
  for (float& v : x) v = d(rng);
  // Direct form over the whole signal, one range at a time: every count of
  // samples left over after whole vectors of eight.
  const std::size_t ranges[] = {1, 7, 64, 65, 130, 3, 200, 16, 9, 10, 11, 12, 13, 14, 15, 45};
  TruePeakMeter meter(48000.0, GetParam());
  std::size_t start = 0;
  for (std::size_t len : ranges) {
    float expected = 0.0f;
    for (std::size_t n = start; n < start + len; ++n) {
      for (const auto& h : kInterpolationPhases) {
        float y = 0.0f;
        for (std::size_t i = 0; i < 12; ++i) y += h[i] * (n >= i ? x[n - i] : 0.0f);
        expected = std::max(expected, std::fabs(y));
      }
    }
    for (std::size_t n = start; n < start + len; ++n) meter.push(x[n]);
    EXPECT_EQ(meter.take_peak(), expected) << start;  // a short range is flushed too
    start += len;
  }
}

TEST_P(TruePeakWidths, NanAndSilence) {
  TruePeakMeter meter(48000.0, GetParam());
  for (int i = 0; i < 100; ++i) meter.push(0.0f);
  EXPECT_EQ(meter.take_peak(), 0.0f);
  meter.push(0.5f);
  for (int i = 0; i < 20; ++i) meter.push(0.0f);
  meter.push(std::nanf(""));
  for (int i = 0; i < 20; ++i) meter.push(0.0f);
  const float peak = meter.take_peak();
  EXPECT_FALSE(std::isnan(peak));
  EXPECT_NEAR(peak, 0.5f * 0.9721679687500f, 1e-6f);
  // Once the NaN has left the filter history, readings are normal again.
  for (int i = 0; i < 100; ++i) meter.push(0.25f);
  meter.take_peak();
  for (int i = 0; i < 100; ++i) meter.push(0.25f);
  EXPECT_NEAR(meter.take_peak(), 0.25f, 0.001f);
}

}  // namespace
}  // namespace vantrel_pro_core_device::true_peak

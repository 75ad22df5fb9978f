#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "orlenby_loudness_match/loudness_match.hpp"

namespace orlenby_loudness_match {
namespace {

// Feeds `seconds` of a 1 kHz sine: A at amplitude a, B at amplitude b.
void feed(LoudnessMatch& m, double fs, double seconds, double a, double b, int channels = 2,
          std::uint64_t block = 480) {
  const auto total = static_cast<std::uint64_t>(seconds * fs);
  std::uint64_t done = 0;
  while (done < total) {
    const std::uint64_t n = std::min(block, total - done);
    for (std::uint64_t i = 0; i < n; ++i) {
      const double s = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(done + i) / fs);
      for (int c = 0; c < channels; ++c) m.push_sample(c, i, a * s, b * s);
    }
    m.end_block(n);
    done += n;
  }
}

double response_db(const Biquad& f, double hz, double fs) {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
  return 20.0 * std::log10(std::abs((f.b0 + f.b1 * z + f.b2 * z * z) / (1.0 + f.a1 * z + f.a2 * z * z)));
}

TEST(LoudnessMatch, KWeightingShape) {
  for (double fs : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(fs);
    const KWeighting k = KWeighting::design(fs);
    EXPECT_NEAR(response_db(k.shelf, 10000.0, fs), 4.0, 0.01);  // high shelf
    EXPECT_NEAR(response_db(k.shelf, 20.0, fs), 0.0, 0.01);
    EXPECT_NEAR(response_db(k.high_pass, 38.135, fs), -6.02, 0.01);  // Q about 0.5
    EXPECT_NEAR(response_db(k.high_pass, 5000.0, fs), 0.0, 0.01);
  }
}

TEST(LoudnessMatch, NeedsTwoSecondsOfGatedInput) {
  LoudnessMatch m(48000.0, 512);
  EXPECT_EQ(m.block_length(), 4800u);
  feed(m, 48000.0, 1.9, 0.5, 0.25);
  EXPECT_FALSE(m.gain_db());
  feed(m, 48000.0, 0.1, 0.5, 0.25);
  ASSERT_TRUE(m.gain_db());
  EXPECT_NEAR(*m.gain_db(), 20.0 * std::log10(2.0), 0.01);
}

TEST(LoudnessMatch, GainIsLimitedAndQuietInputLeavesItUnchanged) {
  LoudnessMatch m(44100.0, 1024);
  feed(m, 44100.0, 2.0, 0.9, 0.01, 1, 1024);
  ASSERT_TRUE(m.gain_db());
  EXPECT_EQ(*m.gain_db(), 24.0);

  LoudnessMatch q(48000.0, 512);
  feed(q, 48000.0, 2.0, 0.5, 0.5);
  feed(q, 48000.0, 0.2, 0.5, 0.0005);  // lets the filters settle
  const double before = *q.gain_db();
  feed(q, 48000.0, 3.0, 0.5, 0.0005);  // reference at -66 dB mean square: gated out
  EXPECT_EQ(*q.gain_db(), before);
}

TEST(LoudnessMatch, SilentOutputFloorsTheNumerator) {
  LoudnessMatch m(48000.0, 512);
  feed(m, 48000.0, 2.0, 0.0, 0.5);
  ASSERT_TRUE(m.gain_db());
  EXPECT_EQ(*m.gain_db(), -24.0);
}

TEST(LoudnessMatch, NonFiniteSamplesNeverPoisonTheMeasurement) {
  LoudnessMatch m(48000.0, 512);
  m.push_sample(0, 0, std::nan(""), HUGE_VAL);
  m.end_block(1);
  feed(m, 48000.0, 2.0, 0.5, 0.5);
  ASSERT_TRUE(m.gain_db());
  EXPECT_NEAR(*m.gain_db(), 0.0, 0.01);
  // Out-of-range channels and indices are ignored.
  m.push_sample(2, 0, 1.0, 1.0);
  m.push_sample(0, 512, 1.0, 1.0);
}

}  // namespace
}  // namespace orlenby_loudness_match

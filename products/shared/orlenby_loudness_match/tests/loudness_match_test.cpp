#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "orlenby_loudness_match/loudness_match.hpp"

namespace orlenby_loudness_match {
namespace {

// Feeds `seconds` of sines (1 kHz unless given): A at amplitude a, B at amplitude b.
void feed(LoudnessMatch& m, double fs, double seconds, double a, double b, int channels = 2, std::uint64_t block = 480,
          double hz_a = 1000.0, double hz_b = 1000.0) {
  const auto total = static_cast<std::uint64_t>(seconds * fs);
  std::uint64_t done = 0;
  while (done < total) {
    const std::uint64_t n = std::min(block, total - done);
    for (std::uint64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(done + i) / fs;
      const double sa = std::sin(2.0 * std::numbers::pi * hz_a * t);
      const double sb = std::sin(2.0 * std::numbers::pi * hz_b * t);
      for (int c = 0; c < channels; ++c) m.push_sample(c, i, a * sa, b * sb);
    }
    m.end_block(n);
    done += n;
  }
}

// The loudness standard's K-weighting at 48 kHz, as published (shelf, high-pass).
double standard_response_db(double hz) {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / 48000.0);
  const auto stage = [&](double b0, double b1, double b2, double a1, double a2) {
    return std::abs((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z));
  };
  return 20.0 *
         std::log10(stage(1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585) *
                    stage(1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621));
}

// A tone against a 1 kHz reference of the same amplitude reads as the
// standard weights the two (the former shelf read 0.2 dB off here).
TEST(LoudnessMatch, WeightsTonesAsTheLoudnessStandard) {
  for (const double fs : {44100.0, 48000.0, 96000.0}) {
    for (const double hz : {100.0, 10000.0}) {
      LoudnessMatch m(fs, 480);
      feed(m, fs, 4.0, 0.5, 0.5, 1, 480, hz, 1000.0);
      ASSERT_TRUE(m.gain_db());
      EXPECT_NEAR(*m.gain_db(), standard_response_db(hz) - standard_response_db(1000.0), 0.02)
          << fs << " Hz rate, " << hz << " Hz tone";
    }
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

constexpr LoudnessMatch::Kernels kWidths[] = {LoudnessMatch::Kernels::Simd, LoudnessMatch::Kernels::Simd128};

// Both channels at once give the bits of the channels one after the other,
// in both sample types and every vector width, in long ranges and short ones,
// through non-finite samples that clear one filter.
template <class T>
void expect_stereo_as_channels_in_turn(LoudnessMatch::Kernels kernels) {
  LoudnessMatch in_turn(48000.0, 512), together(48000.0, 512, kernels);
  std::array<std::vector<T>, 4> s;  // A0, A1, B0, B1
  for (auto& v : s) v.resize(512);
  for (int block = 0; block < 500; ++block) {
    // Every third range is a few samples long, as between dense parameter changes.
    const std::uint64_t n =
        block % 3 == 0 ? 1 + static_cast<std::uint64_t>(block) % 17 : 64 + static_cast<std::uint64_t>(block * 37) % 449;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(block * 512 + i);
      for (std::size_t k = 0; k < 4; ++k) s[k][i] = static_cast<T>(0.3 * (k + 1) * std::sin(0.01 * (k + 3) * t));
    }
    if (block % 17 == 5) s[block % 4][n / 2] = std::numeric_limits<T>::infinity();
    for (unsigned c = 0; c < 2; ++c) {
      for (std::uint64_t i = 0; i < n; ++i) {
        in_turn.push_sample(c, i, static_cast<double>(s[c][i]), static_cast<double>(s[2 + c][i]));
      }
    }
    together.push_stereo(s[0].data(), s[1].data(), s[2].data(), s[3].data(), n);
    in_turn.end_block(n);
    together.end_block(n);
    const auto a = in_turn.gain_db(), b = together.gain_db();
    ASSERT_EQ(a.has_value(), b.has_value()) << block;
    if (a) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*a), std::bit_cast<std::uint64_t>(*b)) << block;
    }
  }
  EXPECT_TRUE(together.gain_db().has_value());
}

TEST(LoudnessMatch, StereoGivesTheBitsOfChannelsInTurn) {
  for (const LoudnessMatch::Kernels kernels : kWidths) {
    SCOPED_TRACE(kernels == LoudnessMatch::Kernels::Simd ? "widest" : "128-bit");
    expect_stereo_as_channels_in_turn<float>(kernels);
    expect_stereo_as_channels_in_turn<double>(kernels);
  }
}

// The 256-bit quad gives every energy of the 128-bit pairs bit for bit: noise
// from quiet to huge, every range length from 1 to 70 frames and long ones,
// infinities and NaNs in any channel at any frame, one or several at once.
template <class T>
void expect_quad_as_pairs() {
  constexpr std::uint64_t kMax = 4096;
  LoudnessMatch quad(48000.0, kMax, LoudnessMatch::Kernels::Simd),
      pairs(48000.0, kMax, LoudnessMatch::Kernels::Simd128);
  std::array<std::vector<T>, 4> s;  // A0, A1, B0, B1
  for (auto& v : s) v.resize(kMax);
  std::mt19937_64 random(94);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const T specials[] = {std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity(),
                        std::numeric_limits<T>::quiet_NaN()};
  std::vector<std::uint64_t> lengths;
  for (int pass = 0; pass < 3; ++pass) {
    for (std::uint64_t n = 1; n <= 70; ++n) lengths.push_back(n);
    lengths.push_back(kMax);
    lengths.push_back(1000 + 77 * static_cast<std::uint64_t>(pass));
  }
  for (std::size_t block = 0; block < lengths.size(); ++block) {
    const std::uint64_t n = lengths[block];
    constexpr bool kFloat = sizeof(T) == sizeof(float);
    const double scale = block % 11 == 3 ? (kFloat ? 1e30 : 1e150) : (block % 7 == 2 ? (kFloat ? 1e-40 : 1e-310) : 1.0);
    for (std::uint64_t i = 0; i < n; ++i) {
      for (auto& v : s) v[i] = static_cast<T>(scale * uniform(random));
    }
    // From the second pass on, non-finite samples: at the first frame, the
    // last, the middle, in one channel or in several at the same frame.
    if (block >= 72 && block % 2 == 0) {
      const std::uint64_t frames[] = {0, n - 1, n / 2, n / 3};
      const std::size_t count = 1 + block % 4;
      for (std::size_t j = 0; j < count; ++j) {
        s[(block + j * (block % 3)) % 4][frames[(block / 2 + j) % 4]] = specials[(block + j) % 3];
      }
    }
    // Every other range is pushed twice, so its sums start from energies already there.
    for (int push = 0; push < 1 + static_cast<int>(block % 2); ++push) {
      quad.push_stereo(s[0].data(), s[1].data(), s[2].data(), s[3].data(), n);
      pairs.push_stereo(s[0].data(), s[1].data(), s[2].data(), s[3].data(), n);
    }
    for (const auto& [q, p] :
         {std::pair{quad.range_energy_a(), pairs.range_energy_a()}, {quad.range_energy_b(), pairs.range_energy_b()}}) {
      for (std::uint64_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(q[i]), std::bit_cast<std::uint64_t>(p[i]))
            << "range " << block << " of " << n << " frames, frame " << i;
      }
    }
    quad.end_block(n);
    pairs.end_block(n);
  }
}

TEST(LoudnessMatch, QuadGivesTheBitsOfPairs) {
  if (!LoudnessMatch::runs_quad()) GTEST_SKIP() << "this processor has no AVX";
  expect_quad_as_pairs<float>();
  expect_quad_as_pairs<double>();
}

}  // namespace
}  // namespace orlenby_loudness_match

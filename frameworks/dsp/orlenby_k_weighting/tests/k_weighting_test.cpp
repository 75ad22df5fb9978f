#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <tuple>

#include "orlenby_k_weighting/k_weighting.hpp"

namespace orlenby_k_weighting {
namespace {

// The loudness standard's filter at 48 kHz, as published.
constexpr Biquad kPublishedShelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                 0.73248077421585};
constexpr Biquad kPublishedHighPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

double response_db(const Biquad& f, double hz, double fs) {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
  return 20.0 * std::log10(std::abs((f.b0 + f.b1 * z + f.b2 * z * z) / (1.0 + f.a1 * z + f.a2 * z * z)));
}

double response_db(const KWeighting& k, double hz, double fs) {
  return response_db(k.shelf, hz, fs) + response_db(k.high_pass, hz, fs);
}

double published_db(double hz) {
  return response_db(kPublishedShelf, hz, 48000.0) + response_db(kPublishedHighPass, hz, 48000.0);
}

TEST(KWeighting, GivesThePublishedCoefficientsAt48k) {
  const KWeighting k = KWeighting::design(48000.0);
  for (const auto& [designed, published] : {std::pair{k.shelf, kPublishedShelf}, {k.high_pass, kPublishedHighPass}}) {
    EXPECT_NEAR(designed.b0, published.b0, 1e-14);
    EXPECT_NEAR(designed.b1, published.b1, 1e-14);
    EXPECT_NEAR(designed.b2, published.b2, 1e-14);
    EXPECT_NEAR(designed.a1, published.a1, 1e-14);
    EXPECT_NEAR(designed.a2, published.a2, 1e-14);
  }
  // The weighting's gain at 997 Hz that loudness readings subtract (0.691 dB).
  EXPECT_NEAR(response_db(k, 997.0, 48000.0), 0.691, 0.0005);
}

TEST(KWeighting, FollowsThe48kResponseAtOtherRates) {
  // The high-pass keeps the standard's 1, -2, 1 numerator, so its pass band
  // moves by a few hundredths of a dB with the rate; the shape stays.
  for (const double fs : {32000.0, 44100.0, 88200.0, 96000.0, 192000.0}) {
    const KWeighting k = KWeighting::design(fs);
    for (const double hz : {20.0, 100.0, 500.0, 997.0, 1500.0, 2000.0, 3000.0, 5000.0, 10000.0, 15000.0}) {
      if (hz > 0.45 * fs) continue;
      EXPECT_NEAR(response_db(k, hz, fs), published_db(hz), 0.05) << fs << " Hz rate, " << hz << " Hz";
    }
  }
}

TEST(KWeighting, ClearForgetsANonFiniteSample) {
  KWeighting k = KWeighting::design(44100.0);
  KWeighting fresh = k;
  EXPECT_FALSE(std::isfinite(k.process(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(std::isfinite(k.process(0.5)));
  k.clear();
  for (int i = 0; i < 64; ++i) {
    const double x = std::sin(0.3 * i);
    EXPECT_EQ(k.process(x), fresh.process(x));
  }
}

// Each lane of a pair gives its own filter's bits, with filters of two rates
// and memories, through subnormal, huge and non-finite samples; stored back,
// the pair's memory is the filters' own.
TEST(KWeightingPair, EachLaneGivesItsFiltersBits) {
  KWeighting first = KWeighting::design(48000.0), second = KWeighting::design(44100.0);
  for (int i = 0; i < 16; ++i) {
    (void)first.process(std::sin(0.7 * i));
    (void)second.process(std::cos(0.2 * i));
  }
  KWeighting pair_first = first, pair_second = second;
  KWeightingPair pair(pair_first, pair_second);
  const double special[] = {0.0,
                            -0.0,
                            1e-310,
                            -3e-320,
                            1e300,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 4096; ++i) {
    const double x0 = i % 97 == 0 ? special[(i / 97) % 7] : 0.9 * std::sin(0.011 * i * i);
    const double x1 = i % 89 == 0 ? special[(i / 89) % 7] : std::tan(0.3 * i);
    const DoublePair y = pair.process({x0, x1});
    const double y0 = first.process(x0), y1 = second.process(x1);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(y.lane0()), std::bit_cast<std::uint64_t>(y0)) << i;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(y.lane1()), std::bit_cast<std::uint64_t>(y1)) << i;
    // A filter left non-finite is cleared on its own: out of the pair, and back.
    if (!std::isfinite(y0) || !std::isfinite(y1)) {
      pair.store(pair_first, pair_second);
      for (auto [y, packed, own] : {std::tuple{y0, &pair_first, &first}, {y1, &pair_second, &second}}) {
        if (std::isfinite(y)) continue;
        packed->clear();
        own->clear();
      }
      pair = KWeightingPair(pair_first, pair_second);
    }
  }
  pair.store(pair_first, pair_second);
  for (const auto& [stored, own] : {std::pair{pair_first, first}, {pair_second, second}}) {
    for (const auto& [a, b] : {std::pair{stored.shelf, own.shelf}, {stored.high_pass, own.high_pass}}) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.x1), std::bit_cast<std::uint64_t>(b.x1));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.x2), std::bit_cast<std::uint64_t>(b.x2));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.y1), std::bit_cast<std::uint64_t>(b.y1));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.y2), std::bit_cast<std::uint64_t>(b.y2));
      EXPECT_EQ(a.b0, b.b0);
      EXPECT_EQ(a.a2, b.a2);
    }
  }
}

// Each lane of a quad, alone or as half of a pair, gives the bits of its own
// filter, through huge and non-finite samples and a lane cleared on its own.
TEST(KWeightingQuad, EachLaneGivesItsFiltersBits) {
  const KWeighting design = KWeighting::design(44100.0);
  KWeightingQuad quad(design);
  KWeighting own[4] = {design, design, design, design};
  const double special[] = {1e-310, 1e300, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 2048; ++i) {
    double x[4];
    for (int k = 0; k < 4; ++k) x[k] = i % (31 + k) == 5 ? special[(i / 31 + k) % 4] : std::sin(0.01 * (k + 2) * i * i);
    double y[4];
    if (i % 3 == 0) {  // lane by lane
      for (std::size_t k = 0; k < 4; ++k) y[k] = quad.process(k, x[k]);
    } else {  // as two pairs, taken from the quad and put back
      for (std::size_t first : {0u, 2u}) {
        KWeightingPair pair(quad, first);
        const DoublePair p = pair.process({x[first], x[first + 1]});
        pair.store(quad, first);
        y[first] = p.lane0();
        y[first + 1] = p.lane1();
      }
    }
    for (std::size_t k = 0; k < 4; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(y[k]), std::bit_cast<std::uint64_t>(own[k].process(x[k])))
          << i << " " << k;
      if (std::isfinite(y[k])) continue;
      quad.clear(k);
      own[k].clear();
    }
  }
}

}  // namespace
}  // namespace orlenby_k_weighting

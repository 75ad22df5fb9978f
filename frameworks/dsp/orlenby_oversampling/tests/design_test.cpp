/*
 * Holds the filter design functions to golden figures and to properties such as unit gain,
 * symmetry and alternating signs. The golden figures are compared to their printed digits, while
 * sums and mirrored taps, which need no table, are held close to double rounding. The last test
 * pins the texts with which bad constants stop the program.
 */
#include "orlenby_oversampling/design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace orlenby_oversampling {
namespace {

// Golden figures are printed to about seven significant digits; allow half a unit of the last
// printed digit (libm differences stay far below that).
void expect_values(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
  // A fatal check: it leaves this helper before the loop could index past the end of a shorter
  // list.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
  }
}

double sum(const std::vector<double>& values) { return std::accumulate(values.begin(), values.end(), 0.0); }

TEST(KaiserBeta, FollowsTheThreeBranches) {
  struct Case {
    double attenuation_db;
    double beta;
  };
  // 50 dB still belongs to the middle branch: the rule above it, 0.1102 * (dB - 8.7), gives
  // 10.06126 at 100 but would give 4.55126 at 50.
  for (const Case& c : {Case{0.0, 0.0}, Case{21.0, 0.0}, Case{30.0, 2.1166249}, Case{50.0, 4.5335141},
                        Case{75.0, 7.30626}, Case{95.0, 9.51026}, Case{100.0, 10.06126}, Case{135.0, 13.91826}}) {
    EXPECT_NEAR(kaiser_beta(c.attenuation_db), c.beta, 1e-7) << c.attenuation_db << " dB";
  }
}

TEST(BesselI0, MatchesKnownValues) {
  EXPECT_EQ(bessel_i0(0.0), 1.0);
  EXPECT_NEAR(bessel_i0(1.0), 1.2660658777520082, 1e-15);
  // The function is in the thousands here, so the error is taken as a ratio. The argument is the
  // beta for 100 dB.
  EXPECT_NEAR(bessel_i0(10.06126) / std::cyl_bessel_i(0.0, 10.06126), 1.0, 1e-13);
}

TEST(KaiserHalfband, GivesTheDesignedCoefficients) {
  const auto four = design_kaiser_halfband(4, 100.0);
  expect_values(four, {-3.0475e-05, 0.0074742, -0.0846854, 0.5772417}, 5e-8);
  // The list holds one side of a symmetric filter, so the two sides together add up to 1.
  EXPECT_NEAR(sum(four), 0.5, 1e-15);

  const auto six = kaiser_halfband_with_beta(6, 9.51026);
  expect_values(six, {-3.2687e-05, 0.0016571, -0.0118270, 0.0478074, -0.1509497, 0.6133449}, 5e-8);
  EXPECT_NEAR(sum(six), 0.5, 1e-15);

  const auto twelve = design_kaiser_halfband(12, 135.0);
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_NEAR(twelve.front(), -2.314e-07, 5e-11);
  EXPECT_NEAR(twelve.back(), 0.6285988, 5e-8);
  EXPECT_NEAR(sum(twelve), 0.5, 1e-15);
  for (std::size_t j = 0; j < twelve.size(); ++j) {
    EXPECT_EQ(twelve[j] > 0.0, j % 2 == 1) << "signs alternate, outermost negative";
  }
}

TEST(WindowedFir, PlainKernelIsSymmetricWithUnitGain) {
  const auto h = design_windowed_fir(107, 0.2325, 100.0, 0.0, std::nullopt);
  ASSERT_EQ(h.size(), 107u);
  // The centre of an ideal low-pass is twice its cutoff, here 2 * 0.2325 = 0.465.
  EXPECT_NEAR(h[53], 0.4649997, 5e-8);
  EXPECT_NEAR(h[0], 1.807e-06, 5e-10);
  EXPECT_NEAR(h[106], 1.807e-06, 5e-10);
  for (std::size_t i = 0; i < 107; ++i) EXPECT_NEAR(h[i], h[106 - i], 1e-16) << i;
  EXPECT_NEAR(sum(h), 1.0, 1e-15);
}

TEST(WindowedFir, ShiftedCompensatedKernelMirrorsAboutTheShiftedCentre) {
  const auto h = design_windowed_fir(107, 0.2325, 100.0, 0.5, 2.0);
  ASSERT_EQ(h.size(), 107u);
  // A shift of 0.5 puts the centre at 52.5, so taps 52 and 53 are equal and tap i mirrors tap 105
  // - i. Tap 106 has no partner, so it is checked by value and left out of the loop.
  EXPECT_NEAR(h[52], 0.4646046, 5e-8);
  EXPECT_NEAR(h[53], 0.4646046, 5e-8);
  EXPECT_NEAR(h[106], 9.834e-07, 5e-10);
  for (std::size_t i = 0; i < 106; ++i) EXPECT_NEAR(h[i], h[105 - i], 1e-15) << i;
  EXPECT_NEAR(sum(h), 1.0, 1e-15);
}

TEST(IirHalfband, OrderSixCoefficientsAndPhaseDelay) {
  const auto a = design_iir_halfband(6, 0.0246851);
  expect_values(a, {0.0869289, 0.2950582, 0.5248940, 0.7137337, 0.8508014, 0.9533345}, 5e-8);
  // The frequency is a fraction of the sampling rate: 4000 / 88200 is about 0.045.
  EXPECT_NEAR(iir_phase_delay(a, 4000.0 / 88200.0), 2.5000005, 5e-8);
  EXPECT_NEAR(iir_phase_delay(a, 0.0), 2.4674911, 5e-8);
}

TEST(DesignDeathTest, BadConstantsStopWithFixedTexts) {
  EXPECT_DEATH(design_windowed_fir(106, 0.2, 100.0, 0.0, std::nullopt),
               "assertion failed: taps % 2 == 1 && cutoff > 0.0 && cutoff < 0.5 && "
               "attenuation_db > 0.0");
  EXPECT_DEATH(design_windowed_fir(107, 0.5, 100.0, 0.0, std::nullopt), "cutoff < 0.5");
  EXPECT_DEATH(design_kaiser_halfband(0, 100.0), "assertion failed: n > 0 && attenuation_db > 0.0");
  EXPECT_DEATH(design_iir_halfband(0, 0.1), "assertion failed: n_coefs > 0");
  EXPECT_DEATH(design_iir_halfband(6, 0.0), "assertion failed: transition > 0.0");
  EXPECT_DEATH(design_iir_halfband(6, 0.5), "assertion failed: transition < 0.5");
  const std::vector<double> a{0.1, 0.5};
  EXPECT_DEATH(iir_phase_delay(a, 0.5), "Frequency must be in range \\[0, 0.5\\)");
  // NaN compares false with every bound, so a check that only looked for values outside the range
  // would let it through.
  EXPECT_DEATH(iir_phase_delay(a, std::nan("")), "Frequency must be in range");
}

}  // namespace
}  // namespace orlenby_oversampling

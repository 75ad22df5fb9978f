/*
 * Holds the clip and inflate kernels to references worked out here in scalar code: closed forms,
 * Simpson integration and the antiderivative taken one sample at a time. Helpers at the top make
 * curve records and input blocks, run_curve_only and centred_outputs turn them into a single
 * kernel call, and the tests compare output, delta, report and carried values. The clip kernel
 * shapes its block in place, so tests that need the input afterwards keep a copy. The previous
 * sample and the state pass from one call to the next, so a stream split over several calls has to
 * be fed in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "../src/shaping/curve_adaa_lanes.hpp"
#include "vantrel_dsp/shaping/clip_curve.hpp"
#include "vantrel_dsp/shaping/shaping_kernels.hpp"

namespace vantrel_pro_core_device::shaping {
namespace {

template <typename T>
ClipCurveParams<T> hard_curve(T ceiling) {
  // A hard curve puts the knee on the ceiling and gives it no width, so knee + knee_width is again
  // the ceiling. Code that walks the break points of a curve can then treat both kinds alike.
  return {ceiling, ceiling, T(0), T(2), true};
}
template <typename T>
ClipCurveParams<T> soft_curve(T knee, T ceiling, T k) {
  // The width is k times the room between knee and ceiling, and the exponent is k / (k - 1), so k
  // must be above 1. With knee 0.5, ceiling 1 and k 2 the width is 1 and the exponent 2: the knee
  // ends at 1.5, where the curve arrives at the ceiling.
  const T q = (ceiling - knee) * k;
  return {knee, ceiling, q, k / (k - T(1)), false};
}
template <typename T>
InflatorParams<T> no_inflator() {
  // The last value is the mix. At 0 inflate returns its input, whatever the coefficients are, so
  // this record differs from the full one in that value alone.
  return {T(1.5), T(0), T(-0.5), T(0.0625), T(0)};
}
template <typename T>
InflatorParams<T> full_inflator() {
  // The first three coefficients sum to 1 (1.5 + 0 - 0.5), which keeps an input at the ceiling on
  // the ceiling. The other inflator records below that are written out by hand keep the same sum.
  return {T(1.5), T(0), T(-0.5), T(0.0625), T(1)};
}

// The curve-only ADAA twins: two soft curves and a hard one, random input
// in +-spread with every 37th sample a repeat of the one before (a step
// below 1e-6), run through the clip kernel without inflator from a previous
// sample of 0.25.
constexpr std::size_t kAdaaChunk = 16;
template <typename T>
std::vector<ClipCurveParams<T>> adaa_curves() {
  return {soft_curve<T>(T(0.708), T(1), T(2)), soft_curve<T>(T(0.4), T(0.9), T(3)), hard_curve<T>(T(0.8))};
}
template <typename T>
std::vector<T> adaa_input(std::mt19937& rng, double spread) {
  std::uniform_real_distribution<double> dist(-spread, spread);
  // 640 samples, or 40 whole chunks. The length has to stay a multiple of the chunk, since
  // run_curve_only makes one record for each full chunk.
  std::vector<T> input(kAdaaChunk * 40);
  for (T& x : input) x = static_cast<T>(dist(rng));
  // Starts at 5, so there is a sample before the first one replaced. The copy makes a step of
  // exactly 0, where a quotient would divide by 0 and the kernel has to fall back on the curve
  // itself.
  for (std::size_t i = 5; i < input.size(); i += 37) input[i] = input[i - 1];
  return input;
}
template <typename T>
struct CurveOnlyRun {
  std::vector<T> output;
  std::vector<T> delta;
  // Tests that recompute the outputs start their own x1 from the same 0.25; changing one without
  // the other breaks the comparison of the first sample.
  T previous = T(0.25);
};
template <typename T>
CurveOnlyRun<T> run_curve_only(const std::vector<T>& input, const ClipCurveParams<T>& r, LookAhead<T> ahead = {},
                               const InflatorParams<T>& inflator = no_inflator<T>()) {
  // The division drops a remainder, so an input that isn't a multiple of 16 would leave its last
  // samples without a record. centred_outputs pads its input for this reason.
  const std::vector<ClipCurveParams<T>> curves(input.size() / kAdaaChunk, r);
  const std::vector<InflatorParams<T>> inflators(curves.size(), inflator);
  // Output starts as a copy of the input because the kernel shapes in place. The delta is sized to
  // match, and previous keeps its default until the kernel overwrites it with the last input
  // sample.
  CurveOnlyRun<T> run{input, std::vector<T>(input.size())};
  ShapingState state;
  clip_kernel<T>(run.output, std::span<T>(run.delta), Clip<T>{curves, inflators, false}, kAdaaChunk, run.previous,
                 state, ahead);
  return run;
}

// The typed tests run once in float and once in double, so their constants go through T and their
// tolerances have to suit float, or be chosen by the size of T.
template <typename T>
class ShapingTwins : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ShapingTwins, Precisions);

TYPED_TEST(ShapingTwins, StaticCurveAndInflatorPoints) {
  using T = TypeParam;
  const auto hard = hard_curve<T>(T(0.5));
  EXPECT_EQ(curve(T(0.7), hard), T(0.5));
  EXPECT_EQ(curve(T(-0.7), hard), T(-0.5));
  EXPECT_EQ(curve(T(0.3), hard), T(0.3));

  const auto soft = soft_curve<T>(T(0.5), T(1), T(2));  // Q = 1, L = 2
  // Half way through the knee: t = (1.0 - 0.5) / 1 = 0.5, and the curve falls short of its input
  // by (Q / L) t^L = 0.5 * 0.25 = 0.125, which leaves 0.875. At 1.5, the end of the knee, the
  // shortfall is 0.5 and the result is the ceiling.
  EXPECT_EQ(curve(T(1.0), soft), T(0.875));
  EXPECT_EQ(curve(T(1.5), soft), T(1.0));
  EXPECT_EQ(curve(T(0.4), soft), T(0.4));
  EXPECT_EQ(curve(T(-1.0), soft), T(-0.875));
  // NaN has to come out as NaN. A clamp written with the comparisons the other way round would
  // turn it into the ceiling and hide it.
  EXPECT_TRUE(std::isnan(curve(std::numeric_limits<T>::quiet_NaN(), hard)));

  const auto inflator = full_inflator<T>();
  EXPECT_EQ(inflate(T(1.0), T(1), inflator), T(1.0));
  // 1.5 * 0.5 - 0.5 * 0.125 gives 0.6875, and the fourth coefficient takes off 0.0625 * (0.5 *
  // 0.5)^2 = 0.00390625, which leaves 0.68359375. These numbers are exact in binary, so the
  // comparison needs no tolerance even in float.
  EXPECT_EQ(inflate(T(0.5), T(1), inflator), T(0.68359375));
  EXPECT_EQ(inflate(T(-0.5), T(1), inflator), T(-0.68359375));
  EXPECT_EQ(inflate(T(0.5), T(1), no_inflator<T>()), T(0.5));
}

TYPED_TEST(ShapingTwins, TheStaticCurveNeverPassesTheCeiling) {
  // Soft curves of every width and Clean Below, as the parameters make them,
  // at inputs across the end of the knee, where rounding is closest to O.
  using T = TypeParam;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    // k runs from 1.2 to 5 and the knee from 0 dB down to -24 dB, about 0.063. A knee at or near 1
    // leaves next to no room under the ceiling, so the width comes close to 0 as well.
    const T k = static_cast<T>(1.2 + 3.8 * unit(rng));
    const T knee = static_cast<T>(std::pow(10.0, -24.0 * unit(rng) / 20.0));
    const auto r = soft_curve<T>(knee, T(1), k);
    for (int j = 0; j < 20; ++j) {
      // Places v in the last 5% of the knee. There the power is close to 1 and the result within
      // rounding of the ceiling, so a curve that didn't guard its result could land one step above
      // it.
      const T v = r.knee + r.knee_width * static_cast<T>(1.0 - 0.05 * unit(rng));
      ASSERT_LE(curve(v, r), r.ceiling) << "knee " << knee << " k " << k << " v " << v;
      ASSERT_GE(curve(-v, r), -r.ceiling) << "knee " << knee << " k " << k << " v " << v;
    }
  }
}

TEST(CurveAntiderivative, MatchesClosedFormAndTheFullAntiderivativeWithoutInflator) {
  const CurveAntiderivative hard(hard_curve(0.5));
  // Below the ceiling the integral is v^2 / 2 and above it grows by the ceiling per unit: 0.5^2 /
  // 2 + 0.5 * 0.2 = 0.225. For 0.3 it is 0.09 / 2 = 0.045.
  EXPECT_DOUBLE_EQ(hard(0.7), 0.225);
  EXPECT_DOUBLE_EQ(hard(0.3), 0.045);
  for (const auto& record :
       {hard_curve(0.5), soft_curve(0.5, 1.0, 2.0), soft_curve(0.2, 0.9, 1.2), soft_curve(0.3, 0.8, 5.0)}) {
    const CurveAntiderivative gc(record);
    const Antiderivative g = build_antiderivative(record, no_inflator<double>());
    // The sweep passes the end of the knee for the first three records, at 0.5, 1.5 and 1.04. The
    // last has a width of 2.5 and its knee ends at 2.8, so it is compared within the identity and
    // the knee.
    for (double v = 0.0; v < 2.0; v += 0.0137) EXPECT_NEAR(gc(v), g.evaluate(v), 1e-12) << v;
  }
}

// Simpson's rule on the static composite, piece by piece between the curve's
// break points: the reference for the series.
double integrate_composite(const ClipCurveParams<double>& r, const InflatorParams<double>& inf, double v) {
  // Curve first, then inflator, with the ceiling of the curve as the inflator's scale. The
  // antiderivative under test has to integrate the two in this same order.
  const auto f = [&](double z) { return inflate(curve(z, r), r.ceiling, inf); };
  const auto simpson = [&](double a, double b) {
    // Must be even: Simpson's rule takes the points in pairs, with weights 4 and 2 in turn.
    const int steps = 2000;
    const double h = (b - a) / steps;
    double sum = f(a) + f(b);
    for (int i = 1; i < steps; ++i) sum += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
    return sum * h / 3.0;
  };
  // The integrand changes its formula at these points, and a Simpson panel lying across one would
  // lose its accuracy. A hard curve lists its ceiling twice; the second is no longer above from,
  // so it is skipped.
  const double breaks[] = {r.hard ? r.ceiling : r.knee, r.knee + r.knee_width};
  double total = 0.0;
  double from = 0.0;
  for (double b : breaks) {
    if (b > from && b < v) {
      total += simpson(from, b);
      from = b;
    }
  }
  // The last piece runs from the last break below v up to v itself. For v inside the identity no
  // break is passed and this is the whole integral.
  return total + simpson(from, v);
}

TEST(Antiderivative, IsTheExactIntegralOfCurveThenInflator) {
  const InflatorParams<double> inflators[] = {
      full_inflator<double>(),
      {2.0, -1.0, 0.0, 0.0, 1.0},
      {1.7, -0.4, -0.3, 0.0225, 0.6},
      no_inflator<double>(),
  };
  const ClipCurveParams<double> curves[] = {hard_curve(0.5), soft_curve(0.5, 1.0, 2.0), soft_curve(0.1, 0.7, 1.2),
                                            soft_curve(0.25, 0.6, 5.0)};
  for (const auto& r : curves) {
    for (const auto& inf : inflators) {
      const Antiderivative g = build_antiderivative(r, inf);
      // The points fall below, inside and beyond the knees. The last curve has a width of 1.75 and
      // its knee ends at 2.0, so for that one even 1.6 is still inside it.
      for (double v : {0.05, 0.2, 0.45, 0.55, 0.9, 1.2, 1.6}) {
        EXPECT_NEAR(g.evaluate(v), integrate_composite(r, inf, v), 5e-9)
            << "knee " << r.knee << " mix " << inf.mix << " v " << v;
      }
    }
  }
}

TYPED_TEST(ShapingTwins, AdaaOfEqualNeighboursIsTheCurveAtTheirMidpoint) {
  using T = TypeParam;
  const auto r = soft_curve<T>(T(0.5), T(1), T(2));
  for (const auto& inf : {no_inflator<T>(), full_inflator<T>()}) {
    std::vector<T> block{T(0.9), T(0.9)};
    // Previous equals both samples, so each step is 0 and both outputs come from the fallback. The
    // midpoint of 0.9 and 0.9 is 0.9, where the curve gives 0.9 - 0.5 * 0.16 = 0.82 before the
    // inflator.
    T previous = T(0.9);
    ShapingState state;
    const std::vector<ClipCurveParams<T>> curves{r};
    const std::vector<InflatorParams<T>> inflators{inf};
    clip_kernel<T>(block, std::nullopt, Clip<T>{curves, inflators, false}, 2, previous, state);
    const T expected = inflate(curve(T(0.9), r), r.ceiling, inf);
    EXPECT_NEAR(block[0], expected, 1e-6);
    EXPECT_NEAR(block[1], expected, 1e-6);
  }
}

TYPED_TEST(ShapingTwins, DeltaIsExactlyZeroWhileTheSignalStaysLinear) {
  using T = TypeParam;
  std::vector<T> input;
  // The peak of 0.45 stays under the knee and the ceiling of 0.5, so neither curve leaves the
  // identity.
  for (int i = 0; i < 64; ++i) input.push_back(T(0.45) * static_cast<T>(std::sin(0.3 * i)));
  for (const auto& r : {hard_curve<T>(T(0.5)), soft_curve<T>(T(0.5), T(1), T(3))}) {
    for (bool plain : {true, false}) {
      std::vector<T> block = input;
      // Filled with 99 so that a delta the kernel left unwritten can't pass for an exact 0.
      std::vector<T> delta(input.size(), T(99));
      T previous = T(0);
      ShapingState state;
      const std::vector<ClipCurveParams<T>> curves(input.size(), r);
      const std::vector<InflatorParams<T>> inflators(input.size(), no_inflator<T>());
      const ShapingReport report =
          clip_kernel<T>(block, std::span<T>(delta), Clip<T>{curves, inflators, plain}, 1, previous, state);
      for (T d : delta) ASSERT_EQ(d, T(0));
      EXPECT_EQ(report.gain_reduction_db, 0.0);
      EXPECT_EQ(report.activity, 0);
      // Without ADAA a linear signal passes unchanged. With it and no look-ahead, each output is
      // the mean of the sample and the one before, so the block differs from the input although
      // the delta, taken against that same mean, is 0.
      if (plain) {
        EXPECT_EQ(block, input);
      }
      // The carried value is the last input sample, not the last shaped one. The next call needs
      // it as the lower end of its first step.
      EXPECT_EQ(previous, input.back());
    }
  }
}

TYPED_TEST(ShapingTwins, ActivityAndGainReduction) {
  using T = TypeParam;
  struct Case {
    ClipCurveParams<T> record;
    T peak;
    std::uint8_t activity;
    double gain_reduction_db;
  };
  const auto soft = soft_curve<T>(T(0.5), T(1), T(2));
  const auto hard = hard_curve<T>(T(0.5));
  const Case cases[] = {
      {soft, T(0.4), 0, 0.0},
      {soft, T(0.9), 1, 20.0 * std::log10(0.9 / (0.9 - 0.5 * 0.16))},
      {soft, T(1.5), 2, 20.0 * std::log10(1.5)},
      {hard, T(0.49), 0, 0.0},
      {hard, T(1.0), 2, 20.0 * std::log10(2.0)},
      {hard, T(0), 0, 0.0},
  };
  for (const Case& c : cases) {
    for (bool plain : {true, false}) {
      // The peak is the negative sample, so a report that looked at signed values would find only
      // half of it.
      std::vector<T> block{T(0), c.peak / T(2), -c.peak, T(0)};
      T previous = T(0);
      ShapingState state;
      const std::vector<ClipCurveParams<T>> curves(4, c.record);
      const std::vector<InflatorParams<T>> inflators(4, no_inflator<T>());
      const ShapingReport report =
          clip_kernel<T>(block, std::nullopt, Clip<T>{curves, inflators, plain}, 1, previous, state);
      EXPECT_EQ(report.activity, c.activity) << c.peak;
      EXPECT_NEAR(report.gain_reduction_db, c.gain_reduction_db, 1e-5) << c.peak;
    }
  }
}

TYPED_TEST(ShapingTwins, CurveOnlyAdaaReportsWhatItsChunksReportOneByOne) {
  // A call's activity and gain reduction against the chunks taken one by
  // one: each its input peak, the curve at it and its activity. Loud and
  // quiet stretches, runs of equal records broken by others and one record
  // throughout (each kind, loud and within the knee), calls of 5 to 80
  // chunks, the delta alone, with the shaped samples and without a delta.
  using T = TypeParam;
  const std::vector<ClipCurveParams<T>> kinds = adaa_curves<T>();
  const auto activity = [](T peak, const ClipCurveParams<T>& r) -> std::uint8_t {
    // A hard curve has no knee to be inside, so it goes from 0 straight to 2. The margin of 1e-5
    // counts a peak that rounding left just below the ceiling, or below the end of the knee, as
    // having reached it.
    if (r.hard) return peak >= r.ceiling - T(1e-5) ? 2 : 0;
    if (peak >= (r.knee + r.knee_width) - T(1e-5)) return 2;
    return peak > r.knee ? 1 : 0;
  };
  constexpr std::size_t kMixed = 3;  // past the kinds: runs of records broken by others
  for (const std::size_t pattern : {kMixed, std::size_t{0}, std::size_t{1}, std::size_t{2}})
    for (const double spread : {1.6, 0.95})
      for (const std::size_t block : {kAdaaChunk * 80, kAdaaChunk * 13, kAdaaChunk * 5}) {
        // Seeded afresh for each combination, so calls of different lengths are compared on the
        // same noise for a given spread.
        std::mt19937 rng(29);
        std::vector<T> input;
        for (int part = 0; part < 2; ++part) std::ranges::copy(adaa_input<T>(rng, spread), std::back_inserter(input));
        for (std::size_t i = 0; i < input.size(); ++i) {
          const double envelope = 0.5 + 0.5 * std::sin(0.004 * static_cast<double>(i));
          input[i] = static_cast<T>(static_cast<double>(input[i]) * envelope);
        }
        for (const int route : {0, 1, 2}) {  // delta alone, shaped with delta, shaped alone
          std::vector<ClipCurveParams<T>> curves;
          for (std::size_t m = 0; m < input.size() / kAdaaChunk; ++m) {
            // In the mixed pattern the record changes every 11 chunks, and each chunk with m % 7
            // == 3 takes the next kind along. Chunks 0 to 2 use kind 0, chunk 3 uses kind 1, and
            // chunk 4 is back at kind 0.
            curves.push_back(pattern != kMixed ? kinds[pattern]
                                               : kinds[(m / 11 + (m % 7 == 3 ? 1 : 0)) % kinds.size()]);
          }
          const std::vector<InflatorParams<T>> inflators(curves.size(), no_inflator<T>());
          std::vector<T> samples = input, delta(input.size());
          T previous = T(0.25);
          ShapingState state;
          for (std::size_t begin = 0; begin < input.size(); begin += block) {
            // 80 chunks in calls of 13 leave a last call of 2 chunks, so the length is cut to what
            // remains.
            const std::size_t len = std::min(block, input.size() - begin);
            const Clip<T> settings{std::span(curves).subspan(begin / kAdaaChunk),
                                   std::span(inflators).subspan(begin / kAdaaChunk), false};
            const std::optional<std::span<T>> d =
                route == 2 ? std::nullopt : std::optional<std::span<T>>(std::span(delta).subspan(begin, len));
            const ShapingReport report = clip_kernel<T>(std::span(samples).subspan(begin, len), d, settings, kAdaaChunk,
                                                        previous, state, {}, route != 0);
            T in = T(0), shaped = T(0);
            std::uint8_t most = 0;
            // Peaks are read from input, because samples may have been overwritten by the call
            // just made.
            for (std::size_t from = begin; from < begin + len; from += kAdaaChunk) {
              const ClipCurveParams<T>& r = curves[from / kAdaaChunk];
              T peak = T(0);
              for (std::size_t i = from; i < from + kAdaaChunk; ++i) peak = std::max(peak, std::fabs(input[i]));
              in = std::max(in, peak);
              // The largest shaped magnitude is kept over the whole call, apart from the input
              // peak. The two may come from different chunks when the records differ, and the
              // reported reduction is the ratio of these two maxima, not the largest reduction of
              // one chunk.
              shaped = std::max(shaped, curve_magnitude(peak, r));
              most = std::max(most, activity(peak, r));
            }
            // Worked out in T and widened only for the comparison, since the report must match
            // exactly. The outer check keeps a silent call from dividing 0 by 0, and a negative
            // result is reported as 0.
            const T db = in > T(0) && shaped > T(0) ? T(20) * std::log10(in / shaped) : T(0);
            ASSERT_EQ(report.activity, most) << begin << " route " << route << " pattern " << pattern << " " << spread;
            ASSERT_EQ(report.gain_reduction_db, static_cast<double>(db > T(0) ? db : T(0)))
                << begin << " route " << route << " pattern " << pattern << " " << spread;
          }
        }
      }
}

TEST(ClipKernel, RecordChangeBetweenChunksUsesTheNewCurveAtBothEnds) {
  const auto first = soft_curve(0.3, 0.8, 2.0);
  const auto second = soft_curve(0.1, 0.6, 4.0);
  const std::vector<ClipCurveParams<double>> curves{first, second};
  for (const auto& inf : {no_inflator<double>(), full_inflator<double>()}) {
    const std::vector<InflatorParams<double>> inflators{inf, inf};
    std::vector<double> block{0.7, 0.95, 0.2, -0.5};  // chunk 2: two samples per record
    double previous = 0.4;
    ShapingState state;
    clip_kernel<double>(block, std::nullopt, Clip<double>{curves, inflators, false}, 2, previous, state);
    // Sample 2 opens the second record, but the sample before it, 0.95, was shaped under the
    // first. Both ends of the quotient must use the new antiderivative: a value of the old one
    // differs by more than the step explains and would show as a click.
    const Antiderivative g = build_antiderivative(second, inf);
    const double expected = (g.evaluate(0.2) - g.evaluate(0.95)) / (0.2 - 0.95);
    EXPECT_NEAR(block[2], std::clamp(expected, -0.6, 0.6), 1e-12);
    // The raw last input is carried, so a following call can evaluate it under whatever record
    // comes next.
    EXPECT_EQ(previous, -0.5);
  }
}

TEST(ClipKernel, FullAdaaReusesThePreviousValueOnlyForTheSameInput) {
  const auto r = soft_curve(0.3, 0.8, 2.0);
  const auto inf = full_inflator<double>();
  ShapingState state;
  // The arguments are the new sample, then the one before: the step is 0.9 - 0.5 = 0.4. The call
  // leaves 0.9 and its antiderivative in the state, ready for a next step that starts there.
  const double y1 = adaa_step(state, 0.9, 0.5, r, inf);
  EXPECT_TRUE(state.has_previous);
  EXPECT_EQ(state.previous_x, 0.9);
  const Antiderivative& g = state.antiderivative;
  EXPECT_NEAR(y1, (g.evaluate(0.9) - g.evaluate(0.5)) / 0.4, 1e-15);
  // A different x1 than the cached input is evaluated afresh.
  const double y2 = adaa_step(state, 0.1, 0.6, r, inf);
  EXPECT_NEAR(y2, (g.evaluate(0.1) - g.evaluate(0.6)) / -0.5, 1e-15);
}

TEST(ClipKernel, CurveOnlyAdaaRunsOfEqualRecordsMatchChunkByChunkCalls) {
  // One call over many chunks (the antiderivative built once per run of equal
  // records) against one call per chunk (built every time): the same bits.
  const auto a = soft_curve(0.3f, 0.8f, 2.0f);
  const auto b = soft_curve(0.2f, 0.9f, 3.0f);
  // Runs of three, two and two. The return to a after b matters: the antiderivative of b must not
  // be kept for it.
  const std::vector<ClipCurveParams<float>> curves{a, a, a, b, b, a, a};
  const std::vector<InflatorParams<float>> inflators(curves.size(), no_inflator<float>());
  constexpr std::size_t kChunk = 16;
  std::vector<float> input(curves.size() * kChunk);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = 1.2f * std::sin(0.07f * static_cast<float>(i));
  std::vector<float> whole = input, whole_delta(input.size()), pieces = input, pieces_delta(input.size());
  float previous_whole = 0.1f, previous_pieces = 0.1f;
  ShapingState state_whole, state_pieces;
  clip_kernel<float>(whole, std::span<float>(whole_delta), Clip<float>{curves, inflators, false}, kChunk,
                     previous_whole, state_whole);
  // The pieces share one previous sample and one state across the calls, just as the single call
  // does internally. Resetting either between the chunks would change the first sample of a chunk.
  for (std::size_t m = 0; m < curves.size(); ++m) {
    clip_kernel<float>(std::span<float>(pieces).subspan(m * kChunk, kChunk),
                       std::span<float>(pieces_delta).subspan(m * kChunk, kChunk),
                       Clip<float>{std::span(curves).subspan(m, 1), std::span(inflators).subspan(m, 1), false}, kChunk,
                       previous_pieces, state_pieces);
  }
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Comparing bits is stricter than comparing values: it tells -0.0 from 0.0 and can also match
    // one NaN with another.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(whole[i]), std::bit_cast<std::uint32_t>(pieces[i])) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(whole_delta[i]), std::bit_cast<std::uint32_t>(pieces_delta[i])) << i;
  }
}

TYPED_TEST(ShapingTwins, CurveOnlyAdaaDeltaAloneHasTheBitsOfTheDeltaBesideTheShapedSamples) {
  // Asked for the delta alone, the kernel skips the samples whose delta is
  // exactly 0: quiet stretches of every length, loud ones, runs of equal
  // records across pieces, a ramp (a record of its own for every chunk, the
  // inflator on in three of them, which shapes their samples in place), and
  // the special values, in blocks of one call each.
  using T = TypeParam;
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  const std::vector<ClipCurveParams<T>> kinds = adaa_curves<T>();
  std::mt19937 rng(11);
  std::vector<T> input;
  // Four parts of 640 samples make 2560, or 160 chunks, which is what the longest block below
  // covers in one call.
  for (int part = 0; part < 4; ++part) std::ranges::copy(adaa_input<T>(rng, 2.0), std::back_inserter(input));
  for (std::size_t i = 0; i < input.size(); ++i) {
    const double envelope =
        0.5 + 0.5 * std::sin(0.013 * static_cast<double>(i) * (1.0 + 0.002 * static_cast<double>(i)));
    // The envelope is squared, so its low stretches fall well below the knee. Its sine speeds up
    // along the input, which makes the quiet stretches shorter and shorter.
    input[i] = static_cast<T>(static_cast<double>(input[i]) * envelope * envelope);
  }
  const T specials[] = {
      kinds[0].knee, -kinds[0].knee, std::numeric_limits<T>::infinity(), std::numeric_limits<T>::quiet_NaN(),
      T(0),          T(1e-30)};
  // From 200 on in steps of 29, so each special value lies among ordinary samples and falls at a
  // different place within its chunk.
  for (std::size_t i = 0; i < std::size(specials); ++i) input[200 + 29 * i] = specials[i];
  // A piece of 64 samples that ends loud, the next one quiet, then a loud start.
  for (const std::size_t piece : {2u, 13u, 22u}) {
    // For piece 2 this sets sample 127 loud, 190 and 191 quiet and 192 loud. The sample before a
    // piece decides whether its first delta is 0, so the edges are where a skip could go wrong.
    input[64 * piece - 1] = T(1.5);
    input[64 * piece + 62] = input[64 * piece + 63] = T(0.1);
    input[64 * piece + 64] = T(1.3);
  }
  std::vector<ClipCurveParams<T>> curves;
  // Runs of 40 equal records. The loop below then replaces chunks 60 to 99 with records that each
  // differ from the one before.
  for (std::size_t m = 0; m < input.size() / kAdaaChunk; ++m) curves.push_back(kinds[(m / 40) % kinds.size()]);
  std::vector<InflatorParams<T>> inflators(curves.size(), no_inflator<T>());
  for (std::size_t m = 60; m < 100; ++m) {
    const T step = static_cast<T>(m - 60);
    curves[m] = soft_curve<T>(T(0.3) + T(0.005) * step, T(0.85) + T(0.002) * step, T(2) + T(0.02) * step);
  }
  for (const std::size_t m : {70u, 71u, 90u}) inflators[m] = full_inflator<T>();
  // Loud across the ends of the inflated stretches.
  for (const std::size_t m : {72u, 91u}) {
    // The last sample of the inflated stretch and the first after it are both loud. That step
    // needs the unshaped value of the sample before, which the inflated chunk has by then
    // overwritten in the block.
    input[kAdaaChunk * m - 1] = T(1.45);
    input[kAdaaChunk * m] = T(-1.35);
  }
  // A ramp chunk whose first step is below the smallest the quotient takes:
  // its mean reaches back to the sample before the chunk.
  input[kAdaaChunk * 80 - 1] = input[kAdaaChunk * 80] = T(1.4);

  // One call for the whole input, then calls of 112 and 48 samples. The 64-sample pieces then lie
  // differently in each case, and the carried values are put to use at many more places.
  for (const std::size_t block : {kAdaaChunk * 160, kAdaaChunk * 7, kAdaaChunk * 3}) {
    // scratch goes into the call that asks for the delta alone. Its contents aren't compared,
    // since inflated chunks may still be shaped in it; the delta and the carried values are what
    // count.
    std::vector<T> shaped = input, with_shaped(input.size()), alone(input.size()), scratch = input;
    T previous_shaped = T(0.25), previous_alone = T(0.25);
    ShapingState state_shaped, state_alone;
    for (std::size_t begin = 0; begin < input.size(); begin += block) {
      const std::size_t len = std::min(block, input.size() - begin);
      const Clip<T> settings{std::span(curves).subspan(begin / kAdaaChunk),
                             std::span(inflators).subspan(begin / kAdaaChunk), false};
      const ShapingReport a =
          clip_kernel<T>(std::span(shaped).subspan(begin, len), std::span(with_shaped).subspan(begin, len), settings,
                         kAdaaChunk, previous_shaped, state_shaped);
      const ShapingReport b =
          clip_kernel<T>(std::span(scratch).subspan(begin, len), std::span(alone).subspan(begin, len), settings,
                         kAdaaChunk, previous_alone, state_alone, {}, false);
      // Skipping samples must not change the report: activity and reduction are still owed for
      // stretches whose delta was never computed.
      ASSERT_EQ(a.activity, b.activity) << begin;
      ASSERT_EQ(a.gain_reduction_db, b.gain_reduction_db) << begin;
      ASSERT_EQ(std::bit_cast<Bits>(previous_shaped), std::bit_cast<Bits>(previous_alone)) << begin;
    }
    for (std::size_t i = 0; i < input.size(); ++i) {
      ASSERT_EQ(std::bit_cast<Bits>(with_shaped[i]), std::bit_cast<Bits>(alone[i])) << block << " " << i;
    }
  }
}

TYPED_TEST(ShapingTwins, RampChunksOfEveryLengthHaveTheBitsOfTheDeltaBesideTheShapedSamples) {
  // A ramp (every chunk its own record) at the chunk lengths the delta route
  // takes with a count known in advance (8, 16, 32) and at others (3, 12,
  // 64): its records move across soft ones, the identity's edge and hard
  // ones (where the knee meets the ceiling), as a Ceiling gliding below
  // Clean Below makes them; quiet chunks, loud ones and the special values
  // among them; blocks of whole chunks and blocks that end inside one. The
  // delta alone has the bits of the delta beside the shaped samples, and
  // the peaks and activity are the same.
  using T = TypeParam;
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  for (const std::size_t chunk : {8u, 16u, 32u, 3u, 12u, 64u}) {
    std::mt19937 rng(static_cast<unsigned>(23 + chunk));
    std::normal_distribution<double> noise(0.0, 0.5);
    const std::size_t records = 96;
    std::vector<T> input(records * chunk);
    for (std::size_t i = 0; i < input.size(); ++i) {
      // Every fourth chunk quiet.
      const double level = (i / chunk) % 4 == 1 ? 0.02 : 1.0;
      input[i] = static_cast<T>(level * noise(rng));
    }
    const T specials[] = {std::numeric_limits<T>::infinity(), std::numeric_limits<T>::quiet_NaN(), T(0), T(-1e-30)};
    // The special values go to the middle of chunks 7, 20, 33 and 46, the first three under hard
    // records and the last under a soft one.
    for (std::size_t i = 0; i < std::size(specials); ++i) input[(7 + 13 * i) * chunk + chunk / 2] = specials[i];
    std::vector<ClipCurveParams<T>> curves;
    for (std::size_t m = 0; m < records; ++m) {
      const T ceiling = T(0.55) + T(0.45) * static_cast<T>(m) / T(records);
      // The ceiling rises from 0.55 and passes 0.708 between records 33 and 34. Up to there the
      // knee is pulled down onto it and the room is 0; from record 34 on the knee stays put and
      // the room grows.
      const T knee = std::min(T(0.708), ceiling);
      const T room = ceiling - knee;
      // The width is twice the room, which is k = 2 with exponent 2. A room of 1e-6 or less sets
      // the hard flag, so no division by a vanishing width is asked for.
      curves.push_back({knee, ceiling, room * T(2), T(2), room * T(2) - room <= T(1e-6)});
    }
    const std::vector<InflatorParams<T>> inflators(records, no_inflator<T>());
    // The last length cuts into a chunk for most sizes: with chunk 8 the second call starts at
    // sample 43 and gets the records from 43 / 8 = 5 on. With chunk 3 it comes to 18 samples, six
    // whole chunks. Both routes receive the same spans, so they have to agree wherever the cut
    // falls.
    for (const std::size_t block : {input.size(), chunk * 5, chunk * 5 + 3}) {
      std::vector<T> shaped = input, with_shaped(input.size()), alone(input.size()), scratch = input;
      T previous_shaped = T(0.6), previous_alone = T(0.6);
      ShapingState state_shaped, state_alone;
      for (std::size_t begin = 0; begin < input.size(); begin += block) {
        const std::size_t len = std::min(block, input.size() - begin);
        const Clip<T> settings{std::span(curves).subspan(begin / chunk), std::span(inflators).subspan(begin / chunk),
                               false};
        const ShapingReport a =
            clip_kernel<T>(std::span(shaped).subspan(begin, len), std::span(with_shaped).subspan(begin, len), settings,
                           chunk, previous_shaped, state_shaped);
        const ShapingReport b =
            clip_kernel<T>(std::span(scratch).subspan(begin, len), std::span(alone).subspan(begin, len), settings,
                           chunk, previous_alone, state_alone, {}, false);
        ASSERT_EQ(a.activity, b.activity) << chunk << " " << begin;
        ASSERT_EQ(a.gain_reduction_db, b.gain_reduction_db) << chunk << " " << begin;
      }
      for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(std::bit_cast<Bits>(with_shaped[i]), std::bit_cast<Bits>(alone[i]))
            << chunk << " " << block << " " << i;
      }
    }
  }
}

TYPED_TEST(ShapingTwins, CurveOnlyAdaaFollowsTheScalarQuotientBitForBit) {
  // The kernel evaluates vector lanes; every output must be the scalar quotient
  // of the antiderivative (or the curve for a step below 1e-6), every delta
  // the scalar difference.
  using T = TypeParam;
  std::mt19937 rng(5);
  for (const auto& r : adaa_curves<T>()) {
    std::vector<T> input = adaa_input<T>(rng, 2.0);
    const T specials[] = {r.knee,
                          r.knee + r.knee_width,
                          r.ceiling,
                          -r.knee,
                          T(0),
                          std::numeric_limits<T>::infinity(),
                          std::numeric_limits<T>::quiet_NaN(),
                          T(1e-30)};
    // Spaced by 3, so two ordinary samples lie between special values and each of them is both the
    // end of one step and the start of the next.
    for (std::size_t i = 0; i < std::size(specials); ++i) input[100 + 3 * i] = specials[i];
    const auto [output, delta, previous] = run_curve_only(input, r);
    // The largest magnitude at which the curve is still the identity: the ceiling for a hard
    // curve, the knee for a soft one.
    const T limit = r.hard ? r.ceiling : r.knee;

    const CurveAntiderivative gc(r.template cast<double>());
    const double o = static_cast<double>(r.ceiling);
    T x1 = T(0.25);
    for (std::size_t i = 0; i < input.size(); ++i) {
      const T x = input[i];
      // The step is taken in double even for float samples. A difference rounded in float could
      // fall on the other side of 1e-6 and choose the other branch.
      const double dx = static_cast<double>(x) - static_cast<double>(x1);
      const T expected =
          std::fabs(dx) >= 1e-6
              ? static_cast<T>(clamp_nan_safe(
                    (gc(std::fabs(static_cast<double>(x))) - gc(std::fabs(static_cast<double>(x1)))) / dx, -o, o))
              : curve((x1 + x) / T(2), r);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(output[i])) << i;
      } else {
        ASSERT_EQ(output[i], expected) << i << " x " << x << " x1 " << x1;
        // Equality treats 0.0 and -0.0 as the same, so the sign is checked on its own.
        ASSERT_EQ(std::signbit(output[i]), std::signbit(expected)) << i;
      }
      // When both ends lie in the identity the delta is set to a positive 0, not computed, because
      // the quotient would leave rounding noise. Otherwise it is the output less the mean of the
      // two samples, rounded in T.
      const T expected_delta = (std::fabs(x) <= limit && std::fabs(x1) <= limit) ? T(0) : output[i] - (x1 + x) / T(2);
      if (!std::isnan(expected_delta)) {
        ASSERT_EQ(delta[i], expected_delta) << i;
        ASSERT_EQ(std::signbit(delta[i]), std::signbit(expected_delta)) << i;
      }
      x1 = x;
    }
  }
}

// The mean of the curve over [lo, hi] by Simpson's rule on each piece between
// the points where its formula changes (the curve at lo when lo == hi).
template <typename T>
double numerical_mean(double lo, double hi, const ClipCurveParams<T>& r) {
  const ClipCurveParams<double> c = r.template cast<double>();
  const auto f = [&](double v) { return curve(v, c); };
  // Covers an interval of no width and also one with a NaN end, where the comparison is false.
  // Dividing by hi - lo would be meaningless in both.
  if (!(hi > lo)) return f(lo);
  std::vector<double> cuts{lo, hi};
  for (const double b : {c.knee, c.knee + c.knee_width, c.ceiling}) {
    // Breaks are taken on both sides of 0, since an interval around a sample may cross it. For a
    // hard curve the three values coincide; the pieces between equal cuts have a step of 0 and add
    // nothing.
    for (const double e : {-b, b}) {
      if (e > lo && e < hi) cuts.push_back(e);
    }
  }
  std::ranges::sort(cuts);
  constexpr int kSteps = 2048;
  double sum = 0.0;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const double a = cuts[k];
    const double step = (cuts[k + 1] - a) / kSteps;
    double piece = f(a) + f(cuts[k + 1]);
    for (int j = 1; j < kSteps; ++j) piece += (j % 2 == 1 ? 4.0 : 2.0) * f(a + j * step);
    sum += piece * step / 3.0;
  }
  return sum / (hi - lo);
}

// Each sample of a centred curve-only run, given as (before, x, after)
// triples: the run's output at every x. Zeros between the triples keep the
// peaks a share is held to within each.
template <typename T>
std::vector<T> centred_outputs(const std::vector<std::array<T, 3>>& triples, const ClipCurveParams<T>& r,
                               const InflatorParams<T>& inflator = no_inflator<T>()) {
  // Each triple is followed by as many zeros as the kernel remembers peaks. Without them a loud
  // triple would still be remembered while the next one is shaped.
  constexpr std::size_t kStride = 3 + RecentPeaks::kBefore;
  std::vector<T> input;
  for (const auto& t : triples) {
    input.insert(input.end(), t.begin(), t.end());
    input.insert(input.end(), kStride - 3, T(0));
  }
  while (input.size() % kAdaaChunk != 0) input.push_back(T(0));
  // The input moved forward by one: ahead[i] is the sample after input[i], and the last one gets a
  // 0 of its own. The two must have the same length.
  std::vector<T> ahead(input.begin() + 1, input.end());
  ahead.push_back(T(0));
  const auto run = run_curve_only(input, r, LookAhead<T>(ahead), inflator);
  std::vector<T> out;
  // The middle sample of each triple, x, sits one past the start of its stride.
  for (std::size_t k = 0; k < triples.size(); ++k) out.push_back(run.output[kStride * k + 1]);
  return out;
}

TYPED_TEST(ShapingTwins, CentredAdaaIsTheCurvesMeanOverTheIntervalAroundEachSample) {
  // The interval spans 0.93 of half the step between the samples either
  // side of x, centred on x. Where the curve at the largest of x and its
  // neighbours has left the identity by 2 dB of the ceiling or more, the
  // output is the curve's mean over it; where all three, and the three
  // samples before, stay where the curve is the identity it is x itself; in
  // between it lies between the curve at x and the mean. Never past the
  // ceiling, and the clip kernel's delta and the delta kernel are y - x.
  using T = TypeParam;
  const double tolerance = sizeof(T) == 4 ? 2e-6 : 1e-9;
  std::mt19937 rng(9);
  for (const auto& r : adaa_curves<T>()) {
    const double limit = static_cast<double>(r.hard ? r.ceiling : r.knee);
    const double o = static_cast<double>(r.ceiling);
    for (const double spread : {3.0, limit, 1.2 * o}) {
      std::vector<T> input = adaa_input<T>(rng, spread);
      // A sample that is the negative of the one before gives steps across zero, where the
      // interval may reach both the positive and the negative side of the curve.
      for (std::size_t i = 9; i < input.size(); i += 41) input[i] = -input[i - 1];
      std::vector<T> ahead(input.begin() + 1, input.end());
      // The sample after the end is 0.3 and the one before the start 0.25. Both are below the
      // smallest limit of the three curves, 0.4, so with a spread of exactly the limit they leave
      // the whole run in the identity.
      ahead.push_back(T(0.3));
      const auto [output, delta, previous] = run_curve_only(input, r, LookAhead<T>(ahead));
      std::vector<T> monitor = input;
      T monitor_previous = T(0.25);
      const std::vector<ClipCurveParams<T>> curves(input.size() / kAdaaChunk, r);
      // The delta kernel is given its own peak history and its own previous sample. It must reach
      // the same shares as the clip kernel from these alone.
      RecentPeaks monitor_recent;
      clip_delta_kernel<T>(monitor, curves, kAdaaChunk, false, monitor_previous, monitor_recent, LookAhead<T>(ahead));
      std::size_t quiet = 0, averaged = 0, between = 0;
      T x1 = T(0.25);
      std::vector<double> largests;  // of each sample and its neighbours
      for (std::size_t i = 0; i < input.size(); ++i) {
        const T x = input[i];
        const double xd = static_cast<double>(x);
        const double before = static_cast<double>(x1);
        const double after = static_cast<double>(ahead[i]);
        const double half = std::fabs(after - before) * kCentredHalfWidth;
        const double mean = numerical_mean(xd - half, xd + half, r);
        const double largest = std::max({std::fabs(before), std::fabs(xd), std::fabs(after)});
        largests.push_back(largest);
        // The maximum over this sample and the remembered ones before it; near the start there are
        // fewer, hence the minimum with i + 1. A peak just past still keeps the exact identity
        // away.
        const double held = *std::max_element(
            largests.end() - std::min<std::ptrdiff_t>(i + 1, 1 + RecentPeaks::kBefore), largests.end());
        const double y = static_cast<double>(output[i]);
        // For inputs beyond 1 the tolerance grows with the sample, as the rounding of interval
        // ends and integrals does.
        const double scale = std::max(1.0, std::fabs(xd));
        if (held <= limit) {
          ++quiet;
          ASSERT_EQ(output[i], x) << i;
        } else if (largest - static_cast<double>(curve(static_cast<T>(largest), r)) >=
                   (std::pow(10.0, 2.0 / 20.0) - 1.0) * o * (1.0 + 1e-6)) {
          ++averaged;
          ASSERT_NEAR(y, std::clamp(mean, -o, o), tolerance * scale) << i << " x " << x << " x1 " << x1;
        } else {
          ++between;
          // Both ends of the allowed range count, since the mean may lie above or below the curve
          // at x, depending on the neighbours.
          const double shaped = static_cast<double>(curve(x, r));
          ASSERT_GE(y, std::min(shaped, mean) - tolerance * scale) << i << " x " << x << " x1 " << x1;
          ASSERT_LE(y, std::max(shaped, mean) + tolerance * scale) << i << " x " << x << " x1 " << x1;
        }
        ASSERT_LE(std::fabs(output[i]), r.ceiling) << i;
        ASSERT_EQ(delta[i], output[i] - x) << i;
        ASSERT_EQ(monitor[i], output[i] - x) << i;
        x1 = x;
      }
      EXPECT_EQ(previous, input.back());
      EXPECT_EQ(monitor_previous, input.back());
      EXPECT_GT(quiet + averaged + between, 0u);
      // Makes sure the branches above were reached: a spread of the limit must stay in the
      // identity throughout, a wide one must be mostly averaged, and one just above the ceiling
      // must meet the transition.
      if (spread == limit) {
        EXPECT_EQ(quiet, input.size());
      } else if (spread == 3.0) {
        EXPECT_GT(averaged, input.size() / 2);
      } else {
        EXPECT_GT(between, 10u);
      }
    }

    // Extremes: nothing finite passes the ceiling, NaN stays NaN.
    const T extremes[] = {std::numeric_limits<T>::max(),      -std::numeric_limits<T>::max(),      T(1e9),
                          std::numeric_limits<T>::infinity(), std::numeric_limits<T>::quiet_NaN(), T(0)};
    std::vector<std::array<T, 3>> triples;
    for (const T a : extremes) {
      for (const T b : extremes) {
        // Each pair of extremes is used twice: once as the neighbours of an ordinary sample, and
        // once as the sample itself and its next neighbour.
        triples.push_back({a, T(0.5) * r.ceiling, b});
        triples.push_back({T(0.3), a, b});
      }
    }
    const std::vector<T> out = centred_outputs(triples, r);
    for (std::size_t k = 0; k < triples.size(); ++k) {
      // A NaN sample must stay NaN. An ordinary sample next to NaN or infinity may give NaN too,
      // and is held to the ceiling only when its output is a number.
      if (std::isnan(triples[k][1])) {
        EXPECT_TRUE(std::isnan(out[k])) << k;
      } else if (!std::isnan(out[k])) {
        EXPECT_LE(std::fabs(out[k]), r.ceiling) << k;
      }
    }
  }
}

TYPED_TEST(ShapingTwins, CentredAdaaHasNoJumpAcrossTheKneeAndTheCeiling) {
  // A sample, or one of its neighbours, swept in small steps through the
  // knee, Clean Below and the ceiling: the output moves by no more than a few
  // times the step, without Inflate and with a little or half of it.
  using T = TypeParam;
  // Float needs the coarser step: at 1e-5 its rounding would be a sizeable part of the movement
  // that is being bounded.
  const double step = sizeof(T) == 4 ? 1e-4 : 1e-5;
  InflatorParams<T> little = full_inflator<T>(), half = full_inflator<T>();
  little.mix = T(0.004);
  half.mix = T(0.5);
  for (const auto& r : adaa_curves<T>()) {
    for (const InflatorParams<T>& inflator : {no_inflator<T>(), little, half}) {
      const double limit = static_cast<double>(r.hard ? r.ceiling : r.knee);
      const double o = static_cast<double>(r.ceiling);
      struct Sweep {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; the sweep
        // position arrives as their argument.
        std::array<double, 3> (*at)(double s);
      };
      const Sweep sweeps[] = {
          {"all three scaled",
           [](double s) {
             return std::array<double, 3>{0.9 * s, s, -0.3 * s};
           }},
          {"x alone",
           [](double s) {
             return std::array<double, 3>{0.0, s, 0.0};
           }},
          {"x alone, negative",
           [](double s) {
             return std::array<double, 3>{0.1, -s, 0.2};
           }},
          {"the next sample",
           [](double s) {
             return std::array<double, 3>{0.2, 0.3, s};
           }},
          {"the sample before, negative",
           [](double s) {
             return std::array<double, 3>{-s, 0.35, 0.1};
           }},
      };
      for (const Sweep& sweep : sweeps) {
        std::vector<std::array<T, 3>> triples;
        // Starts at half the limit, well inside the identity, and runs to one and a half times the
        // ceiling, so each boundary in between is crossed in small steps.
        for (double s = 0.5 * limit; s <= 1.5 * o; s += step) {
          const auto t = sweep.at(s);
          triples.push_back({static_cast<T>(t[0]), static_cast<T>(t[1]), static_cast<T>(t[2])});
        }
        const std::vector<T> out = centred_outputs(triples, r, inflator);
        double largest = 0.0;
        for (std::size_t k = 1; k < out.size(); ++k) {
          // Neighbouring outputs belong to neighbouring sweep positions. A switch between two
          // formulas that didn't meet would show here as a difference much larger than the step.
          largest = std::max(largest, std::fabs(static_cast<double>(out[k]) - static_cast<double>(out[k - 1])));
        }
        EXPECT_LE(largest, 4.0 * step) << sweep.name << ", limit " << limit << ", Inflate " << inflator.mix;
      }
    }
  }
}

TYPED_TEST(ShapingTwins, CentredFullAdaaStaysWithinTheCeilingAndKeepsNoPreviousValue) {
  using T = TypeParam;
  const auto r = soft_curve<T>(T(0.5), T(1), T(2));
  const std::vector<ClipCurveParams<T>> curves(8, r);
  const std::vector<InflatorParams<T>> inflators(8, full_inflator<T>());
  const std::vector<T> input{T(0.5), T(-0.5), T(2), T(-2), std::numeric_limits<T>::max(), T(1e9), T(1e9), T(0.1)};
  std::vector<T> ahead(input.begin() + 1, input.end());
  ahead.push_back(T(0.1));
  std::vector<T> output = input;
  std::vector<T> delta(input.size());
  T previous = T(2);
  ShapingState state;
  clip_kernel<T>(output, std::span<T>(delta), Clip<T>{curves, inflators, false}, 1, previous, state,
                 LookAhead<T>(ahead));
  // Each centred interval has its own two ends, so the value at the last sample isn't the start of
  // the next interval and must not be left behind as if it were.
  EXPECT_FALSE(state.has_previous);
  const ClipCurveParams<double> r64 = r.template cast<double>();
  const InflatorParams<double> i64 = full_inflator<T>().template cast<double>();
  const Antiderivative g = build_antiderivative(r64, i64);
  T x1 = T(2);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const T x = input[i];
    // The kernel's full route is compared with the scalar function it stands for, given the
    // unshaped sample before, the sample itself and the one after. Narrowing the result to T is
    // the last step, so the match is exact.
    EXPECT_EQ(output[i], static_cast<T>(centred_adaa_value(g, x1, x, ahead[i], r64, i64))) << i;
    EXPECT_LE(std::fabs(output[i]), T(1)) << i;
    EXPECT_EQ(delta[i], output[i] - x) << i;
    x1 = x;
  }
  EXPECT_EQ(output[6], T(1));  // a constant far above the curve: the ceiling
}

TEST(CurveAdaaLanes, EveryWidthGivesTheScalarBits) {
  std::vector<const lanes::CurveAdaaKernels*> widths{&lanes::sse3_kernels()};
  // The wider kernels may be absent on the machine that runs the test, in which case the pointer
  // is null and the SSE3 set alone is checked.
  if (lanes::avx2_kernels() != nullptr) widths.push_back(lanes::avx2_kernels());
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> dist(0.0, 2.0);
  const ClipCurveParams<double> records[] = {soft_curve(0.708, 1.0, 2.0), soft_curve(0.3, 0.8, 3.0), hard_curve(0.8)};
  // 67 is 33 pairs and 1 left over for two doubles per vector, and 16 fours and 3 left over for
  // four.
  constexpr std::size_t kN = 67;  // a tail after the full vectors of either width
  for (const auto& r : records) {
    const CurveAntiderivative gc(r);
    std::vector<double> v(kN), xs(kN + 1);
    for (int round = 0; round < 2000; ++round) {
      for (double& x : v) x = dist(rng);
      // The offsets 0, 3, 5 and 7 keep the special values in different places, and the moving
      // index takes them through each vector position and the tail.
      v[round % kN] = r.knee;
      v[(round + 7) % kN] = r.knee + r.knee_width;
      if (round % 5 == 0) v[(round + 3) % kN] = std::numeric_limits<double>::quiet_NaN();
      if (round % 7 == 0) v[(round + 5) % kN] = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i <= kN; ++i) xs[i] = dist(rng) - 1.0;
      // Two equal neighbours make a step of 0, so the quotient is infinite or NaN before the
      // clamp. Its bits are still compared, although the step flag tells the caller not to use it.
      if (round % 3 == 0) xs[round % kN + 1] = xs[round % kN];
      for (const auto* kernels : widths) {
        std::vector<double> g(kN + 1), q(kN);
        std::vector<std::uint8_t> step(kN);
        // Results go in from index 1, which leaves g[0] for the value at the sample before the
        // block. The quotient i then uses g[i] and g[i + 1].
        kernels->antiderivative(gc, v.data(), g.data() + 1, kN);
        // An arbitrary value will do: xs and g aren't related in this test, which checks the
        // arithmetic of the quotient and not its meaning.
        g[0] = 0.25;
        kernels->quotients(xs.data(), g.data(), r.ceiling, 1e-6, q.data(), step.data(), kN);
        for (std::size_t i = 0; i < kN; ++i) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(g[i + 1]), std::bit_cast<std::uint64_t>(gc(v[i])))
              << "v " << v[i] << (kernels == widths[0] ? " (SSE3)" : " (AVX2)");
          const double dx = xs[i + 1] - xs[i];
          const double expected = clamp_nan_safe((g[i + 1] - g[i]) / dx, -r.ceiling, r.ceiling);
          ASSERT_EQ(std::bit_cast<std::uint64_t>(q[i]), std::bit_cast<std::uint64_t>(expected)) << i;
          ASSERT_EQ(step[i] != 0, std::fabs(dx) >= 1e-6) << i;
        }
        // Intervals given by their ends: the same quotient, and no step for an
        // infinite or NaN width.
        std::vector<double> lo(xs.begin(), xs.begin() + kN), hi(xs.begin() + 1, xs.end());
        if (round % 4 == 0) hi[round % kN] = std::numeric_limits<double>::infinity();
        // The two edits differ in what is expected. An infinite upper end gives an infinite width
        // and a clear flag, whereas a lower end of minus the largest double still gives a finite
        // width, so that flag must be set.
        if (round % 6 == 0) lo[(round + 2) % kN] = -std::numeric_limits<double>::max();
        kernels->interval_quotients(lo.data(), hi.data(), g.data(), g.data() + 1, r.ceiling, 1e-6, q.data(),
                                    step.data(), kN);
        for (std::size_t i = 0; i < kN; ++i) {
          const double dx = hi[i] - lo[i];
          const double expected = clamp_nan_safe((g[i + 1] - g[i]) / dx, -r.ceiling, r.ceiling);
          ASSERT_EQ(std::bit_cast<std::uint64_t>(q[i]), std::bit_cast<std::uint64_t>(expected)) << i;
          ASSERT_EQ(step[i] != 0, std::fabs(dx) >= 1e-6 && std::isfinite(dx)) << i;
        }
      }
    }
  }
}

TYPED_TEST(ShapingTwins, TrailingDeltasOfEveryWidthGiveTheScalarBits) {
  // The one-pass delta against the scalar quotient of the antiderivative,
  // narrowed, less the mean in the sample precision: every length up to 64
  // (a tail after the full vectors of either width), steps below 1e-6
  // flagged, the knee's ends, NaN and infinity.
  using T = TypeParam;
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  std::vector<const lanes::CurveAdaaKernels*> widths{&lanes::sse3_kernels()};
  if (lanes::avx2_kernels() != nullptr) widths.push_back(lanes::avx2_kernels());
  std::mt19937_64 rng(83);
  std::uniform_real_distribution<double> dist(-2.0, 2.0);
  for (const auto& r : adaa_curves<T>()) {
    const CurveAntiderivative gc(r.template cast<double>());
    const double o = static_cast<double>(r.ceiling);
    for (int round = 0; round < 600; ++round) {
      // Lengths from 1 to 64. The kernel returns one bit per sample in a 64-bit word, so 64 is as
      // far as a single call can go.
      const std::size_t m = 1 + static_cast<std::size_t>(round) % 64;
      // One sample more than the length: x[0] is the sample before the block. The kernels get a
      // pointer to x[1] and no separate argument for it, so it has to lie directly in front.
      std::vector<T> x(m + 1);
      for (T& v : x) v = static_cast<T>(dist(rng));
      // For short blocks these indices can meet, and the later assignments then win.
      x[(round + 1) % (m + 1)] = r.knee;
      x[(round + 4) % (m + 1)] = -(r.knee + r.knee_width);
      if (round % 3 == 0) x[(round + 2) % (m + 1)] = x[(round + 1) % (m + 1)];  // a step of 0
      if (round % 5 == 0) x[(round + 6) % (m + 1)] = std::numeric_limits<T>::quiet_NaN();
      if (round % 7 == 0) x[(round + 3) % (m + 1)] = std::numeric_limits<T>::infinity();
      const double g_before = gc(std::fabs(static_cast<double>(x[0])));
      for (const auto* kernels : widths) {
        std::vector<T> d(m);
        double g_last = 0.0;
        const std::uint64_t small =
            sizeof(T) == 4 ? kernels->trailing_deltas_f32(gc, reinterpret_cast<const float*>(x.data() + 1), g_before, o,
                                                          1e-6, reinterpret_cast<float*>(d.data()), m, g_last)
                           : kernels->trailing_deltas_f64(gc, reinterpret_cast<const double*>(x.data() + 1), g_before,
                                                          o, 1e-6, reinterpret_cast<double*>(d.data()), m, g_last);
        const char* width = kernels == widths[0] ? " (SSE3)" : " (AVX2)";
        for (std::size_t j = 0; j < m; ++j) {
          const double before = static_cast<double>(x[j]);
          const double now = static_cast<double>(x[j + 1]);
          const double dx = now - before;
          // Written as a negated comparison so that a NaN step counts as small as well. Flagged
          // samples are skipped below, since their delta comes from the curve and not from the
          // quotient.
          ASSERT_EQ(((small >> j) & 1) != 0, !(std::fabs(dx) >= 1e-6)) << j << width;
          if ((small >> j) & 1) continue;
          const double q = clamp_nan_safe((gc(std::fabs(now)) - gc(std::fabs(before))) / dx, -o, o);
          const T expected = static_cast<T>(q) - (x[j] + x[j + 1]) * T(0.5);
          ASSERT_EQ(std::bit_cast<Bits>(d[j]), std::bit_cast<Bits>(expected)) << j << " of " << m << width;
        }
        // The antiderivative at the last sample is handed back to serve as g_before of the next
        // call. It has to be exact, or the first quotient after it would differ.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(g_last),
                  std::bit_cast<std::uint64_t>(gc(std::fabs(static_cast<double>(x[m])))))
            << width;
      }
    }
  }
}

TEST(UnitPower, AgreesWithPowBitForBit) {
  std::mt19937_64 rng(16);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Down to 2^-420, whose cube is 2^-1260, below the smallest subnormal double of 2^-1074. A power
  // made by repeated multiplication has to underflow just as pow does.
  std::uniform_real_distribution<double> exponent(-420.0, 0.0);
  std::vector<double> values{0.0,      1.0,        0.5,           0.25,      0x1p-400,
                             0x1p-401, 0x1.8p-400, 1.0 - 0x1p-53, 0x1p-1022, 0x1.000001p0 / 2.0};
  for (int i = 0; i < 2'000'000; ++i) values.push_back(unit(rng));
  for (int i = 0; i < 2'000'000; ++i) values.push_back(std::exp2(exponent(rng)));
  // Squares whose rounding sits on or near a tie: 27 significant bits.
  for (int i = 0; i < 1'000'000; ++i)
    values.push_back(std::ldexp(static_cast<double>((rng() >> 37) | (1u << 26)), -27));
  std::size_t mismatches = 0;
  for (const double t : values) {
    // The exponents that k = 2, 3 and 1.5 give through k / (k - 1).
    for (const double e : {2.0, 1.5, 3.0}) {
      const double expected = std::pow(t, e);
      // The counter moves only when the bits differ. The first four mismatches are printed, and
      // the rest are counted for the final check without flooding the log.
      if (std::bit_cast<std::uint64_t>(unit_power(t, e)) != std::bit_cast<std::uint64_t>(expected) &&
          ++mismatches < 5) {
        ADD_FAILURE() << std::hexfloat << "t " << t << " e " << e;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(ShapingChunk, FollowsFactorAdaaAndRecordRules) {
  const std::vector<ClipCurveParams<double>> steady(8, soft_curve(0.5, 1.0, 2.0));
  std::vector<ClipCurveParams<double>> moving = steady;
  // A single record out of eight with a slightly different knee must be enough to rule out one
  // chunk for the block.
  moving[5].knee = 0.51;
  const std::vector<InflatorParams<double>> off(8, no_inflator<double>());
  std::vector<InflatorParams<double>> on = off;
  on[7].mix = 0.1;
  std::vector<InflatorParams<double>> nan_mix = off;
  nan_mix[2].mix = std::numeric_limits<double>::quiet_NaN();

  using S = ShapingSettings<double>;
  // With a factor above 1 the chunk is that factor, and equal records don't widen it. At factor 1
  // equal records with the inflator off let the whole block be one chunk, while plain mode, a lone
  // sample or no clip keeps it at 1.
  EXPECT_EQ(shaping_chunk(S{Clip<double>{steady, off, false}}, 4, 8, false), 4u);
  EXPECT_EQ(shaping_chunk(S{Clip<double>{steady, off, true}}, 1, 8, true), 1u);
  EXPECT_EQ(shaping_chunk(S{Clip<double>{steady, off, false}}, 1, 1, false), 1u);
  EXPECT_EQ(shaping_chunk(S{FiltersOnly{}}, 1, 8, false), 1u);
  EXPECT_EQ(shaping_chunk(S{Clip<double>{steady, off, false}}, 1, 8, false), 8u);
  // A NaN mix counts as off, so it doesn't break up the block. The case after it has a real mix on
  // the last record alone, which shows that the look doesn't stop early.
  EXPECT_EQ(shaping_chunk(S{Clip<double>{steady, nan_mix, false}}, 1, 8, false), 8u);
  EXPECT_EQ(shaping_chunk(S{Clip<double>{steady, on, false}}, 1, 8, false), 1u);
  EXPECT_EQ(shaping_chunk(S{Clip<double>{moving, off, false}}, 1, 8, false), 1u);
  // The delta settings carry no inflators, so only the curve records decide.
  EXPECT_EQ(shaping_chunk(S{ClipDelta<double>{steady}}, 1, 8, false), 8u);
  EXPECT_EQ(shaping_chunk(S{ClipDelta<double>{moving}}, 1, 8, false), 1u);

  // Records said to be held answer as the same records looked at one by one.
  std::vector<ClipCurveParams<double>> signed_zero(8, soft_curve(0.0, 1.0, 2.0));
  // -0.0 equals 0.0 in a comparison but has other bits. The looked-at and the told route must come
  // to the same answer about it.
  signed_zero[3].knee = -0.0;
  const std::vector<InflatorParams<double>> all_on(8, InflatorParams<double>{1.0, 0.0, 0.0, 0.0, 0.1});
  const std::vector<ClipCurveParams<double>> short_curves(4, steady[0]);
  struct Held {
    const std::vector<ClipCurveParams<double>>* curves;
    const std::vector<InflatorParams<double>>* inflators;
    std::uint32_t factor;
    std::size_t n;
    bool plain;
  };
  // The list also has fewer curves than samples (4 for 8) and fewer samples than records (6 for
  // 8), where a shortcut for held records could skip a length check the full look makes.
  const Held held_cases[] = {{&steady, &off, 1, 8, false},       {&steady, &all_on, 1, 8, false},
                             {&signed_zero, &off, 1, 8, false},  {&steady, &off, 4, 8, false},
                             {&steady, &off, 1, 1, false},       {&steady, &off, 1, 8, true},
                             {&short_curves, &off, 1, 8, false}, {&steady, &all_on, 1, 6, false}};
  for (const Held& h : held_cases) {
    const Clip<double> looked{*h.curves, *h.inflators, h.plain, false};
    const Clip<double> told{*h.curves, *h.inflators, h.plain, true};
    EXPECT_EQ(shaping_chunk(S{told}, h.factor, h.n, h.plain), shaping_chunk(S{looked}, h.factor, h.n, h.plain))
        << h.factor << " " << h.n << " " << h.plain << " " << h.inflators->front().mix;
    EXPECT_EQ(shaping_chunk(S{ClipDelta<double>{*h.curves, true}}, h.factor, h.n, h.plain),
              shaping_chunk(S{ClipDelta<double>{*h.curves, false}}, h.factor, h.n, h.plain))
        << h.factor << " " << h.n << " " << h.plain;
  }
}

TYPED_TEST(ShapingTwins, ClipDeltaKernel) {
  using T = TypeParam;
  const auto r = hard_curve<T>(T(0.5));
  const std::vector<ClipCurveParams<T>> curves(3, r);
  std::vector<T> block{T(0.2), T(0.8), T(-0.9)};
  T previous = T(0);
  RecentPeaks recent;
  clip_delta_kernel<T>(block, curves, 1, true, previous, recent);
  // In plain mode the block is replaced by curve(x) - x: 0 below the ceiling, then 0.5 - 0.8 and
  // -0.5 + 0.9. They are written as sums in T so that both sides round alike.
  EXPECT_EQ(block, (std::vector<T>{T(0), T(0.5) - T(0.8), T(-0.5) + T(0.9)}));
  EXPECT_EQ(previous, T(-0.9));

  // ADAA: below the ceiling the quotient is the midpoint, so the delta is ~0.
  std::vector<T> quiet{T(0.1), T(0.2), T(0.3)};
  previous = T(0);
  // One chunk of 3 samples uses the first record alone. Previous was reset to 0 above, so the
  // first step starts inside the identity and not at the -0.9 left by the plain call.
  clip_delta_kernel<T>(quiet, curves, 3, false, previous, recent);
  for (T d : quiet) EXPECT_NEAR(d, T(0), 1e-6);
}

TEST(ShapingPrecision, FloatKernelsFollowTheDoubleKernels) {
  const auto r64 = soft_curve(0.3, 0.8, 2.5);
  const auto inf64 = InflatorParams<double>{1.7, -0.4, -0.3, 0.0225, 0.6};
  // Path 0 is the static curve with the inflator, path 1 ADAA of the curve alone, and path 2 ADAA
  // of curve and inflator together.
  for (int path = 0; path < 3; ++path) {
    const bool plain = path == 0;
    const auto inf = path == 1 ? no_inflator<double>() : inf64;
    std::vector<double> x64;
    for (int i = 0; i < 256; ++i) x64.push_back(1.3 * std::sin(0.05 * i) + 0.1 * std::sin(0.7 * i));
    std::vector<float> x32(x64.begin(), x64.end());
    // The double input is taken back from the float one, so both kernels start from identical
    // values and the tolerance covers their own rounding, not that of the input.
    x64.assign(x32.begin(), x32.end());
    const std::vector<ClipCurveParams<double>> c64(256, r64);
    const std::vector<InflatorParams<double>> i64(256, inf);
    const std::vector<ClipCurveParams<float>> c32(256, r64.cast<float>());
    const std::vector<InflatorParams<float>> i32(256, inf.cast<float>());
    double p64 = 0;
    float p32 = 0;
    ShapingState s64, s32;
    clip_kernel<double>(x64, std::nullopt, Clip<double>{c64, i64, plain}, 1, p64, s64);
    clip_kernel<float>(x32, std::nullopt, Clip<float>{c32, i32, plain}, 1, p32, s32);
    for (std::size_t i = 0; i < x64.size(); ++i) EXPECT_NEAR(x32[i], x64[i], 2e-6) << path << " " << i;
  }
}

}  // namespace
}  // namespace vantrel_pro_core_device::shaping

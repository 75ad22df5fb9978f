/*
 * Drives the oversampling engine through block-by-block calls and checks its gains, reports,
 * latency and samples, often bit for bit. The call order is the same throughout: configure sets
 * the block length, the requested configuration and the fade gains, then process_channel or a
 * beside variant consumes a block of that length. Filter history, ADAA memory and fade position
 * live in the engine between blocks, so comparisons use separate engines fed the same signal
 * rather than one engine run twice. The helpers build signals and curve records, and Runner cuts a
 * long signal into blocks. In a configuration, plain true means ADAA is off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "vantrel_dsp/engine/latency_aligned_bypass.hpp"
#include "vantrel_dsp/engine/oversampling_engine.hpp"

namespace vantrel_pro_core_device {
namespace {

using shaping::Clip;
using shaping::ClipDelta;
using shaping::FiltersOnly;

// Capacity given to most engines here, and the length of the constant record vectors that full
// blocks use. A block of kMaxBlock + 1 is what the error test expects to be refused.
constexpr std::size_t kMaxBlock = 256;

// The value is computed in double and only then cast, so the float and double instances of a test
// see the same signal up to rounding. The phase is in radians; a frequency of 0.005 cycles per
// sample repeats every 200 samples.
template <class T>
std::vector<T> sine(std::size_t n, double amplitude, double cycles_per_sample, double phase = 0.0) {
  std::vector<T> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<T>(amplitude * std::sin(2.0 * std::numbers::pi * cycles_per_sample * i + phase));
  }
  return out;
}

// The knee sits on the ceiling, so the third field, which a soft record fills with twice the
// distance from knee to ceiling, is zero. The last field is true here and false for a soft record.
template <class T>
ClipCurveParams<T> hard_record(T ceiling) {
  return {ceiling, ceiling, T(0), T(2), true};
}
// The knee has to lie below the ceiling. The third field is derived from the two and must follow
// them: knee 0.4 and ceiling 0.8 give (0.8 - 0.4) * 2 = 0.8.
template <class T>
ClipCurveParams<T> soft_record(T knee, T ceiling) {
  return {knee, ceiling, (ceiling - knee) * T(2), T(2), false};
}
// The zero in the last field is what switches the inflator off. Tests that want it active keep the
// other four values and put 0.5 to 0.7 there.
template <class T>
InflatorParams<T> inflator_off() {
  return {T(1.5), T(0), T(-0.5), T(0.0625), T(0)};
}

// The part of a configuration that picks the filters. ADAA is left out because the tests using
// routes set it themselves.
struct Route {
  std::uint32_t factor;
  bool minimum_phase;
  std::uint32_t order;
};

// Linear phase at low and high factors, minimum phase with two different orders, and factor 1 with
// the minimum-phase flag set, where the phase makes no difference to the filters.
const Route kRoutes[] = {{1, false, 8}, {2, false, 8}, {16, false, 8}, {64, false, 8},
                         {2, true, 6},  {8, true, 12}, {1, true, 8}};

// Runs a whole signal through an engine in blocks of the given sizes (cycled).
template <class T>
struct Runner {
  // Held by reference, so the caller's engine must outlive the runner and keeps its history after
  // run returns.
  OversamplingEngine<T>& engine;
  // Cycled until the input is used up. A zero is allowed and gives an empty block, but at least
  // one size must be positive or run would never advance.
  std::vector<std::size_t> block_sizes{kMaxBlock};

  struct Result {
    std::vector<T> output;
    std::vector<T> residual;
  };

  // The settings callable receives the absolute position and length of a block, so records can
  // follow the signal however it is cut. Checks inside use EXPECT because the fatal ASSERT forms
  // need a function that returns void.
  template <class MakeSettings>
  Result run(const std::vector<T>& input, const OversamplingConfig& config, MakeSettings&& settings,
             bool with_residual) {
    // Both buffers start at zero, so the residual reads as silence when no residual is requested.
    Result result{std::vector<T>(input.size()), std::vector<T>(input.size())};
    std::size_t pos = 0;
    for (std::size_t b = 0; pos < input.size(); ++b) {
      // The last block takes what is left: 800 samples in blocks of 256 run as 256, 256, 256 and
      // 32.
      const std::size_t n = std::min(block_sizes[b % block_sizes.size()], input.size() - pos);
      // Called with the same length as the process_channel call below, because the fade gains it
      // prepares belong to this one block.
      EXPECT_TRUE(engine.configure(n, config.factor, config.order, config.plain, config.minimum_phase));
      const std::span<const T> in(input.data() + pos, n);
      const std::span<T> out(result.output.data() + pos, n);
      const std::span<T> res(result.residual.data() + pos, n);
      const auto report = engine.process_channel(0, in, out, settings(pos, n),
                                                 with_residual ? std::optional<std::span<T>>(res) : std::nullopt);
      EXPECT_TRUE(report.has_value());
      pos += n;
    }
    return result;
  }
};

TEST(OversamplingEngine, ValidatesFactorAndOrderAtConstructionAndInConfigure) {
  // Factor 3 and order 7 are not supported values; the engine comes up with factor 4 and order 8
  // instead.
  OversamplingEngine<double> engine(kMaxBlock, 48000, 3, 7, true, true);
  EXPECT_EQ(engine.active(), (OversamplingConfig{4, 8, true, true}));
  // The fade lasts 10 ms: 480 samples at 48 kHz and 441 at 44.1 kHz.
  EXPECT_EQ(engine.fade_length(), 480u);
  // Factor 128 and order 14 leave 4 and 8 in place, while the two flags are still taken. The call
  // itself succeeds, so a caller must read active() to learn what it got.
  ASSERT_TRUE(engine.configure(0, 128, 14, false, false));
  EXPECT_EQ(engine.active(), (OversamplingConfig{4, 8, false, false}));
  EXPECT_EQ(OversamplingEngine<float>(16, 44100, 1, 12, true, false).fade_length(), 441u);
  // A rate that is NaN or negative gives a fade of one sample rather than zero, so the fade length
  // remains usable as a divisor.
  EXPECT_EQ(OversamplingEngine<float>(16, std::nan(""), 1, 12, true, false).fade_length(), 1u);
  EXPECT_EQ(OversamplingEngine<float>(16, -5, 1, 12, true, false).fade_length(), 1u);
}

// A configure of zero samples does not count as a first block. The engine therefore still takes
// 16x without a fade, and the first real block of 8 samples starts at full gain.
TEST(OversamplingEngine, ChangesBeforeTheFirstBlockApplyAtOnce) {
  OversamplingEngine<float> engine(kMaxBlock, 48000, 2, 8, true, false);
  ASSERT_TRUE(engine.configure(0, 16, 8, true, false));
  EXPECT_EQ(engine.active().factor, 16u);
  ASSERT_TRUE(engine.configure(8, 16, 8, true, false));
  for (float g : engine.fade_gains().first(8)) EXPECT_EQ(g, 1.0f);
  EXPECT_TRUE(engine.started());
  EXPECT_EQ(engine.fade_state(), FadeState::Idle);
}

// Gains of `samples` samples configured in blocks of 100.
std::vector<double> gains_over(OversamplingEngine<double>& engine, std::size_t samples,
                               const OversamplingConfig& config) {
  std::vector<double> gains;
  while (gains.size() < samples) {
    // Steps of 100 do not divide the 480-sample fade, so the switch falls inside a block, at index
    // 80 of the fifth one counted from the request.
    const std::size_t n = std::min<std::size_t>(100, samples - gains.size());
    EXPECT_TRUE(engine.configure(n, config.factor, config.order, config.plain, config.minimum_phase));
    // The gains are copied out at once because the next configure call prepares new ones. No audio
    // is processed; configure alone moves the fade forward.
    const auto g = engine.fade_gains().first(n);
    gains.insert(gains.end(), g.begin(), g.end());
    // A range the engine says it does not fade has every gain at 1.
    if (!engine.fading()) {
      // The check covers the whole gain span, not just the n samples of this block.
      EXPECT_TRUE(std::ranges::all_of(engine.fade_gains(), [](double v) { return v == 1.0; })) << gains.size();
    }
  }
  return gains;
}

TEST(OversamplingEngine, FadesOutSwitchesAndFadesIn) {
  OversamplingEngine<double> engine(kMaxBlock, 48000, 2, 8, true, false);
  const OversamplingConfig a{2, 8, true, false};
  const OversamplingConfig b{8, 8, true, false};
  const OversamplingConfig c{8, 12, true, true};
  // Ten samples start the engine. Without them the request for b would be applied immediately and
  // there would be no fade to observe.
  gains_over(engine, 10, a);

  // Ask for b, then c during the fade-out: one switch, to c.
  EXPECT_FALSE(engine.fading());
  // Index 0 is the first sample after the request. After 100 of the 480 fade-out samples the old
  // configuration is still the active one, since the filters change only at silence.
  std::vector<double> gains = gains_over(engine, 100, b);
  EXPECT_EQ(engine.fade_state(), FadeState::FadingOut);
  EXPECT_TRUE(engine.fading());
  EXPECT_EQ(engine.active(), a);
  const auto rest = gains_over(engine, 1000, c);
  gains.insert(gains.end(), rest.begin(), rest.end());

  // The ramp is 1 - i / 480 down to zero at index 480, where the switch happens, then (i - 480) /
  // 480 back up to 1 at index 960. The request for c at index 100 neither restarts nor lengthens
  // it.
  EXPECT_EQ(gains[0], 1.0);
  EXPECT_EQ(gains[1], 479.0 / 480.0);
  EXPECT_EQ(gains[479], 1.0 / 480.0);
  EXPECT_EQ(gains[480], 0.0);
  EXPECT_NEAR(gains[481], 1.0 / 480.0, 1e-15);
  EXPECT_NEAR(gains[959], 479.0 / 480.0, 1e-15);
  EXPECT_EQ(gains[960], 1.0);
  EXPECT_EQ(engine.active(), c);
  EXPECT_EQ(engine.fade_state(), FadeState::Idle);
  EXPECT_FALSE(engine.fading());
}

TEST(OversamplingEngine, RequestDuringFadeInIsAppliedWhenTheFadeInEnds) {
  const OversamplingConfig a{2, 8, true, false};
  const OversamplingConfig b{4, 8, true, false};
  // Another factor fades out and in again; ADAA alone switches in place.
  const std::pair<OversamplingConfig, int> requests[] = {{{8, 8, false, false}, 2}, {{4, 8, false, false}, 1}};
  for (const auto& [c, switches] : requests) {
    SCOPED_TRACE(c.factor);
    OversamplingEngine<double> engine(kMaxBlock, 48000, 2, 8, true, false);
    gains_over(engine, 10, a);
    // Index 480 is the switch, so 600 samples end about 120 samples into the fade-in, with b
    // already active.
    std::vector<double> gains = gains_over(engine, 600, b);  // switch at 480, fading in
    ASSERT_EQ(engine.fade_state(), FadeState::FadingIn);
    ASSERT_EQ(engine.active(), b);
    // Long enough for the slower case: the first fade-in ends at 960 and a second full fade needs
    // 960 more, 1920 of the 2600 samples collected.
    const auto rest = gains_over(engine, 2000, c);
    gains.insert(gains.end(), rest.begin(), rest.end());

    EXPECT_EQ(engine.active(), c);
    EXPECT_EQ(engine.pending(), c);
    EXPECT_EQ(engine.fade_state(), FadeState::Idle);
    EXPECT_EQ(gains.back(), 1.0);
    int zeros = 0;
    for (std::size_t i = 1; i < gains.size(); ++i) {
      // A gain moves by at most one fade step per sample, even where the second request takes over
      // from the running fade-in. A jump here would be heard as a click.
      EXPECT_LE(std::fabs(gains[i] - gains[i - 1]), 1.0 / 480.0 + 1e-15) << i;
      // The gain is exactly zero only at a switch, so counting zeros counts the switches made with
      // a fade: two for the change to 8x, one when only ADAA differs.
      zeros += gains[i] == 0.0;
    }
    EXPECT_EQ(zeros, switches);
  }
}

// A request that leaves the filters as they are applies at once, without a
// fade: the same route (the order at linear phase, the phase at factor 1)
// or ADAA alone.
TEST(OversamplingEngine, ARequestThatKeepsTheFiltersAppliesWithoutAFade) {
  const std::pair<OversamplingConfig, OversamplingConfig> changes[] = {
      {{16, 8, false, false}, {16, 12, false, false}}, {{1, 8, false, false}, {1, 8, false, true}},
      {{16, 8, false, false}, {16, 8, true, false}},   {{16, 8, true, true}, {16, 8, false, true}},
      {{1, 8, true, false}, {1, 8, false, false}},
  };
  for (const auto& [from, to] : changes) {
    SCOPED_TRACE(std::to_string(to.factor) + "x order " + std::to_string(to.order) + (to.plain ? " plain" : " ADAA") +
                 (to.minimum_phase ? " minimum" : " linear"));
    OversamplingEngine<double> engine(kMaxBlock, 48000, from.factor, from.order, from.plain, from.minimum_phase);
    // Starts the engine first, so the absence of a fade below comes from the kept filters and not
    // from the rule for changes before the first block.
    gains_over(engine, 10, from);
    const auto gains = gains_over(engine, 100, to);
    EXPECT_EQ(engine.active(), to);
    EXPECT_EQ(engine.fade_state(), FadeState::Idle);
    EXPECT_FALSE(engine.switch_index());
    EXPECT_TRUE(std::ranges::all_of(gains, [](double g) { return g == 1.0; }));
  }
}

// A request taken back while the fade-out runs turns it into a fade-in
// from the gain reached: no switch, no silence.
TEST(OversamplingEngine, ARequestTakenBackDuringTheFadeOutFadesBackIn) {
  const OversamplingConfig a{16, 8, false, false};
  const OversamplingConfig b{32, 8, false, false};
  OversamplingEngine<double> engine(kMaxBlock, 48000, 16, 8, false, false);
  gains_over(engine, 10, a);
  // The gain reached after 100 samples is 1 - 99 / 480, about 0.79.
  std::vector<double> gains = gains_over(engine, 100, b);
  ASSERT_EQ(engine.fade_state(), FadeState::FadingOut);
  const auto rest = gains_over(engine, 1000, a);
  gains.insert(gains.end(), rest.begin(), rest.end());

  EXPECT_EQ(engine.active(), a);
  EXPECT_EQ(engine.fade_state(), FadeState::Idle);
  EXPECT_FALSE(engine.switch_index());
  EXPECT_EQ(gains.back(), 1.0);
  // Separates turning round from finishing the fade-out: the lowest gain stays near 0.79, whereas
  // a switch would have taken it to zero.
  EXPECT_GT(*std::ranges::min_element(gains), 0.75);
  for (std::size_t i = 1; i < gains.size(); ++i)
    EXPECT_LE(std::fabs(gains[i] - gains[i - 1]), 1.0 / 480.0 + 1e-15) << i;
}

TEST(OversamplingEngine, ErrorsLeaveTheEngineUnchanged) {
  OversamplingEngine<float> engine(kMaxBlock, 48000, 2, 8, true, false);
  ASSERT_TRUE(engine.configure(4, 2, 8, true, false));
  // Asks for 4x on a running engine, which leaves a fade-out in progress. That gives the failed
  // call below a fade position and a pending request that it could disturb.
  ASSERT_TRUE(engine.configure(4, 4, 8, true, false));
  const auto remaining = engine.fade_remaining();
  // One sample over capacity and asking for 8x. The refused call must not advance the fade or
  // replace the pending factor, which stays at 4.
  const auto too_long = engine.configure(kMaxBlock + 1, 8, 8, true, false);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), oversampling_errors::kBlockTooLong);
  EXPECT_EQ(too_long.error().kind, ErrorKind::ResourceExhausted);
  EXPECT_EQ(engine.fade_remaining(), remaining);
  EXPECT_EQ(engine.pending().factor, 4u);

  std::vector<float> in(8, 0.1f), out(8), big(kMaxBlock + 1);
  // One record fewer than the 8 input samples; each record list must cover the whole range.
  const std::vector<ClipCurveParams<float>> curves(7, hard_record(0.5f));
  const std::vector<InflatorParams<float>> inflators(7, inflator_off<float>());
  const std::vector<InflatorParams<float>> enough_inflators(8, inflator_off<float>());
  const std::vector<ClipCurveParams<float>> enough_curves(8, hard_record(0.5f));
  // The input and settings are spans into the vectors above, so those vectors have to stay alive
  // while the cases run.
  struct Case {
    std::size_t channel;
    std::span<const float> input;
    ShapingSettings<float> settings;
    OversamplingError error;
  };
  // Each case breaks one limit: a channel index past 0 and 1, a block over capacity, or one record
  // list that is a sample short while the other is long enough.
  const Case cases[] = {
      {2, in, FiltersOnly{}, oversampling_errors::kChannelCount},
      {0, big, FiltersOnly{}, oversampling_errors::kBlockTooLong},
      {0, in, Clip<float>{curves, enough_inflators, true}, oversampling_errors::kClipCurvesShort},
      {0, in, Clip<float>{enough_curves, inflators, true}, oversampling_errors::kInflatorsShort},
      {0, in, ClipDelta<float>{curves}, oversampling_errors::kClipDeltaShort},
  };
  for (const Case& c : cases) {
    const auto result = engine.process_channel(c.channel, c.input, std::nullopt, c.settings, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(oversampling_errors::kChannelCount.message, "unsupported channel count");
  EXPECT_EQ(oversampling_errors::kClipDeltaShort.kind, ErrorKind::Internal);
  EXPECT_EQ(oversampling_errors::kFactor.kind, ErrorKind::InvalidArgument);

  // An output shorter than the input limits the range (factor 1 is a sample
  // late).
  std::vector<float> short_out(3, 7.0f), after(8, 7.0f);
  OversamplingEngine<float> plain(kMaxBlock, 48000, 1, 8, true, false);
  ASSERT_TRUE(plain.configure(3, 1, 8, true, false));
  // Only three of the eight inputs are used. The leading zero is the empty one-sample history,
  // followed by the first two inputs.
  ASSERT_TRUE(plain.process_channel(0, in, std::span<float>(short_out), FiltersOnly{}, std::nullopt));
  EXPECT_EQ(short_out, (std::vector<float>{0.0f, 0.1f, 0.1f}));
}

// Factor 1 is the input one sample late (the look-ahead its ADAA takes, kept
// with ADAA off too), times the fade.
TEST(OversamplingEngine, FactorOneFiltersOnlyIsTheInputOneSampleLateTimesTheFade) {
  OversamplingEngine<double> engine(kMaxBlock, 48000, 1, 8, true, false);
  const auto in = sine<double>(100, 0.8, 0.01);
  std::vector<double> out(100), late(100);
  ASSERT_TRUE(engine.configure(100, 1, 8, true, false));
  ASSERT_TRUE(engine.process_channel(1, in, std::span<double>(out), FiltersOnly{}, std::nullopt));
  // Shifts the expected signal by one; element 0 stays zero because nothing came before the first
  // block.
  std::copy_n(in.begin(), 99, late.begin() + 1);
  EXPECT_EQ(out, late);
  // The same input is fed again, so only the first expected sample changes: it is now the last
  // input of the previous block.
  late[0] = in[99];
  ASSERT_TRUE(engine.configure(100, 1, 8, true, true));  // change: fade-out gains
  ASSERT_TRUE(engine.process_channel(1, in, std::span<double>(out), FiltersOnly{}, std::nullopt));
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(out[i], late[i] * engine.fade_gains()[i]) << i;
}

// Below the knee, with the inflator off: the residual is exactly zero and the
// plain shaped route is the filters-only route, bit for bit.
template <class T>
void check_linear_region_is_transparent() {
  // The amplitude of 0.45 leaves 0.05 below the knee of 0.5 used by both record kinds, so the
  // shaper has nothing to remove.
  const auto input = sine<T>(800, 0.45, 0.013);
  for (const Route& route : kRoutes) {
    {
      // Spreads both curve kinds over the routes: linear phase at 1x and 2x gets the hard record,
      // while 16x, 64x and the minimum-phase routes get the soft one.
      const bool soft = route.factor % 4 == 0 || route.minimum_phase;
      const auto record = soft ? soft_record<T>(T(0.5), T(0.9)) : hard_record<T>(T(0.5));
      const std::vector<ClipCurveParams<T>> curves(kMaxBlock, record);
      const std::vector<InflatorParams<T>> inflators(kMaxBlock, inflator_off<T>());
      const OversamplingConfig filters{route.factor, route.order, true, route.minimum_phase};

      // Built at factor 1 whatever the route. The first configure inside run then applies the
      // route without a fade, so both runs start at full gain from empty filters.
      OversamplingEngine<T> reference(kMaxBlock, 48000, 1, 8, true, false);
      const auto dry = Runner<T>{reference}.run(
          input, filters, [](auto, auto) { return FiltersOnly{}; }, false);
      for (bool plain : {true, false}) {
        OversamplingEngine<T> engine(kMaxBlock, 48000, 1, 8, plain, false);
        // Has to come before the run: an engine without an attached residual path leaves the
        // residual buffer as it was.
        engine.attach_residual();
        OversamplingConfig config = filters;
        config.plain = plain;
        const auto shaped = Runner<T>{engine}.run(
            input, config,
            [&](auto, std::size_t n) {
              return ShapingSettings<T>{Clip<T>{std::span(curves).first(n), std::span(inflators).first(n), plain}};
            },
            true);
        // An exact comparison, since a curve that changes nothing must leave no rounding noise in
        // the residual, with ADAA on or off.
        for (T r : shaped.residual) ASSERT_EQ(r, T(0)) << route.factor << " plain " << plain;
        // With ADAA on above factor 1 the output is not compared with the dry one; there only the
        // zero residual is required.
        if (plain) {
          ASSERT_EQ(shaped.output, dry.output) << route.factor << " min " << route.minimum_phase;
        } else if (route.factor == 1) {
          ASSERT_EQ(shaped.output, dry.output);  // the direct route keeps the input, as late as the dry
        }
      }
    }
  }
}

TEST(OversamplingEngine, LinearRegionIsTransparentFloat) { check_linear_region_is_transparent<float>(); }
TEST(OversamplingEngine, LinearRegionIsTransparentDouble) { check_linear_region_is_transparent<double>(); }

// The input clips well past the ceiling of 0.5, so there is a residual to report, and 42 is a
// marker that any write, even of zeros, would replace.
TEST(OversamplingEngine, ResidualOutputIsUntouchedWithoutAResidualPath) {
  OversamplingEngine<double> engine(kMaxBlock, 48000, 4, 8, false, false);
  const auto in = sine<double>(64, 1.5, 0.02);
  const std::vector<ClipCurveParams<double>> curves(64, hard_record(0.5));
  const std::vector<InflatorParams<double>> inflators(64, inflator_off<double>());
  std::vector<double> out(64), residual(64, 42.0);
  ASSERT_TRUE(engine.configure(64, 4, 8, false, false));
  ASSERT_TRUE(engine.process_channel(0, in, std::span<double>(out), Clip<double>{curves, inflators, false},
                                     std::span<double>(residual)));
  EXPECT_EQ(residual, std::vector<double>(64, 42.0));
}

TEST(OversamplingEngine, ClippedRoutesReportAndCarryTheDelta) {
  const auto input = sine<double>(1024, 1.3, 0.005);
  const std::vector<ClipCurveParams<double>> curves(kMaxBlock, soft_record(0.4, 0.8));
  const std::vector<InflatorParams<double>> inflators(kMaxBlock, inflator_off<double>());
  for (bool plain : {true, false}) {
    OversamplingEngine<double> engine(kMaxBlock, 48000, 4, 8, plain, false);
    engine.attach_residual();
    double peak_residual = 0.0;
    std::vector<double> out(kMaxBlock), residual(kMaxBlock);
    // The signal is exactly four full blocks, which the fixed-length subspan relies on. A period
    // of 200 samples puts a peak in every block, so each report can be checked alone.
    for (std::size_t pos = 0; pos < input.size(); pos += kMaxBlock) {
      ASSERT_TRUE(engine.configure(kMaxBlock, 4, 8, plain, false));
      const auto report = engine.process_channel(0, std::span(input).subspan(pos, kMaxBlock), std::span<double>(out),
                                                 Clip<double>{curves, inflators, plain}, std::span<double>(residual));
      ASSERT_TRUE(report);
      EXPECT_EQ(report->activity, 2);
      // The reduction follows from input peak over ceiling: 1.3 / 0.8 = 1.625, about 4.2 dB.
      EXPECT_NEAR(report->gain_reduction_db, 20 * std::log10(1.3 / 0.8), 0.05);
      for (double r : residual) peak_residual = std::max(peak_residual, std::fabs(r));
      // The bound sits above the ceiling of 0.8 because the filters on the way down may ripple
      // past what the curve allowed.
      for (double o : out) EXPECT_LT(std::fabs(o), 0.9);
    }
    // The residual carries what the curve removes: about 1.3 - 0.8 at the peaks.
    EXPECT_NEAR(peak_residual, 0.5, 0.05) << plain;
  }
}

TEST(OversamplingEngine, ClipDeltaIsWhatTheCurveRemoves) {
  const auto input = sine<double>(2048, 1.0, 0.004);
  const std::vector<ClipCurveParams<double>> curves(kMaxBlock, hard_record(0.5));
  OversamplingEngine<double> engine(kMaxBlock, 48000, 2, 8, true, false);
  std::vector<double> out(input.size());
  for (std::size_t pos = 0; pos < input.size(); pos += kMaxBlock) {
    ASSERT_TRUE(engine.configure(kMaxBlock, 2, 8, true, false));
    const auto report =
        engine.process_channel(0, std::span(input).subspan(pos, kMaxBlock), std::span(out).subspan(pos, kMaxBlock),
                               ClipDelta<double>{curves}, std::nullopt);
    ASSERT_TRUE(report);
    // ClipDelta reports no activity even though the curve is clipping half of the amplitude,
    // unlike Clip in the test above.
    EXPECT_EQ(report->activity, 0);
  }
  // Latency 53 at 2x: compare with the clipped input's delta, away from the edges.
  for (std::size_t i = 300; i < 2000; ++i) {
    const double x = input[i - 53];
    // The delta is clipped minus input, so it has the opposite sign to the peak it removes: an
    // input of 0.9 gives 0.5 - 0.9 = -0.4.
    const double expected = std::clamp(x, -0.5, 0.5) - x;
    EXPECT_NEAR(out[i], expected, 0.02) << i;
  }
}

template <class T>
void check_call_size_invariance() {
  std::vector<T> input = sine<T>(1200, 1.3, 0.011);
  // A second, unrelated tone brings peaks up to about 1.5 and keeps the signal from repeating in
  // step with a block size.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] += static_cast<T>(0.2 * std::sin(0.37 * i));
  // Records that move every sample, so the chunking follows the base rate.
  std::vector<ClipCurveParams<T>> curves(input.size());
  std::vector<InflatorParams<T>> inflators(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const T ceiling = static_cast<T>(0.7 + 0.2 * std::sin(0.003 * i));
    // The soft ceiling moves between 0.7 and 0.9 with the knee at 60 percent of it, then the curve
    // turns hard at sample 600, inside a block for the splits used.
    curves[i] = i < 600 ? soft_record<T>(ceiling * T(0.6), ceiling) : hard_record<T>(T(0.8));
    // The inflator is off for 200 samples and on for the next 200, so the settings also jump at
    // places unrelated to block edges.
    inflators[i] = {T(1.5), T(0), T(-0.5), T(0.0625), i % 400 < 200 ? T(0) : T(0.7)};
  }
  // The first split is the reference. The others bring single samples, lengths just under capacity
  // and an empty block, which must change nothing.
  const std::vector<std::vector<std::size_t>> splits{{kMaxBlock}, {1, 7, 64, 255, 3}, {100, 0, 13}};
  for (const Route& route : kRoutes) {
    for (bool plain : {true, false}) {
      const OversamplingConfig config{route.factor, route.order, plain, route.minimum_phase};
      std::vector<typename Runner<T>::Result> results;
      for (const auto& split : splits) {
        // A fresh engine for each split, so no history from an earlier run reaches the comparison.
        OversamplingEngine<T> engine(kMaxBlock, 48000, 1, 8, true, false);
        engine.attach_residual();
        Runner<T> runner{engine, split};
        results.push_back(runner.run(
            input, config,
            [&](std::size_t pos, std::size_t n) {
              // Records are cut at the absolute position. Taking the first n instead would give
              // each split different curves and the results could not match.
              return ShapingSettings<T>{
                  Clip<T>{std::span(curves).subspan(pos, n), std::span(inflators).subspan(pos, n), plain}};
            },
            true));
      }
      for (std::size_t s = 1; s < results.size(); ++s) {
        // Exact equality: splitting may not alter even the last bit of the output or of the
        // residual.
        ASSERT_EQ(results[s].output, results[0].output) << route.factor << " plain " << plain;
        ASSERT_EQ(results[s].residual, results[0].residual) << route.factor << " plain " << plain;
      }
    }
  }
}

TEST(OversamplingEngine, OutputDoesNotDependOnTheCallSizesFloat) { check_call_size_invariance<float>(); }
TEST(OversamplingEngine, OutputDoesNotDependOnTheCallSizesDouble) { check_call_size_invariance<double>(); }

TEST(OversamplingEngine, ConfigurationChangeStaysWithinTheFade) {
  const double amplitude = 0.6;
  const auto input = sine<double>(6144, amplitude, 440.0 / 48000.0);
  const std::vector<ClipCurveParams<double>> curves(512, soft_record(0.4, 0.7));
  const std::vector<InflatorParams<double>> inflators(512, {1.5, 0, -0.5, 0.0625, 0.5});
  const OversamplingConfig configs[] = {
      {2, 8, false, false}, {16, 8, false, true}, {4, 12, true, true}, {1, 8, true, false}, {8, 8, false, false}};
  // Blocks shorter than the fade, and longer than it (a whole fade-out in one block).
  for (const std::size_t block : {200u, 512u}) {
    OversamplingEngine<double> engine(512, 48000, 2, 8, false, false);
    LatencyAlignedBypass<double> bypass;
    std::vector<double> out(input.size()), dry(input.size()), gains(input.size());
    std::vector<std::size_t> switches;
    std::size_t config_index = 0;
    std::size_t processed = 0;
    // Only whole blocks are run. Blocks of 200 stop at sample 6000 of 6144, which is why processed
    // bounds the checks below instead of the input length.
    for (std::size_t pos = 0, b = 0; pos + block <= input.size(); pos += block, ++b) {
      processed = pos + block;
      if (b % 3 == 2) config_index = (config_index + 1) % std::size(configs);
      const OversamplingConfig& c = configs[config_index];
      ASSERT_TRUE(engine.configure(block, c.factor, c.order, c.plain, c.minimum_phase));
      // The switch index counts from the start of the block; adding pos makes it comparable with
      // positions in the whole signal.
      if (engine.switch_index()) switches.push_back(pos + *engine.switch_index());
      std::ranges::copy(engine.fade_gains().first(block), gains.begin() + pos);
      const auto in = std::span(input).subspan(pos, block);
      ASSERT_TRUE(engine.process_channel(0, in, std::span(out).subspan(pos, block),
                                         Clip<double>{curves, inflators, c.plain}, std::nullopt));
      bypass.process(engine, 0, in, std::span(dry).subspan(pos, block));
    }
    ASSERT_GE(switches.size(), 4u);
    // Steady steps of a 440 Hz sine are about 2 pi 440 / 48000 x amplitude (the
    // inflator steepens them by up to a quarter); a fade adds at most
    // amplitude / 480 per sample. Reset filters bring the new signal in once
    // their latency (at most 72 samples) has passed, at the fade gain reached
    // by then. An unfaded switch would jump by up to 0.6.
    const double steady = 2 * std::numbers::pi * 440.0 / 48000.0 * amplitude;
    // With steady at about 0.0346 and this step at 0.00125, the wet output may move by roughly
    // 0.053 per sample away from a switch.
    const double fade_step = amplitude / 480.0;
    for (std::size_t i = 1; i < processed; ++i) {
      // The window of 73 samples covers the switch itself and the longest latency of 72 after it.
      const bool onset = std::ranges::any_of(switches, [&](std::size_t s) { return i >= s && i < s + 73; });
      // The allowance grows with the gain at which the signal reappears: 60 samples after a switch
      // the gain is 60 / 480 = 0.125, which permits an extra 0.075.
      const double onset_jump = onset ? amplitude * gains[i] : 0.0;
      ASSERT_LE(std::fabs(out[i] - out[i - 1]), 1.5 * steady + fade_step + onset_jump) << block << " " << i;
      // The bypass gets no onset allowance: its delayed input has to stay continuous through a
      // switch, apart from the fade.
      ASSERT_LE(std::fabs(dry[i] - dry[i - 1]), 1.05 * steady + fade_step) << block << " " << i;
    }
    EXPECT_EQ(engine.pending(), configs[config_index]);
  }
}

// Only the first block carries the NaN and the infinity. Seven clean blocks of 64 samples follow,
// far more than the longest latency, and the buffers checked at the end hold the last block alone.
TEST(OversamplingEngine, NonFiniteInputDoesNotPoisonTheFilters) {
  for (const Route& route : kRoutes) {
    OversamplingEngine<double> engine(kMaxBlock, 48000, route.factor, route.order, false, route.minimum_phase);
    engine.attach_residual();
    const std::vector<ClipCurveParams<double>> curves(64, soft_record(0.4, 0.8));
    const std::vector<InflatorParams<double>> inflators(64, {1.5, 0, -0.5, 0.0625, 0.5});
    std::vector<double> in = sine<double>(64, 1.0, 0.02), out(64), residual(64);
    in[10] = std::nan("");
    in[40] = INFINITY;
    for (int block = 0; block < 8; ++block) {
      ASSERT_TRUE(engine.configure(64, route.factor, route.order, false, route.minimum_phase));
      ASSERT_TRUE(engine.process_channel(0, in, std::span<double>(out), Clip<double>{curves, inflators, false},
                                         std::span<double>(residual)));
      in = sine<double>(64, 1.0, 0.02);
    }
    for (double v : out) ASSERT_TRUE(std::isfinite(v)) << route.factor << " " << route.minimum_phase;
    for (double v : residual) ASSERT_TRUE(std::isfinite(v)) << route.factor;
    // ADAA keeps a previous value between blocks. A NaN stored there would outlast the filter
    // history, so it is checked apart from the output.
    EXPECT_TRUE(std::isfinite(engine.adaa_previous(0)));
  }
}

// A wet engine (clipping, ADAA) with the dry engine beside it gives each
// channel's output, report and running state, bit for bit, as the two give
// one after the other: while both take one signal (the run up is shared),
// two signals, one again over memories that differ, a block with a NaN and
// an infinity, and through a switch of factor and order, whose ranges run
// one after the other.
template <class T>
void check_dry_engine_beside() {
  // One pair is run through the beside call and the other engine by engine as the reference.
  // Within a pair only the ADAA flag differs, so both engines use the same filters.
  struct Pair {
    OversamplingEngine<T> wet{kMaxBlock, 48000, 64, 8, false, true};
    OversamplingEngine<T> dry{kMaxBlock, 48000, 64, 8, true, true};
  };
  Pair beside, alone;
  const std::vector<ClipCurveParams<T>> curves(kMaxBlock, soft_record(T(0.4), T(0.8)));
  const std::vector<InflatorParams<T>> inflators(kMaxBlock, inflator_off<T>());
  const Clip<T> clip{curves, inflators, false};
  const std::vector<T> signal = sine<T>(kMaxBlock * 40, 1.2, 0.013);
  std::size_t pos = 0;
  // Counts channels, not blocks, so it can reach 80 over the 40 blocks.
  std::size_t ran_beside = 0;
  std::uint32_t factor = 64;
  std::uint32_t order = 8;
  for (std::size_t block = 0; block < 40; ++block) {
    // Mixes full blocks with uneven ones of 38 to 75 samples.
    const std::size_t n = block % 3 == 0 ? kMaxBlock : 37 + block;
    // Both phase flags stay set, so this is a real filter change with a fade. The block lengths
    // from here are 57, 256, 59 and 60, or 432 samples, so the switch at sample 480 falls inside
    // block 24.
    if (block == 20) {
      factor = 8;
      order = 12;
    }
    for (Pair* pair : {&beside, &alone}) {
      // Wet and dry get the same lengths and requests, which keeps their fades in step.
      ASSERT_TRUE(pair->wet.configure(n, factor, order, false, true));
      ASSERT_TRUE(pair->dry.configure(n, factor, order, true, true));
    }
    std::vector<T> wet_in(signal.begin() + pos, signal.begin() + pos + n);
    std::vector<T> dry_in = wet_in;
    // Wet and dry inputs differ for these six blocks. From block 12 they are equal again, but the
    // filters still remember different signals, so the run up may not be shared at once.
    if (block >= 6 && block < 12) {
      for (T& v : wet_in) v *= T(1.5);
    }
    // Block 14 has 51 samples, so both positions exist. The infinity goes to the dry input only,
    // which also makes the two inputs differ.
    if (block == 14) {
      wet_in[3] = dry_in[3] = std::numeric_limits<T>::quiet_NaN();
      dry_in[9] = std::numeric_limits<T>::infinity();
    }
    pos += n;
    for (std::size_t c = 0; c < 2; ++c) {
      std::vector<T> wet(n), dry(n), wet_alone(n), dry_alone(n);
      // An empty result means the pair could not be run side by side for this range. The separate
      // calls that follow rely on the refused call having left both engines untouched.
      auto report = beside.wet.process_channel_beside(beside.dry, c, wet_in, wet, clip, dry_in, dry);
      if (report) {
        ++ran_beside;
      } else {
        auto wet_report = beside.wet.process_channel(c, wet_in, std::span<T>(wet), clip, std::nullopt);
        ASSERT_TRUE(wet_report);
        report = *wet_report;
        ASSERT_TRUE(beside.dry.process_channel(c, dry_in, std::span<T>(dry), FiltersOnly{}, std::nullopt));
      }
      const auto want = alone.wet.process_channel(c, wet_in, std::span<T>(wet_alone), clip, std::nullopt);
      ASSERT_TRUE(want);
      ASSERT_TRUE(alone.dry.process_channel(c, dry_in, std::span<T>(dry_alone), FiltersOnly{}, std::nullopt));
      EXPECT_EQ(report->activity, want->activity) << block << " " << c;
      EXPECT_EQ(report->gain_reduction_db, want->gain_reduction_db) << block << " " << c;
      EXPECT_EQ(beside.wet.adaa_previous(c), alone.wet.adaa_previous(c)) << block << " " << c;
      for (std::size_t i = 0; i < n; ++i) {
        // Bytes are compared because == would reject equal NaNs and accept zeros of opposite sign.
        ASSERT_EQ(std::memcmp(&wet[i], &wet_alone[i], sizeof(T)), 0) << block << " " << c << " wet " << i;
        ASSERT_EQ(std::memcmp(&dry[i], &dry_alone[i], sizeof(T)), 0) << block << " " << c << " dry " << i;
      }
    }
  }
  // Every block but the switch's ranges ran beside.
  EXPECT_GE(ran_beside, 2u * 36u);
}

TEST(OversamplingEngine, DryEngineBesideTheWetOneGivesTheBitsOfEachAloneFloat) { check_dry_engine_beside<float>(); }
TEST(OversamplingEngine, DryEngineBesideTheWetOneGivesTheBitsOfEachAloneDouble) { check_dry_engine_beside<double>(); }

// Both channels of a wet and a dry engine at once give each channel's output,
// report and running state, bit for bit, as each engine gives them one
// channel after the other: blocks of uneven lengths; blocks where channel 1
// leaves the route (its wet input differs from its dry input) while channel
// 0 stays on it, each then running on its own; a block with a NaN and an
// infinity in one channel; and through a switch of factor and order, whose
// ranges run one channel at a time.
template <class T>
void check_channels_beside() {
  struct Pair {
    OversamplingEngine<T> wet{kMaxBlock, 48000, 64, 8, false, true};
    OversamplingEngine<T> dry{kMaxBlock, 48000, 64, 8, true, true};
  };
  Pair together, alone;
  const std::vector<ClipCurveParams<T>> curves(kMaxBlock, soft_record(T(0.4), T(0.8)));
  const std::vector<InflatorParams<T>> inflators(kMaxBlock, inflator_off<T>());
  const Clip<T> clip{curves, inflators, false};
  // Different level and frequency per channel, so samples mixed up between channels could not pass
  // unnoticed.
  const std::vector<T> signals[2] = {sine<T>(kMaxBlock * 40, 1.2, 0.013), sine<T>(kMaxBlock * 40, 0.9, 0.031)};
  std::size_t pos = 0;
  // Counts blocks, as one successful call covers both channels.
  std::size_t ran_together = 0;
  std::uint32_t factor = 64;
  std::uint32_t order = 8;
  for (std::size_t block = 0; block < 40; ++block) {
    const std::size_t n = block % 3 == 0 ? kMaxBlock : 37 + block;
    if (block == 20) {
      factor = 8;
      order = 12;
    }
    for (Pair* pair : {&together, &alone}) {
      ASSERT_TRUE(pair->wet.configure(n, factor, order, false, true));
      ASSERT_TRUE(pair->dry.configure(n, factor, order, true, true));
    }
    std::array<std::vector<T>, 2> wet_in, dry_in;
    for (std::size_t c = 0; c < 2; ++c) {
      wet_in[c].assign(signals[c].begin() + pos, signals[c].begin() + pos + n);
      dry_in[c] = wet_in[c];
    }
    pos += n;
    // Only channel 1 gets a wet input that differs from its dry one, which is enough to rule out
    // the joint call for blocks 6 to 11.
    if (block >= 6 && block < 12) {
      for (T& v : wet_in[1]) v *= T(1.5);
    }
    // The values are the same in wet and dry, so channel 1 stays on the shared route and channel 0
    // must come out unaffected by its neighbour.
    if (block == 14) {
      wet_in[1][3] = dry_in[1][3] = std::numeric_limits<T>::quiet_NaN();
      wet_in[1][9] = dry_in[1][9] = std::numeric_limits<T>::infinity();
    }
    std::array<std::vector<T>, 2> wet, dry;
    for (std::size_t c = 0; c < 2; ++c) {
      wet[c].assign(n, T(0));
      dry[c].assign(n, T(0));
    }
    std::array<ShapingReport, 2> reports{};
    // Tries the widest form first, then wet and dry beside each other for one channel, then each
    // engine alone. Each step down depends on the refused call having changed no state.
    if (auto both = together.wet.process_channels_beside(together.dry,
                                                         {std::span<const T>(wet_in[0]), std::span<const T>(wet_in[1])},
                                                         {std::span<T>(wet[0]), std::span<T>(wet[1])}, clip,
                                                         {std::span<const T>(dry_in[0]), std::span<const T>(dry_in[1])},
                                                         {std::span<T>(dry[0]), std::span<T>(dry[1])})) {
      reports = *both;
      ++ran_together;
    } else {
      for (std::size_t c = 0; c < 2; ++c) {
        auto report = together.wet.process_channel_beside(together.dry, c, wet_in[c], wet[c], clip, dry_in[c], dry[c]);
        if (!report) {
          auto wet_report = together.wet.process_channel(c, wet_in[c], std::span<T>(wet[c]), clip, std::nullopt);
          ASSERT_TRUE(wet_report);
          report = *wet_report;
          ASSERT_TRUE(together.dry.process_channel(c, dry_in[c], std::span<T>(dry[c]), FiltersOnly{}, std::nullopt));
        }
        reports[c] = *report;
      }
    }
    for (std::size_t c = 0; c < 2; ++c) {
      std::vector<T> wet_alone(n), dry_alone(n);
      const auto want = alone.wet.process_channel(c, wet_in[c], std::span<T>(wet_alone), clip, std::nullopt);
      ASSERT_TRUE(want);
      ASSERT_TRUE(alone.dry.process_channel(c, dry_in[c], std::span<T>(dry_alone), FiltersOnly{}, std::nullopt));
      EXPECT_EQ(reports[c].activity, want->activity) << block << " " << c;
      EXPECT_EQ(reports[c].gain_reduction_db, want->gain_reduction_db) << block << " " << c;
      EXPECT_EQ(together.wet.adaa_previous(c), alone.wet.adaa_previous(c)) << block << " " << c;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::memcmp(&wet[c][i], &wet_alone[i], sizeof(T)), 0) << block << " " << c << " wet " << i;
        ASSERT_EQ(std::memcmp(&dry[c][i], &dry_alone[i], sizeof(T)), 0) << block << " " << c << " dry " << i;
      }
    }
  }
  // Every block ran together but those where channel 1 left the route and the switch's ranges.
  EXPECT_GE(ran_together, 40u - 6u - 4u);
  // The upper bound of 34 shows that the six blocks with differing inputs really took the
  // fallback. Without it, the test could pass while never leaving the joint call.
  EXPECT_LE(ran_together, 40u - 6u);
}

TEST(OversamplingEngine, BothChannelsTogetherGiveTheBitsOfEachAloneFloat) { check_channels_beside<float>(); }
TEST(OversamplingEngine, BothChannelsTogetherGiveTheBitsOfEachAloneDouble) { check_channels_beside<double>(); }

TEST(OversamplingEngine, RunningStateMovesBetweenPrecisions) {
  const auto input = sine<double>(1024, 1.1, 0.007);
  const std::vector<ClipCurveParams<double>> c64(kMaxBlock, soft_record(0.4, 0.8));
  const std::vector<InflatorParams<double>> i64(kMaxBlock, {1.5, 0, -0.5, 0.0625, 0.6});
  const std::vector<ClipCurveParams<float>> c32(kMaxBlock, soft_record(0.4f, 0.8f));
  const std::vector<InflatorParams<float>> i32(kMaxBlock, {1.5f, 0, -0.5f, 0.0625f, 0.6f});
  for (bool minimum_phase : {false, true}) {
    OversamplingEngine<double> wide(kMaxBlock, 48000, 4, 10, false, minimum_phase);
    OversamplingEngine<double> reference(kMaxBlock, 48000, 4, 10, false, minimum_phase);
    // Built with another factor, order, phase and ADAA setting on purpose, so that a match after
    // the transfer proves the configuration moved along with the history.
    OversamplingEngine<float> narrow(kMaxBlock, 48000, 1, 8, true, false);
    wide.attach_residual();
    narrow.attach_residual();
    std::vector<double> out(kMaxBlock), ref(kMaxBlock);
    // Three blocks fill the filters and the ADAA memory; the fourth, from sample 768, is kept for
    // the comparison after the transfer.
    for (std::size_t pos = 0; pos < 768; pos += kMaxBlock) {
      // Both double engines process the same blocks. One then hands over its state while the other
      // carries on as the reference.
      for (auto* e : {&wide, &reference}) {
        ASSERT_TRUE(e->configure(kMaxBlock, 4, 10, false, minimum_phase));
        ASSERT_TRUE(e->process_channel(0, std::span(input).subspan(pos, kMaxBlock),
                                       std::span<double>(e == &wide ? out : ref), Clip<double>{c64, i64, false},
                                       std::nullopt));
      }
    }
    narrow.take_running_state(wide);
    EXPECT_EQ(narrow.active(), wide.active());
    std::vector<float> in32(input.begin() + 768, input.end()), out32(kMaxBlock);
    // Requests the configuration just taken over, so no fade starts and the block continues the
    // running signal.
    ASSERT_TRUE(narrow.configure(kMaxBlock, 4, 10, false, minimum_phase));
    ASSERT_TRUE(narrow.process_channel(0, in32, std::span<float>(out32), Clip<float>{c32, i32, false}, std::nullopt));
    ASSERT_TRUE(reference.configure(kMaxBlock, 4, 10, false, minimum_phase));
    ASSERT_TRUE(reference.process_channel(0, std::span(input).subspan(768, kMaxBlock), std::span<double>(ref),
                                          Clip<double>{c64, i64, false}, std::nullopt));
    // The tolerance allows for float rounding of the state, records and input. A lost history
    // would show up as a far larger error in the first samples.
    for (std::size_t i = 0; i < kMaxBlock; ++i) EXPECT_NEAR(out32[i], ref[i], 2e-4) << i;
  }
}

}  // namespace
}  // namespace vantrel_pro_core_device

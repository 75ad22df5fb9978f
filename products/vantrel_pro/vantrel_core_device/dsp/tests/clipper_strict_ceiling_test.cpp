/*
 * Checks a look-ahead limiter that holds samples to a ceiling given sample by sample.
 * StrictCeilingLimiter keeps what the channels share, such as the gain and the delay position,
 * while StrictCeilingStage has the delay lines and mode weights for one sample type. Each range
 * goes through `update_mode_ramps`, then `run_limiter`, then `process_sample` or
 * `process_channel`. Harness runs that sequence over whole signals, and the tests compare the
 * results with the delayed input, with gains worked out by hand or with a minimum found by brute
 * force.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vantrel_dsp/strict_ceiling/limiter.hpp"
#include "vantrel_dsp/strict_ceiling/strict_ceiling_stage.hpp"

namespace vantrel_pro_core_device::processor {
namespace {

using strict_ceiling::look_ahead_samples;
using strict_ceiling::StrictCeilingLimiter;

// One entry per sample, so the ceiling may move within a block.
struct Curve {
  double ceiling;
};

// Runs a stereo signal through limiter and stage in blocks, as the chain does,
// and collects the stage's wet output and its three side outputs per channel.
template <class S>
struct Harness {
  double fs;
  std::uint64_t max_block;
  StrictCeilingLimiter limiter;
  StrictCeilingStage<S> stage;
  std::uint64_t ramp;

  Harness(double rate, std::uint64_t block, StrictCeilingMode mode, std::uint64_t ramp_length = 240)
      : fs(rate), max_block(block), limiter(rate), stage(rate, block, mode), ramp(ramp_length) {}

  struct Output {
    std::vector<S> wet[2];
    std::vector<typename StrictCeilingStage<S>::Side> side[2];
  };

  // `mode_at(i)` gives the mode of the block starting at sample i.
  template <class ModeAt, class CeilingAt>
  Output run(const std::vector<S> (&in)[2], std::uint64_t channels, ModeAt mode_at, CeilingAt ceiling_at,
             std::uint64_t block = 0) {
    // `block` must not exceed `max_block`, because `curves` has only `max_block` entries; 0
    // selects `max_block` itself.
    if (block == 0) block = max_block;
    Output out;
    const std::uint64_t total = in[0].size();
    std::vector<Curve> curves(max_block);
    for (std::uint64_t start = 0; start < total; start += block) {
      const std::uint64_t n = std::min(block, total - start);
      // The weights for the whole range come first, then the gain, then the samples. The gain must
      // be complete before either channel is processed, because an over on one channel reduces
      // both.
      stage.update_mode_ramps(limiter, n, mode_at(start), ramp);
      for (std::uint64_t i = 0; i < n; ++i) curves[i].ceiling = ceiling_at(start + i);
      std::array<std::span<const S>, 2> slices{};
      for (std::uint64_t c = 0; c < channels; ++c) slices[c] = std::span<const S>(in[c]).subspan(start, n);
      stage.run_limiter(limiter, slices, channels, n, curves);
      for (std::uint64_t c = 0; c < channels; ++c) {
        for (std::uint64_t i = 0; i < n; ++i) {
          const S x = in[c][start + i];
          // Three different multiples of the sample, so a side output that was swapped, or delayed
          // differently from the wet path, shows up.
          const typename StrictCeilingStage<S>::Side side{x, S(0.5) * x, S(-x)};
          auto [side_out, wet] =
              stage.process_sample(static_cast<unsigned>(c), i, side, x, static_cast<S>(curves[i].ceiling));
          out.wet[c].push_back(wet);
          out.side[c].push_back(side_out);
        }
      }
    }
    return out;
  }
};

template <class S>
std::vector<S> noise(std::size_t n, double amplitude, unsigned seed) {
  // Values are drawn in double and then narrowed, so the float and double signals of one seed are
  // the same up to rounding.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-amplitude, amplitude);
  std::vector<S> v(n);
  for (S& x : v) x = static_cast<S>(d(rng));
  return v;
}

TEST(StrictCeiling, LookAheadIsHalfAMillisecond) {
  // 44100 x 0.0005 = 22.05 gives 22. At 500 Hz the product is only 0.25, but at least one sample
  // is kept, and rates that are NaN, infinite or negative also give 1.
  const std::pair<double, std::uint64_t> cases[] = {{44100, 22},       {48000, 24},   {88200, 44}, {96000, 48},
                                                    {176400, 88},      {192000, 96},  {1000, 1},   {500, 1},
                                                    {std::nan(""), 1}, {HUGE_VAL, 1}, {-48000, 1}};
  for (auto [rate, d] : cases) EXPECT_EQ(look_ahead_samples(rate), d) << rate;
  EXPECT_EQ(StrictCeilingStage<float>(48000, 64, StrictCeilingMode::Limiter).latency_at_construction(), 24u);
  EXPECT_EQ(StrictCeilingStage<double>(48000, 64, StrictCeilingMode::HardClip).latency_at_construction(), 0u);
  EXPECT_EQ(StrictCeilingStage<double>(48000, 64, StrictCeilingMode{7}).latency_at_construction(), 0u);
}

TEST(StrictCeiling, SlidingMinimumCoversTheLastDPlusOneGains) {
  StrictCeilingLimiter limiter(8000.0);  // d = 4
  ASSERT_EQ(limiter.window_length(), 4u);
  EXPECT_EQ(limiter.sample_counter(), 1u);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> d(0.0, 1.0);
  // The limiter starts with one gain of 1 already in its window, hence a counter of 1, and this
  // list starts the same way.
  std::vector<double> pushed{1.0};
  for (int i = 0; i < 500; ++i) {
    const double g = i % 50 == 7 ? pushed.back() : d(rng);  // equal gains too
    limiter.push_gain(g);
    pushed.push_back(g);
    double expected = g;
    // Searches the newest gain and the d = 4 before it afresh, as the check on the sliding result.
    // Near the start there are fewer than five and the window is shorter.
    for (std::size_t k = pushed.size() - std::min<std::size_t>(pushed.size(), 5); k < pushed.size(); ++k) {
      expected = std::min(expected, pushed[k]);
    }
    ASSERT_EQ(limiter.window_minimum(), expected) << i;
  }
}

template <class S>
class StrictCeilingPrecision : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(StrictCeilingPrecision, Precisions);

TYPED_TEST(StrictCeilingPrecision, OffModePassesEverythingBitForBit) {
  using S = TypeParam;
  Harness<S> h(48000, 256, StrictCeilingMode::Off);
  const std::vector<S> in[2] = {noise<S>(2000, 3.0, 1), noise<S>(2000, 3.0, 2)};
  // Peaks near 3.0 against a ceiling of 0.5 would be changed by a clip or a gain, and a delay
  // would break the equality at index i.
  auto out = h.run(
      in, 2, [](auto) { return StrictCeilingMode::Off; }, [](auto) { return 0.5; });
  for (int c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < in[c].size(); ++i) {
      ASSERT_EQ(out.wet[c][i], in[c][i]);
      ASSERT_EQ(out.side[c][i][0], in[c][i]);
      ASSERT_EQ(out.side[c][i][2], -in[c][i]);
    }
  }
}

TYPED_TEST(StrictCeilingPrecision, LimiterDelaysAudioBelowTheCeilingExactly) {
  using S = TypeParam;
  for (double fs : {44100.0, 48000.0}) {
    Harness<S> h(fs, 128, StrictCeilingMode::Limiter);
    const std::uint64_t d = look_ahead_samples(fs);
    const std::vector<S> in[2] = {noise<S>(3000, 0.99, 3), noise<S>(3000, 0.99, 4)};
    auto out = h.run(
        in, 2, [](auto) { return StrictCeilingMode::Limiter; }, [](auto) { return 1.0; }, 100);
    for (int c = 0; c < 2; ++c) {
      for (std::size_t i = 0; i < in[c].size(); ++i) {
        // No sample reaches the ceiling, so the gain stays exactly 1 and the output is the input d
        // samples late, after d zeros from the empty delay line. Halving is exact in binary here,
        // so side 1 can be compared for equality too.
        const S expected = i < d ? S(0) : in[c][i - d];
        ASSERT_EQ(out.wet[c][i], expected) << fs << " " << i;
        ASSERT_EQ(out.side[c][i][0], expected);
        ASSERT_EQ(out.side[c][i][1], S(0.5) * expected);
      }
    }
  }
}

TYPED_TEST(StrictCeilingPrecision, LimiterNeverLetsASampleAboveTheCeiling) {
  using S = TypeParam;
  for (double fs : {44100.0, 48000.0, 192000.0}) {
    Harness<S> h(fs, 512, StrictCeilingMode::Limiter);
    const std::uint64_t d = look_ahead_samples(fs);
    std::vector<S> in[2] = {noise<S>(20000, 4.0, 5), noise<S>(20000, 0.5, 6)};
    // Bursts, single spikes, full-scale extremes and a moving ceiling.
    for (std::size_t i = 0; i < in[0].size(); i += 997) in[1][i] = S(1e6);
    in[0][12345] = std::numeric_limits<S>::max();
    in[1][15000] = -std::numeric_limits<S>::max();
    auto ceiling_at = [](std::uint64_t i) { return 0.25 + 0.7 * std::fabs(std::sin(static_cast<double>(i) * 0.001)); };
    auto out = h.run(
        in, 2, [](auto) { return StrictCeilingMode::Limiter; }, ceiling_at, 333);
    for (int c = 0; c < 2; ++c) {
      for (std::size_t i = d; i < in[c].size(); ++i) {
        // A sample answers to the ceiling of its arrival, not of its departure d samples later,
        // hence i - d. The limit is rounded to S just as in Harness, or float results could miss
        // it by a rounding.
        const S limit = static_cast<S>(ceiling_at(i - d));
        ASSERT_LE(std::fabs(out.wet[c][i]), limit) << fs << " ch" << c << " @" << i;
      }
    }
  }
}

TEST(StrictCeiling, SingleOverIsMetByLinearRampsOfDSamples) {
  Harness<double> h(48000, 256, StrictCeilingMode::Limiter);
  const std::uint64_t d = 24;
  const std::size_t k = 100;
  std::vector<double> in[2] = {std::vector<double>(300, 0.25), std::vector<double>(300, 0.25)};
  in[0][k] = 2.0;  // twice the ceiling
  auto out = h.run(
      in, 2, [](auto) { return StrictCeilingMode::Limiter; }, [](auto) { return 1.0; });
  EXPECT_EQ(out.wet[0][k + d], 1.0);  // exactly input x 0.5
  // The gain of 0.5 is reached one sample early: the sample before the peak already leaves as 0.25
  // x 0.5 = 0.125.
  EXPECT_EQ(out.wet[0][k + d - 1], 0.125);
  EXPECT_EQ(out.wet[1][k + d], 0.125);  // stereo linked
  // Input sample k - j (before) and k + j (after) leave d samples later with
  // gains 0.5 + 0.5 (j - 1) / d and 0.5 + 0.5 j / d.
  for (std::uint64_t j = 1; j <= d; ++j) {
    // One step is 0.5 / 24. At j = 24 the gain is 0.5 + 23 x 0.5 / 24, about 0.979, before the
    // peak and 1 after it, so the way down and the way back take 24 samples each.
    const double step = 0.5 / static_cast<double>(d);
    EXPECT_NEAR(out.wet[1][k - j + d], 0.25 * (0.5 + step * static_cast<double>(j - 1)), 1e-12) << j;
    EXPECT_NEAR(out.wet[1][k + j + d], 0.25 * (0.5 + step * static_cast<double>(j)), 1e-12) << j;
  }
  // Back to exactly unity within d samples after the reduction ends.
  for (std::size_t i = k + 3 * d + 1; i < 300; ++i) EXPECT_EQ(out.wet[1][i], 0.25) << i;
}

TEST(StrictCeiling, OverOnOneChannelReducesTheOther) {
  Harness<float> h(48000, 64, StrictCeilingMode::Limiter);
  std::vector<float> in[2] = {std::vector<float>(200, 0.5f), std::vector<float>(200, 0.1f)};
  // 4.0 against a ceiling of 1.0 asks for a gain of 0.25, which takes 0.5 on the other channel
  // down to 0.125.
  in[1][50] = 4.0f;
  auto out = h.run(
      in, 2, [](auto) { return StrictCeilingMode::Limiter; }, [](auto) { return 1.0; });
  EXPECT_FLOAT_EQ(out.wet[0][50 + 24], 0.125f);
  EXPECT_FLOAT_EQ(out.wet[1][50 + 24], 1.0f);
}

TEST(StrictCeiling, ModeRampsCrossfade) {
  StrictCeilingLimiter limiter(48000);
  StrictCeilingStage<double> stage(48000, 512, StrictCeilingMode::HardClip);
  const std::uint64_t r = 240;
  stage.update_mode_ramps(limiter, 0, StrictCeilingMode::Limiter, r);  // empty range: no initialisation
  EXPECT_FALSE(limiter.ramps_initialised);
  // The first range that has samples sets the weights straight to the mode's values, with no fade
  // from zero.
  stage.update_mode_ramps(limiter, 100, StrictCeilingMode::HardClip, r);
  EXPECT_EQ(stage.hard_clip_weights()[0], 1.0);
  EXPECT_EQ(stage.limiter_weights()[99], 0.0);

  // hard_clip -> limiter: the hard clip stays on while the limiter fades in.
  stage.update_mode_ramps(limiter, 500, StrictCeilingMode::Limiter, r);
  EXPECT_DOUBLE_EQ(stage.limiter_weights()[0], 1.0 / 240.0);
  EXPECT_EQ(stage.limiter_weights()[239], 1.0);
  EXPECT_LT(stage.limiter_weights()[238], 1.0);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(stage.hard_clip_weights()[i], 1.0);

  // limiter -> off: both fall together.
  stage.update_mode_ramps(limiter, 300, StrictCeilingMode::Off, r);
  // Index 119 is the 120th of 240 steps, so half of the ramp is done.
  EXPECT_NEAR(stage.hard_clip_weights()[119], 0.5, 1e-12);
  EXPECT_NEAR(stage.limiter_weights()[119], 0.5, 1e-12);
  EXPECT_EQ(stage.limiter_weights()[239], 0.0);

  // A mode above 2 turns the limiter off and leaves the hard clip alone;
  // a ramp length of 1 switches at once.
  stage.update_mode_ramps(limiter, 10, StrictCeilingMode::HardClip, 1);
  EXPECT_EQ(stage.hard_clip_weights()[0], 1.0);
  stage.update_mode_ramps(limiter, 10, StrictCeilingMode::Limiter, 0);
  EXPECT_EQ(stage.limiter_weights()[0], 1.0);
  stage.update_mode_ramps(limiter, 10, StrictCeilingMode{3}, 1);
  EXPECT_EQ(stage.limiter_weights()[0], 0.0);
  EXPECT_EQ(stage.hard_clip_weights()[0], 1.0);
}

TEST(StrictCeiling, LimiterStartsWithoutFadeAndHardClipClamps) {
  Harness<double> h(48000, 64, StrictCeilingMode::HardClip);
  std::vector<double> in[2] = {{0.5, 2.0, -3.0, 0.9}, {}};
  // The first sample is already under the full hard clip and comes out undelayed, so four samples
  // are enough to see both limits and a value that passes.
  auto out = h.run(
      in, 1, [](auto) { return StrictCeilingMode::HardClip; }, [](auto) { return 0.8; });
  EXPECT_EQ(out.wet[0], (std::vector<double>{0.5, 0.8, -0.8, 0.8}));
  // A single channel leaves channel 1 untouched.
  for (double v : h.stage.limiter_output(1)) EXPECT_EQ(v, 0.0);
}

TEST(StrictCeiling, WithoutChannelsOnlyTheSharedDelayPositionMoves) {
  StrictCeilingLimiter limiter(48000);
  StrictCeilingStage<float> stage(48000, 64, StrictCeilingMode::Limiter);
  std::vector<Curve> curves(64, Curve{1.0});
  stage.update_mode_ramps(limiter, 10, StrictCeilingMode::Limiter, 240);
  stage.run_limiter(limiter, {}, 0, 10, curves);
  EXPECT_EQ(limiter.delay_position(), 10u);
  for (unsigned c = 0; c < 2; ++c) {
    for (float v : stage.limiter_output(c)) EXPECT_EQ(v, 0.0f);
  }
}

TEST(StrictCeiling, NonFiniteCeilingsAndSamplesNeverBreakTheCeiling) {
  Harness<double> h(48000, 64, StrictCeilingMode::Limiter);
  std::vector<double> in[2] = {std::vector<double>(400, 0.9), std::vector<double>(400, 0.9)};
  in[0][100] = std::nan("");
  auto ceiling_at = [](std::uint64_t i) {
    if (i >= 200 && i < 250) return std::nan("");
    if (i >= 250 && i < 260) return -1.0;
    // An infinite ceiling mustn't open the limiter: the input stands at 0.9, so passing it
    // unreduced would break the 0.5 bound below.
    if (i >= 260 && i < 270) return HUGE_VAL;
    return 0.5;
  };
  auto out = h.run(
      in, 2, [](auto) { return StrictCeilingMode::Limiter; }, ceiling_at);
  for (std::size_t i = 24; i < 400; ++i) {
    if (i == 124) {
      EXPECT_TRUE(std::isnan(out.wet[0][i]));  // a NaN sample passes as itself
      continue;
    }
    // A comparison with NaN is false, so these checks also fail if the NaN spreads through the
    // shared gain to later samples.
    ASSERT_LE(std::fabs(out.wet[0][i]), 0.5) << i;
    ASSERT_LE(std::fabs(out.wet[1][i]), 0.5) << i;
  }
}

TEST(StrictCeiling, PrecisionSwitchContinuesTheDelayLines) {
  // One limiter serves both stages because it holds the delay position; with a fresh limiter the
  // copied lines would be read from another place. Values up to 0.30 under a ceiling of 1.0 keep
  // the gain at 1, so the output shows the delay alone.
  StrictCeilingLimiter limiter(48000);
  StrictCeilingStage<double> wide(48000, 64, StrictCeilingMode::Limiter);
  StrictCeilingStage<float> narrow(48000, 64, StrictCeilingMode::Limiter);
  std::vector<double> in(30);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.01 * static_cast<double>(i + 1);
  std::vector<Curve> curves(64, Curve{1.0});
  wide.update_mode_ramps(limiter, 30, StrictCeilingMode::Limiter, 240);
  wide.run_limiter(limiter, {std::span<const double>(in), std::span<const double>(in)}, 2, 30, curves);
  for (std::uint64_t i = 0; i < 30; ++i) wide.process_sample(0, i, {in[i], 0.0, 0.0}, in[i], 1.0);

  narrow.copy_state_from(wide);
  std::vector<float> silence(30, 0.0f);
  narrow.update_mode_ramps(limiter, 30, StrictCeilingMode::Limiter, 240);
  narrow.run_limiter(limiter, {std::span<const float>(silence), std::span<const float>(silence)}, 2, 30, curves);
  // Input sample 6 left the wide stage's line at 30; the rest come out of the narrow one.
  for (std::uint64_t i = 0; i < 6; ++i) {
    const auto [side, wet] = narrow.process_sample(0, i, {0.0f, 0.0f, 0.0f}, 0.0f, 1.0f);
    EXPECT_EQ(wet, static_cast<float>(in[i + 6])) << i;
    EXPECT_EQ(side[0], static_cast<float>(in[i + 6])) << i;
  }
}

TYPED_TEST(StrictCeilingPrecision, AWholeChannelGivesTheBitsOfSampleBySample) {
  // process_channel against process_sample on two stages fed alike: modes
  // held, switched and gliding, ranges shorter and longer than the look-ahead,
  // ceilings that change, and the special values.
  using S = TypeParam;
  using Bits = std::conditional_t<sizeof(S) == 4, std::uint32_t, std::uint64_t>;
  constexpr std::uint64_t kMaxBlock = 256;
  // Each stage needs its own limiter, since every run moves the gain and position; a shared one
  // would advance twice per range.
  StrictCeilingLimiter limiters[2] = {StrictCeilingLimiter(48000), StrictCeilingLimiter(48000)};
  StrictCeilingStage<S> stages[2] = {StrictCeilingStage<S>(48000, kMaxBlock, StrictCeilingMode::Limiter),
                                     StrictCeilingStage<S>(48000, kMaxBlock, StrictCeilingMode::Limiter)};
  std::vector<S> in[2] = {noise<S>(6000, 2.0, 5), noise<S>(6000, 2.0, 6)};
  in[0][900] = std::numeric_limits<S>::quiet_NaN();
  in[1][1300] = std::numeric_limits<S>::infinity();
  const StrictCeilingMode modes[] = {StrictCeilingMode::Limiter, StrictCeilingMode::Off, StrictCeilingMode::HardClip,
                                     StrictCeilingMode::Limiter};
  // Eight lengths against a mode change every nine ranges make the switches fall on different
  // lengths. Most lengths are under the 240 samples of a ramp, so a fade spans several calls, and
  // 24 and 25 lie at and just over the look-ahead.
  const std::uint64_t lengths[] = {256, 7, 1, 24, 100, 25, 256, 3};
  std::vector<Curve> curves(kMaxBlock);
  std::uint64_t start = 0;
  for (std::size_t range = 0; start < in[0].size(); ++range) {
    const std::uint64_t n = std::min<std::uint64_t>(lengths[range % std::size(lengths)], in[0].size() - start);
    const StrictCeilingMode mode = modes[(range / 9) % std::size(modes)];
    for (std::uint64_t i = 0; i < n; ++i) curves[i].ceiling = 0.6 + 0.3 * std::sin(0.001 * double(start + i));
    std::array<std::span<const S>, 2> slices{};
    for (int c = 0; c < 2; ++c) slices[c] = std::span<const S>(in[c]).subspan(start, n);
    std::array<std::vector<S>, 3> sides[2];
    std::vector<S> wet[2];
    for (int c = 0; c < 2; ++c) {
      wet[c].assign(slices[c].begin(), slices[c].end());
      for (int k = 0; k < 3; ++k) {
        // The sides take their signal from the other channel, so they can't be mistaken for the
        // wet path.
        for (std::uint64_t i = 0; i < n; ++i) sides[c][k].push_back(S(0.25 * (k + 1)) * in[1 - c][start + i]);
      }
    }
    for (int s = 0; s < 2; ++s) {
      stages[s].update_mode_ramps(limiters[s], n, mode, 240);
      stages[s].run_limiter(limiters[s], slices, 2, n, curves);
    }
    for (unsigned c = 0; c < 2; ++c) {
      std::array<S*, 3> side{sides[c][0].data(), sides[c][1].data(), sides[c][2].data()};
      // `process_channel` works in place, so it gets a copy and `wet` stays as the input for
      // `process_sample`. The side arrays are overwritten too, which is why their inputs are
      // computed again from `in` below; the factors 0.25, 0.5 and 0.75 are exact in both types.
      std::vector<S> whole = wet[c];
      stages[1].process_channel(c, n, side, whole.data(), curves);
      for (std::uint64_t i = 0; i < n; ++i) {
        const auto [expected_side, expected] = stages[0].process_sample(
            c, i, {S(0.25) * in[1 - c][start + i], S(0.5) * in[1 - c][start + i], S(0.75) * in[1 - c][start + i]},
            wet[c][i], static_cast<S>(curves[i].ceiling));
        // Compared as bits, since NaN is unequal to itself and 0.0 equals -0.0 in an ordinary
        // comparison.
        ASSERT_EQ(std::bit_cast<Bits>(whole[i]), std::bit_cast<Bits>(expected)) << start + i << " range " << range;
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(std::bit_cast<Bits>(side[k][i]), std::bit_cast<Bits>(expected_side[k]))
              << start + i << " side " << k;
        }
      }
    }
    start += n;
  }
}

}  // namespace
}  // namespace vantrel_pro_core_device::processor

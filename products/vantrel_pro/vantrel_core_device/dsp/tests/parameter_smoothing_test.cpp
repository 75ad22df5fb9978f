#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "vantrel_dsp/smoothing/parameter_smoothing.hpp"
#include "vantrel_dsp/smoothing/record_delay.hpp"

namespace vantrel_pro_core_device::processor {
namespace {

namespace pid = params::param_id;

ParameterSnapshot defaults() {
  ParameterSnapshot p;
  p[pid::kInputGain] = 2.0 / 3.0;
  p[pid::kOutputGain] = 2.0 / 3.0;
  p[pid::kCleanBelow] = 0.5;
  p[pid::kDryWet] = 1.0;
  p[pid::kCeiling] = 1.0;
  p[pid::kCurve] = 0.5;
  p[pid::kBypass] = 0.0;
  p[pid::kInflate] = 0.0;
  p[pid::kInflateEnable] = 1.0;
  p[pid::kSoftClipEnable] = 1.0;
  return p;
}

TEST(ParameterSmoother, RampLengthFollowsTheSampleRate) {
  struct Case {
    double rate;
    std::uint64_t length;
  };
  for (const Case c :
       {Case{44100, 221}, Case{48000, 240}, Case{299, 1}, Case{0, 1}, Case{std::nan(""), 1}, Case{-48000, 1}}) {
    EXPECT_EQ(ParameterSmoother(defaults(), c.rate).ramp_length(), c.length) << c.rate;
  }
}

TEST(ParameterSmoother, FirstRangePlaysTheValuesWithoutAGlide) {
  ParameterSmoother smoother(defaults(), 48000);
  SmoothedParameters<double> out(defaults(), 64);
  ParameterSnapshot changed = defaults();
  changed[pid::kDryWet] = 0.25;
  smoother.process(out, 16, changed);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.dry_wet[i], 0.25);
  EXPECT_TRUE(smoother.initialised());
}

TEST(ParameterSmoother, GlidesLandExactlyAndRestartFromWhereTheyStand) {
  ParameterSmoother smoother(defaults(), 48000);  // R = 240
  SmoothedParameters<double> out(defaults(), 512);
  ParameterSnapshot p = defaults();
  smoother.process(out, 8, p);

  p[pid::kDryWet] = 0.1;
  smoother.process(out, 300, p);
  EXPECT_NEAR(out.dry_wet[0], 1.0 - 0.9 / 240, 1e-15);
  EXPECT_EQ(out.dry_wet[239], 0.1);  // the R-th sample is the target, exactly
  EXPECT_EQ(out.dry_wet[299], 0.1);
  EXPECT_TRUE(smoother.ramp(pid::kDryWet).idle());

  // A change below 2^-52 starts nothing.
  p[pid::kDryWet] = 0.1 + 0x1p-56;
  smoother.process(out, 4, p);
  EXPECT_TRUE(smoother.ramp(pid::kDryWet).idle());

  // A change mid-glide starts a full ramp from the value reached.
  p[pid::kDryWet] = 0.9;
  smoother.process(out, 120, p);
  const double reached = out.dry_wet[119];
  p[pid::kDryWet] = 0.0;
  smoother.process(out, 240, p);
  EXPECT_NEAR(out.dry_wet[0], reached - reached / 240, 1e-12);
  EXPECT_EQ(out.dry_wet[239], 0.0);
}

TEST(ParameterSmoother, ShortRampsApplyAtOnce) {
  ParameterSmoother smoother(defaults(), 200);
  SmoothedParameters<float> out(defaults(), 8);
  ParameterSnapshot p = defaults();
  smoother.process(out, 4, p);
  p[pid::kBypass] = 1.0;
  smoother.process(out, 4, p);
  EXPECT_EQ(out.bypass[0], 1.0f);
}

TEST(ParameterSmoothing, GainsAndRecords) {
  EXPECT_NEAR(gain_from_normalized(params::PARAMETERS[pid::kInputGain], 0.0), 0.0631, 1e-4);
  EXPECT_NEAR(gain_from_normalized(params::PARAMETERS[pid::kInputGain], 2.0 / 3.0), 1.0, 1e-12);
  EXPECT_NEAR(gain_from_normalized(params::PARAMETERS[pid::kInputGain], 1.0), 3.981, 1e-3);
  EXPECT_EQ(clamp01(std::nan("")), 0.0);

  struct Case {
    double curve;
    double exponent;
    double span_factor;
  };
  for (const Case c : {Case{0.5, 2.0, 2.0}, Case{0.0, 6.0, 1.2}, Case{1.0, 1.25, 5.0}}) {
    const auto r = clip_curve_record<double>(0.5, 0.75, c.curve);
    EXPECT_NEAR(r.exponent, c.exponent, 1e-12);
    EXPECT_NEAR(r.knee_width, c.span_factor * (r.ceiling - r.knee), 1e-12);
    EXPECT_FALSE(r.hard);
  }
  EXPECT_EQ(clip_curve_record<double>(0.5, 1.5, 0.5).ceiling, 1.0);
  EXPECT_NEAR(clip_curve_record<double>(0.5, 0.0, 0.5).ceiling, std::pow(10.0, -24.0 / 20.0), 1e-15);

  // Clean Below above Ceiling: a hard clip at the ceiling.
  const auto clipped = clip_curve_record<double>(0.9, 0.5, 0.5);
  EXPECT_EQ(clipped.knee, clipped.ceiling);
  EXPECT_EQ(clipped.knee_width, 0.0);
  EXPECT_TRUE(clipped.hard);

  // The single-precision negative-curve factor is 2 - 1.2 in floats.
  const auto r32 = clip_curve_record<float>(0.0, 1.0, 0.0);
  EXPECT_EQ(r32.exponent, (-0.79999995f + 2.0f) / (-0.79999995f + 1.0f));

  const auto i30 = inflator_record<double>(0.3);
  EXPECT_EQ(i30.a, 1.5);
  EXPECT_EQ(i30.b, 0.0);
  EXPECT_EQ(i30.c, -0.5);
  EXPECT_EQ(i30.d, 0.0625);
  EXPECT_EQ(i30.mix, 0.3);
  const auto i100 = inflator_record<float>(1.0);
  EXPECT_EQ(i100.a, 2.0f);
  EXPECT_EQ(i100.b, -1.0f);
  EXPECT_EQ(i100.c, 0.0f);
  EXPECT_EQ(i100.d, 0.0f);
  EXPECT_EQ(i100.mix, 1.0f);
}

TEST(ParameterSmoother, TogglesGlideThroughKneeAndInflateAmount) {
  ParameterSmoother smoother(defaults(), 48000);
  SmoothedParameters<double> out(defaults(), 512);
  ParameterSnapshot p = defaults();
  p[pid::kInflate] = 0.8;
  smoother.process(out, 8, p);
  EXPECT_FALSE(out.clip_curve[7].hard);
  EXPECT_EQ(out.inflator[7].mix, 0.8);

  p[pid::kSoftClipEnable] = 0.0;
  p[pid::kInflateEnable] = 0.0;
  smoother.process(out, 240, p);
  EXPECT_FALSE(out.clip_curve[100].hard);
  EXPECT_LT(out.clip_curve[100].knee, out.clip_curve[100].ceiling);
  EXPECT_TRUE(out.clip_curve[239].hard);
  EXPECT_EQ(out.clip_curve[239].knee, out.clip_curve[239].ceiling);
  EXPECT_GT(out.inflator[100].mix, 0.0);
  EXPECT_EQ(out.inflator[239].mix, 0.0);
}

TEST(ParameterSmoother, RecordsHeldOnlyWhereEveryRecordIsTheFirstAndTheDelayReadsThemAlike) {
  // Ranges of a session with glides of Curve, Ceiling and Inflate: where the
  // smoother says its records are held, each is the first one bit for bit;
  // and a record delay told so gives the views of one that looks at them all.
  const auto same = [](const auto& x, const auto& y) {  // field by field, padding aside
    return std::bit_cast<std::array<std::uint32_t, 5>>(
               std::array{x.knee, x.ceiling, x.knee_width, x.exponent, static_cast<float>(x.hard)}) ==
           std::bit_cast<std::array<std::uint32_t, 5>>(
               std::array{y.knee, y.ceiling, y.knee_width, y.exponent, static_cast<float>(y.hard)});
  };
  ParameterSmoother smoother(defaults(), 48000);
  SmoothedParameters<float> out(defaults(), 512);
  RecordDelay<float> told(64, 512), looking(64, 512);
  ParameterSnapshot p = defaults();
  const std::uint64_t lengths[] = {512, 100, 7, 1, 300, 512, 512};
  int held = 0, moving = 0, held_views = 0;
  for (int range = 0; range < 60; ++range) {
    if (range % 12 == 3) p[pid::kCurve] = 0.2 + 0.05 * range / 12;
    if (range % 12 == 7) p[pid::kCeiling] = 0.9 - 0.05 * range / 12;
    if (range == 30) p[pid::kInflate] = 0.6;
    const std::uint64_t n = lengths[range % std::size(lengths)];
    smoother.process(out, n, p);
    (out.records_held ? held : moving) += 1;
    if (out.records_held) {
      for (std::uint64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(same(out.clip_curve[i], out.clip_curve[0])) << range;
        ASSERT_EQ(std::memcmp(&out.inflator[i], &out.inflator[0], sizeof out.inflator[0]), 0) << range;
      }
    }
    const RecordDelay<float>::Lags lags{static_cast<std::uint64_t>(range % 5), 40};
    told.push(out.clip_curve, out.inflator, n, lags, lags, 0, out.records_held);
    looking.push(out.clip_curve, out.inflator, n, lags, lags, 0);
    // A delay that says its shaping records are held holds them so.
    for (const RecordDelay<float>* delay : {&told, &looking}) {
      if (!delay->shaping_held()) continue;
      ++held_views;
      for (std::uint64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(shaping::same_curve(delay->shaping_curves()[i], delay->shaping_curves()[0])) << range << " " << i;
        ASSERT_TRUE(shaping::same_inflator(delay->shaping_inflators()[i], delay->shaping_inflators()[0]))
            << range << " " << i;
      }
    }
    ASSERT_EQ(told.shaping_curves().size(), looking.shaping_curves().size());
    for (std::uint64_t i = 0; i < n; ++i) {
      ASSERT_TRUE(same(told.shaping_curves()[i], looking.shaping_curves()[i])) << range << " " << i;
      ASSERT_TRUE(same(told.ceiling_curves()[i], looking.ceiling_curves()[i])) << range << " " << i;
      ASSERT_EQ(
          std::memcmp(&told.shaping_inflators()[i], &looking.shaping_inflators()[i], sizeof(InflatorParams<float>)), 0)
          << range << " " << i;
    }
  }
  EXPECT_GT(held, 10);
  EXPECT_GT(moving, 5);
  EXPECT_GT(held_views, 20);
}

}  // namespace
}  // namespace vantrel_pro_core_device::processor

namespace vantrel_pro_core_device::processor {
namespace {

TEST(ParameterSmoother, NonFiniteValuesGiveUsableRecords) {
  ParameterSmoother smoother(defaults(), 48000);
  SmoothedParameters<float> out(defaults(), 480);
  smoother.process(out, 8, defaults());
  ParameterSnapshot broken = defaults();
  const double nan = std::nan("");
  broken[pid::kInputGain] = nan;
  broken[pid::kCleanBelow] = nan;
  broken[pid::kCeiling] = nan;
  broken[pid::kCurve] = nan;
  broken[pid::kInflate] = nan;
  broken[pid::kDryWet] = INFINITY;
  smoother.process(out, 64, broken);
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_TRUE(std::isfinite(out.input_gain[i]));
    EXPECT_TRUE(std::isfinite(out.dry_wet[i]));
    const auto& c = out.clip_curve[i];
    EXPECT_TRUE(std::isfinite(c.knee) && std::isfinite(c.ceiling) && std::isfinite(c.knee_width) &&
                std::isfinite(c.exponent));
    EXPECT_GT(c.ceiling, 0.0f);
    EXPECT_TRUE(std::isfinite(out.inflator[i].mix));
  }
  // The ramps recover once the values are finite again.
  smoother.process(out, 480, defaults());
  EXPECT_EQ(out.dry_wet[479], 1.0f);
  EXPECT_EQ(out.input_gain[479],
            static_cast<float>(gain_from_normalized(params::PARAMETERS[pid::kInputGain], 2.0 / 3.0)));
}

}  // namespace
}  // namespace vantrel_pro_core_device::processor

namespace vantrel_pro_core_device::processor {
namespace {

TEST(ParameterSmoother, GlidingCeilingGivesTheCeilingOfEveryValueBitForBit) {
  // Glides of Ceiling at three rates, up and down, short and long, to and
  // from the ends of its range and past them, in ranges of many lengths:
  // every 32-bit record's ceiling is the one its value gives on its own.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> anywhere(0.0, 1.0);
  std::uint64_t compared = 0;
  for (const double rate : {44100.0, 48000.0, 192000.0}) {
    ParameterSnapshot p = defaults();
    ParameterSmoother smoother(p, rate);
    SmoothedParameters<float> out(p, 512);
    smoother.process(out, 1, p);  // the first range takes its values without a glide
    const std::uint64_t lengths[] = {512, 100, 7, 1, 300, 64, 33};
    for (int glide = 0; glide < 120; ++glide) {
      const double ends[] = {0.0, 1.0, 1.3, -0.2, anywhere(rng), anywhere(rng), anywhere(rng)};
      p[pid::kCeiling] = ends[static_cast<std::size_t>(glide) % std::size(ends)];
      for (int range = 0; range < 4; ++range) {
        LinearRamp twin = smoother.ramp(pid::kCeiling);
        twin.retarget(p[pid::kCeiling], smoother.ramp_length());
        const std::uint64_t n = lengths[static_cast<std::size_t>(glide + range) % std::size(lengths)];
        smoother.process(out, n, p);
        for (std::uint64_t i = 0; i < n; ++i) {
          const double v = twin.advance();
          const float expected = clip_curve_record<float>(0.5, v, 0.5).ceiling;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(out.clip_curve[i].ceiling), std::bit_cast<std::uint32_t>(expected))
              << rate << " glide " << glide << " range " << range << " sample " << i << " value " << v;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 100000u);
}

// A range filled as its snapshot changes (begin, a change at each sample
// where it does, finish) holds in every entry what a pass alone from that
// sample gives (into arrays of its own, from entry 0), and says its records
// are held only where each pass held them and began with the range's first
// records. Values change at random samples,
// rest for whole ranges and come back to where they rested.
TEST(ParameterSmoother, EveryRampRestsOnceItsGlideIsOver) {
  // Each parameter, switches too: a change, and after one ramp's length nothing moves.
  for (std::uint32_t id = 0; id < params::kParamCount; ++id) {
    ParameterSmoother smoother(defaults(), 48000);
    SmoothedParameters<float> out(defaults(), 512);
    ParameterSnapshot p = defaults();
    smoother.process(out, 8, p);
    p[id] = p[id] >= 0.5 ? 0.25 : 0.75;
    smoother.process(out, smoother.ramp_length(), p);
    for (ParameterSmoother::Slot slot = 0; slot < ParameterSmoother::kSlotCount; ++slot) {
      EXPECT_TRUE(smoother.ramp(slot).idle()) << "changed " << id << ", moving " << slot;
    }
  }
}

template <typename T>
void check_passes_at_offsets() {
  const auto bits = [](const auto& x) {
    if constexpr (std::is_floating_point_v<std::decay_t<decltype(x)>>) {
      return std::array{static_cast<double>(x)};
    } else if constexpr (requires { x.knee_width; }) {
      return std::array{static_cast<double>(x.knee), static_cast<double>(x.ceiling), static_cast<double>(x.knee_width),
                        static_cast<double>(x.exponent), x.hard ? 1.0 : 0.0};
    } else {
      return std::array{static_cast<double>(x.a), static_cast<double>(x.b), static_cast<double>(x.c),
                        static_cast<double>(x.d), static_cast<double>(x.mix)};
    }
  };
  const auto same = [&bits](const auto& x, const auto& y) {
    const auto a = bits(x), b = bits(y);
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
  };
  constexpr std::size_t kRange = 64;
  std::mt19937 rng(94);
  ParameterSnapshot p = defaults();
  ParameterSmoother passes(p, 48000), alone(p, 48000);
  SmoothedParameters<T> out(p, kRange);
  const std::uint32_t ids[] = {pid::kInputGain,     pid::kOutputGain,    pid::kDryWet, pid::kBypass,
                               pid::kCleanBelow,    pid::kCeiling,       pid::kCurve,  pid::kInflate,
                               pid::kInflateEnable, pid::kSoftClipEnable};
  const double settings[] = {0.0, 0.25, 0.5, 2.0 / 3.0, 1.0};
  int held = 0, moving = 0, split = 0;
  for (int range = 0; range < 600; ++range) {
    // Runs of six ranges rest; in the others values change at up to four samples.
    const bool rests = range % 12 < 6;
    std::vector<std::size_t> starts{0};
    if (!rests) {
      for (int k = std::uniform_int_distribution<int>(0, 4)(rng); k > 0; --k) {
        starts.push_back(std::uniform_int_distribution<std::size_t>(0, kRange - 1)(rng));
      }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    split += starts.size() > 1;
    std::vector<SmoothedParameters<T>> own;
    for (std::size_t s = 0; s < starts.size(); ++s) {
      if (!rests) {
        const std::uint32_t id = ids[std::uniform_int_distribution<std::size_t>(0, std::size(ids) - 1)(rng)];
        p[id] = settings[std::uniform_int_distribution<std::size_t>(0, std::size(settings) - 1)(rng)];
      }
      if (s == 0) {
        passes.begin(out, 0, p);
      } else {
        passes.change(out, starts[s], p);
      }
      own.emplace_back(p, kRange);
      alone.process(own.back(), (s + 1 < starts.size() ? starts[s + 1] : kRange) - starts[s], p);
    }
    passes.finish(out, kRange);
    bool expected_held = false;
    for (std::size_t s = 0; s < starts.size(); ++s) {
      const std::size_t offset = starts[s];
      const std::size_t n = (s + 1 < starts.size() ? starts[s + 1] : kRange) - offset;
      const SmoothedParameters<T>& part = own[s];
      expected_held = s == 0 ? part.records_held
                             : expected_held && part.records_held && same(part.clip_curve[0], out.clip_curve[0]) &&
                                   same(part.inflator[0], out.inflator[0]);
      const auto check = [&](const auto& whole, const auto& entries, const char* name) {
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(same(whole[offset + i], entries[i])) << name << " range " << range << " sample " << offset + i;
        }
      };
      check(out.input_gain, part.input_gain, "input gain");
      check(out.output_gain, part.output_gain, "output gain");
      check(out.dry_wet, part.dry_wet, "dry/wet");
      check(out.bypass, part.bypass, "bypass");
      check(out.clip_curve, part.clip_curve, "records");
      check(out.inflator, part.inflator, "inflator");
    }
    ASSERT_EQ(out.records_held, expected_held) << "range " << range;
    (out.records_held ? held : moving) += 1;
  }
  EXPECT_GT(held, 100);
  EXPECT_GT(moving, 100);
  EXPECT_GT(split, 150);
}

TEST(ParameterSmoother, ARangeFilledAsItsSnapshotChangesHoldsWhatEachPassGivesAlone) {
  check_passes_at_offsets<float>();
  check_passes_at_offsets<double>();
}

}  // namespace
}  // namespace vantrel_pro_core_device::processor

namespace vantrel_pro_core_device::processor {
namespace {

TEST(RecordDelay, EveryReaderTakesTheRecordItsLagBeforeItsSample) {
  // Every record distinct (its ceiling counts the samples), ranges shorter
  // and longer than the ring, lags within and past the maximum, switches
  // inside ranges and past their ends; held stretches long enough to take
  // the held path between them. Against the whole history, sample by sample
  // (held records read as the same record whatever the lag).
  constexpr std::uint64_t kMaxLag = 40;  // a ring of 64
  RecordDelay<float> delay(kMaxLag, 512);
  std::vector<ClipCurveParams<float>> history;
  std::vector<ClipCurveParams<float>> curves(512);
  std::vector<InflatorParams<float>> inflators(512);
  std::mt19937 random(7);
  std::uint64_t held_ranges = 0;
  for (int range = 0; range < 400; ++range) {
    const std::uint64_t n = std::uniform_int_distribution<std::uint64_t>(1, range % 7 == 0 ? 512 : 70)(random);
    const bool hold = range % 5 >= 3 && !history.empty();
    for (std::uint64_t i = 0; i < n; ++i) {
      ClipCurveParams<float> c = hold ? history.back() : ClipCurveParams<float>{};
      if (!hold) c.ceiling = static_cast<float>(history.size() + i + 1);
      curves[i] = c;
      inflators[i] = {};
      inflators[i].mix = c.ceiling;
    }
    const auto lag = [&] { return std::uniform_int_distribution<std::uint64_t>(0, kMaxLag + 5)(random); };
    const RecordDelay<float>::Lags before{lag(), lag()}, after{lag(), lag()};
    const std::uint64_t split = std::uniform_int_distribution<std::uint64_t>(0, n + 3)(random);
    const std::uint64_t start = history.size();
    delay.push(curves, inflators, n, before, after, split, hold);
    for (std::uint64_t i = 0; i < n; ++i) history.push_back(curves[i]);
    if (delay.shaping_held()) ++held_ranges;
    // The record `lag` before sample i of the range; before the first, the first.
    const auto expected = [&](std::uint64_t i, std::uint64_t l) {
      const std::uint64_t back = std::min(l, kMaxLag);
      return start + i >= back ? history[start + i - back].ceiling : history[0].ceiling;
    };
    for (std::uint64_t i = 0; i < n; ++i) {
      const RecordDelay<float>::Lags& lags = i < split ? before : after;
      const float shaping = expected(i, lags.shaping);
      const float ceiling = expected(i, lags.ceiling);
      ASSERT_EQ(delay.shaping_curves()[i].ceiling, shaping) << range << " " << i;
      ASSERT_EQ(delay.shaping_inflators()[i].mix, shaping) << range << " " << i;
      ASSERT_EQ(delay.ceiling_curves()[i].ceiling, ceiling) << range << " " << i;
    }
  }
  EXPECT_GT(held_ranges, 5u);
}

}  // namespace
}  // namespace vantrel_pro_core_device::processor

namespace vantrel_pro_core_device::processor {
namespace {

// Every record of glides of the knee, Ceiling and Curve, alone and together,
// against clip_curve_record of the values a twin of each ramp gives.
template <typename T>
void records_follow_their_values() {
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  const auto same = [](const ClipCurveParams<T>& x, const ClipCurveParams<T>& y) {
    return x.hard == y.hard && std::bit_cast<Bits>(x.knee) == std::bit_cast<Bits>(y.knee) &&
           std::bit_cast<Bits>(x.ceiling) == std::bit_cast<Bits>(y.ceiling) &&
           std::bit_cast<Bits>(x.knee_width) == std::bit_cast<Bits>(y.knee_width) &&
           std::bit_cast<Bits>(x.exponent) == std::bit_cast<Bits>(y.exponent);
  };
  struct Case {
    bool knee, ceiling, curve;
  };
  const Case cases[] = {{true, false, false}, {false, true, false}, {false, false, true},
                        {true, true, false},  {false, true, true},  {true, true, true}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> anywhere(0.0, 1.0);
  const std::uint64_t lengths[] = {64, 100, 7, 1, 300, 33};
  const double past_ends[] = {1.2, -0.3};
  for (const Case c : cases) {
    ParameterSnapshot p = defaults();
    p[pid::kCurve] = 0.7;  // what rests is not the default either: k and the exponent differ
    p[pid::kCleanBelow] = 0.6;
    ParameterSmoother smoother(p, 48000);
    SmoothedParameters<T> out(p, 512);
    smoother.process(out, 1, p);
    std::uint64_t compared = 0;
    for (int range = 0; range < 120; ++range) {
      if (c.knee) p[pid::kCleanBelow] = anywhere(rng);
      // Every third glide of Ceiling leaves its range, past each end after
      // short ranges and long ones, so that the first value past it falls
      // at every place in a group of four records the glide builds at once.
      if (c.ceiling) p[pid::kCeiling] = range % 3 == 1 ? past_ends[range / 6 % 2] : anywhere(rng);
      if (c.curve) p[pid::kCurve] = anywhere(rng);
      const auto targets = ParameterSmoother::derived_targets(p);
      std::array<LinearRamp, 3> twins{smoother.ramp(ParameterSmoother::kKnee), smoother.ramp(pid::kCeiling),
                                      smoother.ramp(pid::kCurve)};
      twins[0].retarget(targets[ParameterSmoother::kKnee], smoother.ramp_length());
      twins[1].retarget(targets[pid::kCeiling], smoother.ramp_length());
      twins[2].retarget(targets[pid::kCurve], smoother.ramp_length());
      const std::uint64_t n = lengths[static_cast<std::size_t>(range) % std::size(lengths)];
      smoother.process(out, n, p);
      for (std::uint64_t i = 0; i < n; ++i) {
        const double k = twins[0].advance(), ceiling = twins[1].advance(), curve = twins[2].advance();
        ASSERT_TRUE(same(out.clip_curve[i], clip_curve_record<T>(k, ceiling, curve)))
            << c.knee << c.ceiling << c.curve << " range " << range << " sample " << i;
        ++compared;
      }
      // The ramps stand where their twins do, landed on the target or short of it.
      const ParameterSmoother::Slot slots[] = {ParameterSmoother::kKnee, pid::kCeiling, pid::kCurve};
      for (std::size_t s = 0; s < twins.size(); ++s) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(smoother.ramp(slots[s]).current),
                  std::bit_cast<std::uint64_t>(twins[s].current))
            << c.knee << c.ceiling << c.curve << " range " << range << " ramp " << s;
        ASSERT_EQ(smoother.ramp(slots[s]).remaining, twins[s].remaining) << " range " << range << " ramp " << s;
      }
    }
    EXPECT_GT(compared, 3000u);
  }
}

TEST(ParameterSmoother, GlidingRecordsAreTheRecordsOfTheirValuesFloat) { records_follow_their_values<float>(); }
TEST(ParameterSmoother, GlidingRecordsAreTheRecordsOfTheirValuesDouble) { records_follow_their_values<double>(); }

}  // namespace
}  // namespace vantrel_pro_core_device::processor

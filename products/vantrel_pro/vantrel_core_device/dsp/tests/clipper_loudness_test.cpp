/*
 * Checks loudness metering at two levels. The first tests push sines and noise straight into a
 * LoudnessMeter and read its momentary, short-term and integrated values; ReferenceMeter, which
 * sums everything again on request, is the yardstick for readings the meter keeps up to date. The
 * later tests go through StageDriver, which hands a LoudnessStage one 10 ms block at a time with a
 * transport position and sometimes a clock, to show which playback events restart the windows, the
 * gating or the integrated value. State carries over between calls, so the order of plays within a
 * test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "vantrel_dsp/meters/loudness_meter.hpp"
#include "vantrel_dsp/meters/loudness_stage.hpp"

namespace vantrel_pro_core_device {
namespace {

using loudness::LoudnessMeter;
using processor::ClockReading;
using processor::LoudnessStage;
using processor::Transport;

// A 1 kHz sine generator from one exact period group of the rate.
class Sine {
 public:
  // Both `fs` and `hz` must be whole numbers, since they are cut to integers to find the period.
  // At 48000 Hz the table holds 48 samples; at 44100 Hz the gcd with 1000 is 100, so it holds 441
  // samples, ten full cycles.
  explicit Sine(double fs, double hz = 1000.0) {
    const auto rate = static_cast<long>(fs);
    const long period = rate / std::gcd(rate, static_cast<long>(hz));
    table_.resize(static_cast<std::size_t>(period));
    for (long i = 0; i < period; ++i) table_[i] = std::sin(2.0 * std::numbers::pi * hz * i / fs);
  }
  // Fills `out` with the next samples at `dbfs` peak.
  void fill(std::span<double> out, double dbfs) {
    const double a = dbfs == -HUGE_VAL ? 0.0 : std::pow(10.0, dbfs / 20.0);
    for (double& x : out) {
      x = a * table_[pos_];
      if (++pos_ == table_.size()) pos_ = 0;
    }
  }

 private:
  std::vector<double> table_;
  std::size_t pos_ = 0;
};

struct Segment {
  double dbfs;
  double seconds;
};

// Plays segments of a stereo (or mono) 1 kHz sine into a meter.
void play(LoudnessMeter& meter, Sine& sine, std::initializer_list<Segment> segments, double fs,
          std::uint64_t channels = 2) {
  // Nothing here resets the meter, so consecutive calls add up: 0.39 s and then 0.01 s fill the
  // same 400 ms window.
  std::vector<double> block(4096);
  for (const Segment& s : segments) {
    auto left = static_cast<std::uint64_t>(std::llround(s.seconds * fs));
    while (left > 0) {
      const std::size_t n = std::min<std::uint64_t>(left, block.size());
      std::span<double> chunk(block.data(), n);
      sine.fill(chunk, s.dbfs);
      meter.process<double>({chunk, chunk}, channels, true);
      left -= n;
    }
  }
}

// `check_windows` is set only where the level is constant, because the windows show the last
// seconds played while the integrated value covers the whole signal. The list refers to an array
// that lives as long as the table in the test, so a copy must not outlive that table.
struct EbuCase {
  int number;
  std::initializer_list<Segment> segments;
  bool check_windows;
};

TEST(LoudnessMeter, MeetsTheEbuMinimumRequirements) {
  // Cases 3 to 5 exercise the gates. In case 3 the mean of all blocks is about -24.2 LUFS, which
  // puts the relative gate near -34.2 and drops the -36 parts. Case 4 adds parts at -72, already
  // under the absolute gate of -70. In case 5 nothing is gated: 40 s at -26 and 20.1 s at -20
  // average to -23.0.
  const EbuCase cases[] = {
      {1, {{-23.0, 20.0}}, true},
      {2, {{-33.0, 20.0}}, true},
      {3, {{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}}, false},
      {4, {{-72.0, 10.0}, {-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}, {-72.0, 10.0}}, false},
      {5, {{-26.0, 20.0}, {-20.0, 20.1}, {-26.0, 20.0}}, false},
  };
  for (double fs : {48000.0, 44100.0}) {
    for (const EbuCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << c.number << " at " << fs);
      LoudnessMeter meter(fs);
      Sine sine(fs);
      play(meter, sine, c.segments, fs);
      // A stereo sine with a peak of -23 dBFS reads -23 LUFS: each channel's mean square is 3 dB
      // under the peak, and adding two channels brings the 3 dB back.
      const double expected = c.number == 2 ? -33.0 : -23.0;
      ASSERT_EQ(meter.integrated().state, LoudnessValue::kLufs);
      EXPECT_NEAR(meter.integrated().value, expected, 0.1);
      if (c.check_windows) {
        EXPECT_NEAR(meter.momentary().value, expected, 0.1);
        EXPECT_NEAR(meter.short_term().value, expected, 0.1);
      }
    }
  }
}

TEST(LoudnessMeter, SineReadingsMonoAndStereo) {
  LoudnessMeter stereo(48000.0);
  LoudnessMeter mono(48000.0);
  Sine a(48000.0), b(48000.0);
  // 0.39 s fills 39 slices of 10 ms, one short of the 40 in the momentary window; the next 0.01 s
  // completes it.
  play(stereo, a, {{-20.0, 0.39}}, 48000.0);
  EXPECT_EQ(stereo.momentary().state, LoudnessValue::kUnmeasured);
  play(stereo, a, {{-20.0, 0.01}}, 48000.0);
  ASSERT_EQ(stereo.momentary().state, LoudnessValue::kLufs);
  EXPECT_NEAR(stereo.momentary().value, -19.99, 0.01);
  play(mono, b, {{-20.0, 0.4}}, 48000.0, 1);
  EXPECT_NEAR(mono.momentary().value, -23.00, 0.01);
}

TEST(LoudnessMeter, SilenceAndAudioBelowTheAbsoluteGate) {
  LoudnessMeter meter(48000.0);
  Sine sine(48000.0);
  play(meter, sine, {{-HUGE_VAL, 3.0}}, 48000.0);  // digital silence
  // Zeros fill both windows, so they report silence and not a missing measurement. Gating blocks
  // were measured too, yet none passed the absolute gate, which is a state of its own.
  EXPECT_EQ(meter.momentary().state, LoudnessValue::kSilent);
  EXPECT_EQ(meter.short_term().state, LoudnessValue::kSilent);
  EXPECT_EQ(meter.integrated().state, LoudnessValue::kNoGatedAudio);

  // This level is audible, so the momentary window gives a figure, but it lies under the -70 gate
  // and adds nothing to the integrated value.
  play(meter, sine, {{-75.0, 1.0}}, 48000.0);
  ASSERT_EQ(meter.momentary().state, LoudnessValue::kLufs);
  EXPECT_NEAR(meter.momentary().value, -75.0, 0.1);
  EXPECT_EQ(meter.integrated().state, LoudnessValue::kNoGatedAudio);
}

TEST(LoudnessMeter, LoudBlocksLandInTheTopBin) {
  LoudnessMeter meter(48000.0);
  const double energy = std::pow(10.0, (12.0 + 0.691) / 10.0);
  for (std::uint64_t i = 0; i < 40 * meter.slice_length(); ++i) meter.accumulate_integrated(energy);
  ASSERT_EQ(meter.blocks_measured(), 1u);
  ASSERT_EQ(meter.integrated().state, LoudnessValue::kLufs);
  // The tolerance is finer than the 0.01 LU width of a bin, so the reading has to come from the
  // energy summed in the bin, not from the bin's position.
  EXPECT_NEAR(meter.integrated().value, 12.0, 1e-4);
}

TEST(LoudnessMeter, NonFiniteInputRestartsOnlyTheShortWindows) {
  LoudnessMeter meter(48000.0);
  Sine sine(48000.0);
  play(meter, sine, {{-23.0, 3.0}}, 48000.0);
  const LoudnessValue integrated = meter.integrated();
  // One NaN between two good samples. Three samples can't complete a gating block, so the
  // integrated value must stay exactly equal.
  const double bad[] = {0.1, std::nan(""), 0.1};
  meter.process<double>({std::span<const double>(bad), std::span<const double>(bad)}, 2, true);
  EXPECT_EQ(meter.momentary().state, LoudnessValue::kUnmeasured);
  EXPECT_EQ(meter.integrated(), integrated);
  play(meter, sine, {{-23.0, 0.4}}, 48000.0);
  EXPECT_NEAR(meter.momentary().value, -23.0, 0.1);

  // A change between stereo and mono starts afresh.
  play(meter, sine, {{-23.0, 0.01}}, 48000.0, 1);
  EXPECT_EQ(meter.integrated().state, LoudnessValue::kUnmeasured);
  EXPECT_EQ(meter.momentary().state, LoudnessValue::kUnmeasured);
}

// A stereo signal given in pieces of a few samples, as between dense
// parameter changes, reads as the same signal given in long blocks, through a
// non-finite sample.
TEST(LoudnessMeter, ShortBlocksReadAsLongOnes) {
  LoudnessMeter whole(48000.0), pieces(48000.0);
  std::array<std::vector<float>, 2> s{std::vector<float>(48000), std::vector<float>(48000)};
  for (std::size_t i = 0; i < s[0].size(); ++i) {
    s[0][i] = static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(i)));
    s[1][i] = static_cast<float>(0.3 * std::sin(0.07 * static_cast<double>(i)));
  }
  // Sample 20000 opens the 21st long block but falls third in a 13-sample piece of the short run,
  // so the meters meet it at different places in a block. The 27999 samples after it exceed the
  // 19200 of the momentary window, which is why that reading is kLufs again at the end.
  s[1][20000] = std::numeric_limits<float>::infinity();
  const auto span = [&s](unsigned c, std::size_t from, std::size_t n) {
    return std::span<const float>(s[c].data() + from, n);
  };
  for (std::size_t from = 0; from < s[0].size(); from += 1000) {
    whole.process<float>({span(0, from, 1000), span(1, from, 1000)}, 2, true);
  }
  for (std::size_t from = 0, n = 1; from < s[0].size(); from += n, n = n % 15 + 1) {
    n = std::min(n, s[0].size() - from);
    pieces.process<float>({span(0, from, n), span(1, from, n)}, 2, true);
  }
  EXPECT_EQ(whole.momentary(), pieces.momentary());
  EXPECT_EQ(whole.short_term(), pieces.short_term());
  EXPECT_EQ(whole.integrated(), pieces.integrated());
  EXPECT_EQ(whole.momentary().state, LoudnessValue::kLufs);
}

// The meter as first written: every reading summed again from the slices
// and the whole histogram when it is asked for.
class ReferenceMeter {
 public:
  explicit ReferenceMeter(double fs)
      : filters_{orlenby_k_weighting::KWeighting::design(fs), orlenby_k_weighting::KWeighting::design(fs)},
        slice_length_(static_cast<std::uint64_t>(std::round(fs / 100.0))),
        histogram_(LoudnessMeter::kBins) {}

  // Adds the K-weighted energy of one stereo sample to the open slice. Every tenth slice from the
  // fortieth on closes a gating block, so 400 ms blocks start 100 ms apart. Samples must be
  // finite, because nothing here restarts after a NaN.
  void push(double x0, double x1) {
    const double k0 = filters_[0].process(x0);
    const double k1 = filters_[1].process(x1);
    const double w = k0 * k0 + k1 * k1;
    energy_ += w;
    // Taken from the raw input, because the filters ring on after a sound stops and would keep
    // later slices from counting as silent.
    audible_ = audible_ || x0 != 0.0 || x1 != 0.0;
    if (++fill_ < slice_length_) return;
    slices_.push_back({energy_, audible_});
    energy_ = 0.0;
    fill_ = 0;
    audible_ = false;
    if (slices_.size() < 40 || slices_.size() % 10 != 0) return;
    double sum = 0.0;
    for (std::size_t i = slices_.size() - 40; i < slices_.size(); ++i) sum += slices_[i].energy;
    const double mean = sum / (40.0 * static_cast<double>(slice_length_));
    // Counted before the gate, so `integrated` can tell blocks that were all too quiet from no
    // blocks at all.
    ++blocks_;
    const double level = 10.0 * std::log10(mean) - 0.691;
    // Digital silence gives log10(0), minus infinity, which fails this test and so never becomes a
    // bin index.
    if (level > -70.0) {
      const double bin = std::min(std::floor((level + 70.0) / 0.01), static_cast<double>(LoudnessMeter::kBins - 1));
      histogram_[static_cast<std::size_t>(bin)].first += 1;
      histogram_[static_cast<std::size_t>(bin)].second += mean;
    }
  }

  // Sums the newest `count` slices, from the newest back. The momentary result is compared for
  // equality and floating-point sums depend on their order, so a change of order could alter it.
  // With too few slices it returns the default value, not a partial sum.
  LoudnessValue window(std::size_t count) const {
    if (slices_.size() < count) return {};
    double sum = 0.0;
    bool audible = false;
    for (std::size_t i = 0; i < count; ++i) {
      sum += slices_[slices_.size() - 1 - i].energy;
      audible = audible || slices_[slices_.size() - 1 - i].audible;
    }
    if (!audible || sum == 0.0) return {LoudnessValue::kSilent, 0.0f};
    return {LoudnessValue::kLufs,
            static_cast<float>(10.0 * std::log10(sum / (count * static_cast<double>(slice_length_))) - 0.691)};
  }

  // Gates in two passes: the first averages all stored blocks and sets the relative gate 10 LU
  // under that mean, the second averages the bins from the gate up. Energies are averaged, not
  // levels.
  LoudnessValue integrated() const {
    if (blocks_ == 0) return {};
    std::uint64_t n = 0;
    double e = 0.0;
    for (const auto& [count, energy] : histogram_) {
      n += count;
      e += energy;
    }
    if (n == 0) return {LoudnessValue::kNoGatedAudio, 0.0f};
    // Picks the first bin whose centre is at or above the gate. With a mean of -23 LUFS the gate
    // is -33: 37 / 0.01 - 0.5 = 3699.5, rounded up to bin 3700, whose centre is -32.995. A mean
    // under -60 puts the gate below -70, and the clamp starts at bin 0.
    const double start = std::clamp(std::ceil((10.0 * std::log10(e / n) - 0.691 - 10.0 + 70.0) / 0.01 - 0.5), 0.0,
                                    static_cast<double>(LoudnessMeter::kBins - 1));
    std::uint64_t gated_n = 0;
    double gated_e = 0.0;
    for (std::size_t i = static_cast<std::size_t>(start); i < histogram_.size(); ++i) {
      gated_n += histogram_[i].first;
      gated_e += histogram_[i].second;
    }
    // `gated_n` can't be 0 here: at least one block is as loud as the mean, and its bin lies above
    // the gate or is the last bin, which the clamp keeps in range.
    return {LoudnessValue::kLufs, static_cast<float>(10.0 * std::log10(gated_e / gated_n) - 0.691)};
  }

 private:
  struct Slice {
    double energy;
    bool audible;
  };
  std::array<orlenby_k_weighting::KWeighting, 2> filters_;
  std::uint64_t slice_length_;
  double energy_ = 0.0;
  std::uint64_t fill_ = 0;
  bool audible_ = false;
  std::vector<Slice> slices_;
  std::vector<std::pair<std::uint64_t, double>> histogram_;
  std::uint64_t blocks_ = 0;
};

// The readings kept from slice to slice read as the sums taken afresh after
// every block: the momentary window to the bit, the short-term window and the
// gated value far inside their 0.1 LU display, through levels that move every
// 100 ms across the gates and the bins, silent stretches, and blocks of 1 to
// 700 samples.
TEST(LoudnessMeter, HeldReadingsMatchSumsTakenAfresh) {
  constexpr double kFs = 48000.0;
  LoudnessMeter meter(kFs);
  ReferenceMeter reference(kFs);
  std::mt19937 generator(94);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> level(-85.0, 0.0);
  std::uniform_int_distribution<std::size_t> length(1, 700);
  std::array<std::vector<double>, 2> block{std::vector<double>(700), std::vector<double>(700)};
  double gain = 0.0;
  // Samples left at the present gain. The count runs on across blocks, so levels change at
  // multiples of 4800 samples wherever the block boundaries lie.
  std::size_t until_change = 0;
  std::size_t checked = 0;
  for (std::uint64_t played = 0; played < static_cast<std::uint64_t>(40 * kFs);) {
    const std::size_t n = length(generator);
    for (std::size_t i = 0; i < n; ++i) {
      if (until_change == 0) {
        // Every 100 ms a new level; one stretch in five is silence.
        gain = played / 4800 % 5 == 3 ? 0.0 : std::pow(10.0, level(generator) / 20.0);
        until_change = 4800;
      }
      --until_change;
      block[0][i] = gain * normal(generator);
      block[1][i] = gain * normal(generator);
      reference.push(block[0][i], block[1][i]);
      ++played;
    }
    meter.process<double>({std::span<const double>(block[0].data(), n), std::span<const double>(block[1].data(), n)}, 2,
                          true);
    EXPECT_EQ(meter.momentary(), reference.window(LoudnessMeter::kMomentarySlices));
    const LoudnessValue short_term = reference.window(LoudnessMeter::kHistorySlices);
    const LoudnessValue integrated = reference.integrated();
    ASSERT_EQ(meter.short_term().state, short_term.state);
    ASSERT_EQ(meter.integrated().state, integrated.state);
    if (short_term.state == LoudnessValue::kLufs) EXPECT_NEAR(meter.short_term().value, short_term.value, 1e-4);
    if (integrated.state == LoudnessValue::kLufs) {
      EXPECT_NEAR(meter.integrated().value, integrated.value, 1e-4);
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000u);
}

TEST(LoudnessMeter, FloatAndDoubleInputsAgree) {
  LoudnessMeter wide(44100.0), narrow(44100.0);
  std::vector<double> d(44100);
  Sine sine(44100.0);
  sine.fill(d, -18.0);
  std::vector<float> f(d.begin(), d.end());
  // The signal is rounded to float and widened again, so both meters receive the same numbers and
  // a difference could only come from the arithmetic inside.
  std::vector<double> back(f.begin(), f.end());
  wide.process<double>({std::span<const double>(back), {}}, 1, true);
  narrow.process<float>({std::span<const float>(f), {}}, 1, true);
  EXPECT_EQ(wide.momentary(), narrow.momentary());
  EXPECT_EQ(wide.integrated(), narrow.integrated());
}

// --- Loudness stage -------------------------------------------------------

constexpr double kFs = 48000.0;
constexpr std::uint64_t kN = 480;  // 10 ms blocks

// Calls the stage in a fixed order: `begin_block`, then the output samples, then `process_block`.
// The output is a copy of the input, so both sides read alike. Of the published values, 0 and 3
// fill within half a second, 1 needs 3 s, and 2 and 5 are the integrated readings.
class StageDriver {
 public:
  StageDriver() : stage(kFs, kN), sine(kFs) {}

  // One block of -23 dBFS stereo sine on both sides; answers begin_block's result.
  bool block(const std::optional<Transport>& t, std::optional<ClockReading> now = std::nullopt,
             std::uint64_t reset = 0) {
    // The tests expect false at a playback start, and true for a stop, a loop wrap or a jump.
    const bool r = stage.begin_block(t, kN, reset, now);
    std::vector<double> in(kN);
    sine.fill(in, -23.0);
    for (unsigned c = 0; c < 2; ++c) std::copy(in.begin(), in.end(), stage.output_samples(c).begin());
    stage.process_block<double>({std::span<const double>(in), std::span<const double>(in)}, 2, kN);
    return r;
  }

  // `count` blocks of continuous playback from `seconds`, optionally looping.
  void play(double& seconds, int count, bool stopped = false) {
    for (int i = 0; i < count; ++i) {
      block(at(seconds, stopped));
      if (!stopped) seconds += static_cast<double>(kN) / kFs;
    }
  }

  static Transport at(double seconds, bool stopped = false) {
    Transport t;
    t.seconds = {true, seconds};
    t.playing = !stopped;
    return t;
  }

  LoudnessStage stage;
  Sine sine;
};

TEST(LoudnessStage, WithoutTransportIntegratedRunsFromTheFirstBlock) {
  StageDriver d;
  EXPECT_TRUE(d.block(std::nullopt));
  for (int i = 0; i < 49; ++i) EXPECT_TRUE(d.block(std::nullopt));
  const auto r = d.stage.publish();
  EXPECT_EQ(r.values[2].state, LoudnessValue::kLufs);
  EXPECT_NEAR(r.values[2].value, -23.0, 0.1);
  EXPECT_NEAR(r.values[3].value, -23.0, 0.1);
  EXPECT_EQ(r.values[1].state, LoudnessValue::kUnmeasured);  // 3 s not yet filled

  // A reset request clears integrated and is acknowledged with its generation.
  d.block(std::nullopt, std::nullopt, 5);
  EXPECT_EQ(d.stage.publish().generation, 5u);
  EXPECT_EQ(d.stage.publish().values[2].state, LoudnessValue::kUnmeasured);
  EXPECT_EQ(d.stage.publish().values[0].state, LoudnessValue::kLufs);
}

TEST(LoudnessStage, PlaybackStartClearsIntegratedAndStopKeepsIt) {
  StageDriver d;
  double t = 0.0;
  EXPECT_TRUE(d.block(StageDriver::at(0.0, true)));
  EXPECT_FALSE(d.stage.measure_integrated());
  EXPECT_FALSE(d.block(StageDriver::at(t)));  // playback starts
  t += 0.01;
  d.play(t, 60);
  const LoudnessValue integrated = d.stage.publish().values[5];
  ASSERT_EQ(integrated.state, LoudnessValue::kLufs);
  EXPECT_TRUE(d.block(StageDriver::at(t, true)));  // stops
  d.play(t, 60, true);
  EXPECT_EQ(d.stage.publish().values[5], integrated);
  EXPECT_FALSE(d.block(StageDriver::at(t)));  // starts again
  EXPECT_EQ(d.stage.publish().values[5].state, LoudnessValue::kUnmeasured);
}

TEST(LoudnessStage, JumpRestartsTheWindowsAndLoopWrapOnlyTheGating) {
  StageDriver d;
  double t = 0.0;
  d.block(StageDriver::at(t));
  t += 0.01;
  d.play(t, 100);
  const std::uint64_t measured = d.stage.output_meter().blocks_measured();
  ASSERT_GT(measured, 0u);

  // Loop wrap: loop 0..1 s in seconds, playhead wraps back to the start.
  Transport wrap = StageDriver::at(0.0);
  wrap.loop_active = true;
  // The loop ends just where the next block was due, so the return to 0 is a wrap and not a jump.
  wrap.seconds_loop = {true, 0.0, t};
  EXPECT_TRUE(d.block(wrap));
  EXPECT_EQ(d.stage.publish().values[0].state, LoudnessValue::kLufs);  // windows kept
  // The wrap block took 10 ms, so the position goes on from 0.01. With 30 more blocks the new
  // chain has 31 slices and no complete gating block; 10 more make 41, which closes exactly one,
  // at slice 40.
  t = 0.01;
  d.play(t, 30);
  EXPECT_EQ(d.stage.output_meter().blocks_measured(), measured);  // gating chain restarted
  d.play(t, 10);
  EXPECT_EQ(d.stage.output_meter().blocks_measured(), measured + 1);
  EXPECT_EQ(d.stage.publish().values[5].state, LoudnessValue::kLufs);

  // Jump by more than 5 ms.
  t += 0.006;
  EXPECT_TRUE(d.block(StageDriver::at(t)));
  EXPECT_EQ(d.stage.publish().values[0].state, LoudnessValue::kUnmeasured);
  EXPECT_EQ(d.stage.publish().values[5].state, LoudnessValue::kLufs);
}

TEST(LoudnessStage, APauseOfTheHostRestartsTheWindows) {
  StageDriver d;
  const double t = 1.0;
  // Clock readings are seconds and nanoseconds. These step by 10 ms, in time with the blocks, and
  // end at 10.49 s, so the reading of 11 s below comes 510 ms later: the block's 10 ms plus the
  // 500 ms allowed.
  for (int i = 0; i < 50; ++i)
    d.block(StageDriver::at(t, true), ClockReading{10, static_cast<std::uint32_t>(i * 10'000'000)});
  EXPECT_EQ(d.stage.publish().values[0].state, LoudnessValue::kLufs);
  // 0.5 s beyond the block's 10 ms is still no gap ...
  d.block(StageDriver::at(t, true), ClockReading{11, 0});
  d.block(StageDriver::at(t, true), ClockReading{11, 500'000'000});
  EXPECT_EQ(d.stage.publish().values[0].state, LoudnessValue::kLufs);
  // ... a little more is. The check is skipped offline (no clock).
  d.block(StageDriver::at(t, true), ClockReading{12, 20'000'000});
  EXPECT_EQ(d.stage.publish().values[0].state, LoudnessValue::kUnmeasured);
  // Forty blocks without a clock refill the window. The reading after them has no predecessor to
  // be compared with, and the last block has no reading itself, so neither counts as a pause.
  for (int i = 0; i < 40; ++i) d.block(StageDriver::at(t, true));
  d.block(StageDriver::at(t, true), ClockReading{100, 0});
  d.block(StageDriver::at(t, true), std::nullopt);
  EXPECT_EQ(d.stage.publish().values[0].state, LoudnessValue::kLufs);
}

TEST(LoudnessStage, PlaybackThatWentOnDuringAPauseIsContinuous) {
  StageDriver d;
  double t = 0.0;
  d.block(StageDriver::at(t), ClockReading{0, 0});
  t += 0.01;
  for (int i = 1; i < 50; ++i, t += 0.01)
    d.block(StageDriver::at(t), ClockReading{0, static_cast<std::uint32_t>(i * 10'000'000)});
  const LoudnessValue integrated = d.stage.publish().values[5];
  ASSERT_EQ(integrated.state, LoudnessValue::kLufs);
  // Two seconds without calls, and the playhead moved on by as much: no
  // playback restart, so integrated loudness carries on.
  EXPECT_TRUE(d.block(StageDriver::at(t + 2.0), ClockReading{2, 500'000'000}));
  // Clock and playhead both went from 0.49 s to 2.5 s. In the next call the clock moves 7.5 s
  // further while the playhead stays at 2.5 s.
  EXPECT_EQ(d.stage.publish().values[5], integrated);
  // The same pause with the playhead standing still is a new start.
  EXPECT_FALSE(d.block(StageDriver::at(t + 2.0), ClockReading{10, 0}));
  EXPECT_EQ(d.stage.publish().values[5].state, LoudnessValue::kUnmeasured);
}

TEST(LoudnessStage, TransportComparison) {
  using processor::compare_transports;
  using processor::TransportContinuity;
  Transport beats;
  beats.beats = {true, 4.0};
  beats.tempo = {true, 120.0};
  beats.playing = true;
  Transport next = beats;
  // At 120 beats a minute, 480 samples are 10 ms or 0.02 beats, so 4.02 is the position due. The
  // 0.1 added later is 50 ms, ten times the tolerance.
  next.beats.value = 4.0 + 2.0 * 480.0 / kFs;
  EXPECT_EQ(compare_transports(beats, 480, next, 0.005, kFs), TransportContinuity::Continuous);
  next.beats.value += 0.1;
  EXPECT_EQ(compare_transports(beats, 480, next, 0.005, kFs), TransportContinuity::Jump);
  // Beats can't be turned into time without the new transport's tempo; the valid tempo of the
  // earlier one isn't used in its place.
  next.tempo.valid = false;
  EXPECT_EQ(compare_transports(beats, 480, next, 0.005, kFs), TransportContinuity::Undecided);
  next.tempo = {true, std::nan("")};  // an unusable tempo is as good as none
  EXPECT_EQ(compare_transports(beats, 480, next, 0.005, kFs), TransportContinuity::Undecided);

  Transport loop = beats;
  loop.loop_active = true;
  // The position due, 4.02, is 0.01 past the loop end, so the wrapped playhead belongs 0.01 after
  // the loop start.
  loop.beat_loop = {true, 0.0, 4.01};
  Transport wrapped = loop;
  wrapped.beats.value = 0.01;
  EXPECT_EQ(compare_transports(beats, 480, wrapped, 0.005, kFs), TransportContinuity::LoopWrap);
}

}  // namespace
}  // namespace vantrel_pro_core_device

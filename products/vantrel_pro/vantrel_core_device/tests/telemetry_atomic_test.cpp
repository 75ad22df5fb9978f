// Telemetry cells, snapshots, their history and their JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/json.hpp"
#include "foundation/seams.hpp"
#include "vantrel_core_device/telemetry/telemetry_json.hpp"
#include "vantrel_dsp/telemetry/atomic_telemetry.hpp"

namespace vantrel_pro_core_device::telemetry {
namespace {

// A block of `frames` stereo (or mono) samples with the given peaks.
BlockMeterFrame block(float input_peak, float output_peak, bool stereo = true, std::uint64_t frames = 480) {
  BlockMeterFrame f(48000.0, 512);
  // The clip trace is opened and closed for the same number of frames with nothing recorded, so
  // blocks from this helper bring no trace buckets.
  f.clip_trace.begin_block(frames);
  f.clip_trace.close_block();
  BlockMeters& m = f.meters;
  m.begin_block(frames);
  const std::size_t channels = stereo ? 2 : 1;
  for (std::size_t c = 0; c < channels; ++c) {
    // The energy is the sum of squares of a sine with this peak: at peak 0.5 over 480 frames it is
    // 0.25 * 480 / 2 = 60, a mean square of 0.125 and an RMS of about 0.354.
    m.input[c] = {static_cast<double>(input_peak * input_peak) * frames / 2, frames, input_peak};
    m.output[c] = {static_cast<double>(output_peak * output_peak) * frames / 2, frames, output_peak};
    m.clip_output[c] = m.output[c];
    m.true_peak[c] = output_peak;
  }
  // The totals cover the filled channels, so 480 stereo frames count as 960 samples. Both channels
  // carry the same signal, hence the multiplication instead of a sum.
  m.samples = frames * channels;
  m.input_energy = m.input[0].energy * channels;
  m.output_energy = m.output[0].energy * channels;
  m.input_peak = input_peak;
  m.output_peak = output_peak;
  return f;
}

class ClockFixture : public ::testing::Test {
 protected:
  // The seams' clock reads this member at each call, so adding to it moves time for the telemetry
  // under test. It has to be declared before the seams that use it.
  foundation::MonotonicTime now{std::chrono::seconds(1000)};
  foundation::ScopedSeams seams{foundation::Seams{[this] { return now; }, {}, {}, {}}};
};

using TelemetrySnapshots = ClockFixture;

TEST_F(TelemetrySnapshots, HiddenThenShownWithNothingPublished) {
  AtomicTelemetry t;
  EXPECT_EQ(foundation::json::write(to_json(t.snapshot(std::nullopt))), R"({"telemetry":null,"visible":false})");

  // The second call changes nothing: the counter counts changes of visibility and not calls.
  t.set_visible(true);
  t.set_visible(true);
  EXPECT_EQ(t.visibility_counter(), 1u);
  const TelemetryState first = t.snapshot(std::nullopt);
  ASSERT_TRUE(first.telemetry);
  EXPECT_TRUE(first.visible);
  // Showing issues a frame of its own before a block has arrived, with the levels at the floor and
  // the status inactive.
  EXPECT_EQ(first.telemetry->seq, 1u);
  EXPECT_EQ(first.telemetry->processing.status, kStatusInactive);
  EXPECT_EQ(first.telemetry->sample_rate, 0.0);
  EXPECT_EQ(first.telemetry->output.channels[1].peak_db, kFloorDb);
  EXPECT_TRUE(first.telemetry->clip_trace.channels[0].empty());
  EXPECT_FALSE(first.telemetry->loudness_match_db);

  EXPECT_EQ(foundation::json::write(to_json(t.snapshot(1))), R"({"telemetry":null,"visible":true})");
}

TEST_F(TelemetrySnapshots, PollsMergeEveryBlockSinceThePreviousOne) {
  AtomicTelemetry t;
  t.set_visible(true);
  t.restart_stream(48000.0);
  const std::uint64_t start = t.snapshot(std::nullopt).telemetry->seq;

  t.publish_block(block(0.5f, 0.25f));
  const std::uint64_t after_first = t.snapshot(start).telemetry->seq;  // frame of the first block
  t.publish_block(block(0.1f, 0.5f));
  t.publish_block(block(0.2f, 0.1f));
  // The merge takes the highest peak of the three blocks: 0.5, 0.1, 0.2 for the input and 0.25,
  // 0.5, 0.1 for the output both give 0.5. The curve marker follows the newest block instead, 0.2.
  // A poll does not use frames up, so asking from the same start again still finds the first
  // block.
  const TelemetryState merged = t.snapshot(start);
  ASSERT_TRUE(merged.telemetry);
  EXPECT_GT(merged.telemetry->seq, after_first);
  EXPECT_FLOAT_EQ(merged.telemetry->input.peak_db, level_db(0.5f));
  EXPECT_FLOAT_EQ(merged.telemetry->output.peak_db, level_db(0.5f));
  EXPECT_FLOAT_EQ(merged.telemetry->output.channels[0].true_peak_db, level_db(0.5f));
  EXPECT_FLOAT_EQ(merged.telemetry->input.max_peak_db, level_db(0.5f));
  EXPECT_FLOAT_EQ(merged.telemetry->curve_marker_input_peak_db, level_db(0.2f));

  // Only the frame after the first poll: its peaks are those of the later blocks.
  const TelemetryState newer = t.snapshot(after_first);
  EXPECT_FLOAT_EQ(newer.telemetry->input.peak_db, level_db(0.2f));
  // An after_seq beyond the newest merges everything.
  EXPECT_FLOAT_EQ(t.snapshot(1000000).telemetry->input.peak_db, level_db(0.5f));
}

// While no editor reads, a block hands nothing over (the sequence stays).
// The first frame after the editor shows reads as the frame of a twin shown
// all along and polled at every block would: the held maxima and the RMS
// smoothing carry the hidden blocks; the readings since the last frame
// (peaks, true peaks, overs, gain reduction, activity) are the blocks' since
// the showing alone, whether the loud block came while hidden or was handed
// over just before the editor hid, never read. Until a block comes after the
// showing, those readings are the floor.
TEST_F(TelemetrySnapshots, TheFirstFrameAfterShowingReadsAsATwinPolledAllAlong) {
  for (const bool loud_before_hiding : {false, true}) {
    SCOPED_TRACE(loud_before_hiding ? "loud before hiding" : "loud while hidden");
    AtomicTelemetry polled, hidden;
    polled.set_visible(true);
    hidden.set_visible(true);
    std::optional<std::uint64_t> last;
    // The place in the sequence moves on only when a frame came back, so an empty poll does not
    // lose it.
    const auto poll = [&] {
      TelemetryState s = polled.snapshot(last);
      if (s.telemetry) last = s.telemetry->seq;
      return s;
    };
    // The twin is polled after each block and the result dropped, while the other instance gets
    // the same block and is not read.
    const auto feed = [&](const BlockMeterFrame& f) {
      polled.publish_block(f);
      (void)poll();
      hidden.publish_block(f);
    };
    // Peak 1.5 is above full scale and the gain reduction is 3.0. The other blocks stay below
    // both, so a sign of them in a later reading can come from this block alone.
    BlockMeterFrame loud = block(1.5f, 0.9f);
    loud.meters.gain_reduction = {3.0f, 1.5f};
    loud.meters.clip_activity = {2, 1};
    feed(block(0.3f, 0.2f));
    (void)hidden.snapshot(std::nullopt);
    // Here the block is handed over while still shown but not read before hiding. In the other run
    // it comes after hiding, once the sequence has been noted.
    if (loud_before_hiding) feed(loud);
    hidden.set_visible(false);
    const std::uint64_t seq = hidden.seq();
    if (!loud_before_hiding) feed(loud);
    // These blocks keep the smoothing running while hidden. If their peaks were carried over as
    // well, the final peak would read 0.2 and not 0.05.
    for (const BlockMeterFrame& f : {block(0.1f, 0.05f), block(0.2f, 0.1f)}) feed(f);
    EXPECT_EQ(hidden.seq(), seq);
    hidden.set_visible(true);

    const TelemetryState early = hidden.snapshot(std::nullopt);
    ASSERT_TRUE(early.telemetry);
    EXPECT_EQ(early.telemetry->input.peak_db, kFloorDb);
    EXPECT_EQ(early.telemetry->output.true_peak_db, kFloorDb);
    EXPECT_FALSE(early.telemetry->input.over_dbfs);
    EXPECT_EQ(early.telemetry->gain_reduction.db, 0.0f);
    EXPECT_EQ(early.telemetry->clip_activity, (std::array<std::uint8_t, 2>{0, 0}));

    // Published directly and not through feed, which would throw away the twin's poll that is
    // compared below.
    const BlockMeterFrame after = block(0.05f, 0.01f);
    polled.publish_block(after);
    hidden.publish_block(after);
    const TelemetryState a = poll();
    const TelemetryState b = hidden.snapshot(early.telemetry->seq);
    ASSERT_TRUE(a.telemetry && b.telemetry);
    EXPECT_EQ(b.telemetry->input, a.telemetry->input);
    EXPECT_EQ(b.telemetry->output, a.telemetry->output);
    EXPECT_EQ(b.telemetry->clip_output, a.telemetry->clip_output);
    EXPECT_EQ(b.telemetry->gain_reduction, a.telemetry->gain_reduction);
    EXPECT_EQ(b.telemetry->clip_activity, a.telemetry->clip_activity);
    EXPECT_EQ(b.telemetry->curve_marker_input_peak_db, a.telemetry->curve_marker_input_peak_db);
    EXPECT_FLOAT_EQ(b.telemetry->input.peak_db, level_db(0.05f));
    EXPECT_FALSE(b.telemetry->input.over_dbfs);
    // Momentary and held readings part here: the peak is the last block's 0.05, while the held
    // peak is still 1.5 from the loud block.
    EXPECT_FLOAT_EQ(b.telemetry->input.max_peak_db, level_db(1.5f));
    EXPECT_EQ(b.telemetry->gain_reduction.db, 0.0f);
    EXPECT_EQ(b.telemetry->gain_reduction.max_db, 3.0f);
  }
}

// A reset while hidden: what the audio thread kept of the maxima goes too.
TEST_F(TelemetrySnapshots, AResetWhileHiddenClearsWhatWasKeptOfTheMaxima) {
  AtomicTelemetry shown, hidden;
  shown.set_visible(true);
  const auto feed = [&](const BlockMeterFrame& f) {
    shown.publish_block(f);
    hidden.publish_block(f);
  };
  feed(block(1.5f, 0.9f));
  shown.reset_maxima();
  hidden.reset_maxima();
  // This block comes after the reset and before the showing. Its 0.2 has to be the held maximum,
  // since the reset dropped 1.5 and the next block reaches just 0.1.
  feed(block(0.2f, 0.1f));
  hidden.set_visible(true);
  feed(block(0.1f, 0.1f));
  const TelemetryState c = shown.snapshot(std::nullopt);
  const TelemetryState d = hidden.snapshot(std::nullopt);
  EXPECT_EQ(d.telemetry->input.max_peak_db, c.telemetry->input.max_peak_db);
  EXPECT_FLOAT_EQ(d.telemetry->input.max_peak_db, level_db(0.2f));
  EXPECT_EQ(d.telemetry->gain_reduction.max_db, 0.0f);
}

TEST_F(TelemetrySnapshots, MaximaResetClearsHeldValuesAndTheHistory) {
  AtomicTelemetry t;
  t.set_visible(true);
  t.publish_block(block(0.9f, 0.9f));
  (void)t.snapshot(std::nullopt);
  const std::uint64_t before = t.seq();
  t.reset_maxima();
  // The reset moves the sequence on by itself, so a reader that polls with the last number it saw
  // gets the cleared maxima without waiting for another block.
  EXPECT_EQ(t.seq(), before + 1);
  EXPECT_EQ(t.maxima_reset_counter(), 1u);
  const TelemetryState s = t.snapshot(std::nullopt);
  EXPECT_EQ(s.telemetry->input.max_peak_db, kFloorDb);
  EXPECT_EQ(s.telemetry->output.max_true_peak_db, kFloorDb);
  EXPECT_EQ(s.telemetry->gain_reduction.max_db, 0.0f);
  EXPECT_EQ(s.telemetry->output.peak_db, kFloorDb);  // the earlier frame is gone
}

TEST_F(TelemetrySnapshots, OversAreStrictlyAboveFullScale) {
  AtomicTelemetry t;
  t.set_visible(true);
  t.publish_block(block(1.0f, 1.0f));
  auto s = t.snapshot(std::nullopt);
  EXPECT_FALSE(s.telemetry->input.over_dbfs);
  EXPECT_FALSE(s.telemetry->output.over_true_peak);
  // The nearest float to 1.0000001 is the next one above 1.0, so this is the smallest possible
  // step over full scale.
  t.publish_block(block(1.0000001f, 1.0000001f));
  s = t.snapshot(std::nullopt);
  EXPECT_TRUE(s.telemetry->input.over_dbfs);
  EXPECT_TRUE(s.telemetry->output.channels[1].over_true_peak);
  EXPECT_TRUE(s.telemetry->clip_output.over_dbfs);
  EXPECT_FALSE(s.telemetry->clip_output.over_true_peak);
}

TEST_F(TelemetrySnapshots, MonoBlocksFillBothChannels) {
  AtomicTelemetry t;
  t.set_visible(true);
  // With one channel the helper fills index 0 alone, and the snapshot has to show that channel's
  // values on both sides.
  BlockMeterFrame f = block(0.4f, 0.3f, false);
  f.meters.gain_reduction[0] = 2.5f;
  f.meters.clip_activity[0] = 1;
  t.publish_block(f);
  const auto s = t.snapshot(std::nullopt);
  for (const LevelTelemetry* side : {&s.telemetry->input, &s.telemetry->output, &s.telemetry->clip_output}) {
    EXPECT_EQ(side->channels[0].peak_db, side->channels[1].peak_db);
    EXPECT_EQ(side->channels[0].rms_db, side->channels[1].rms_db);
  }
  EXPECT_EQ(s.telemetry->gain_reduction.channels[1].db, 2.5f);
  EXPECT_EQ(s.telemetry->clip_activity[1], 1);
}

TEST_F(TelemetrySnapshots, IntegratedLoudnessIsUnmeasuredUntilItsGenerationArrives) {
  AtomicTelemetry t;
  t.set_visible(true);
  const LoudnessValue lufs{LoudnessValue::kLufs, -14.0f};
  // The last argument is the generation of the integrated values; 0 matches telemetry that has had
  // no reset request.
  t.loudness().write({lufs, lufs, lufs, lufs, lufs, lufs}, 0);
  EXPECT_EQ(t.snapshot(std::nullopt).telemetry->loudness.output.integrated, lufs);
  // The request moves the expected generation to 1, so integrated values stamped 0 read as
  // unmeasured while the momentary reading goes on. Writing with generation 1 makes them count
  // again.
  t.request_integrated_reset();
  auto s = t.snapshot(std::nullopt);
  EXPECT_EQ(s.telemetry->loudness.input.integrated.state, LoudnessValue::kUnmeasured);
  EXPECT_EQ(s.telemetry->loudness.input.momentary, lufs);
  t.loudness().write({lufs, lufs, lufs, lufs, lufs, lufs}, 1);
  t.publish_block(block(0.1f, 0.1f));
  EXPECT_EQ(t.snapshot(std::nullopt).telemetry->loudness.input.integrated, lufs);
  EXPECT_EQ(LoudnessBlock::decode(std::uint64_t{7} << 32).state, LoudnessValue::kUnmeasured);
}

// The RMS reading as the cells first kept it: in decibels, the smoothing
// state read back from the reading of the block before.
struct DecibelRms {
  float db = kFloorDb;
  float max_db = kFloorDb;
  void block(double energy, std::uint64_t samples, std::uint64_t frames) {
    // This is the smoothing weight for a time constant of 0.1 s at 48000 Hz: 480 frames are 10 ms,
    // so h = 1 - exp(-0.1), about 0.095. A longer block gets a larger weight, which keeps the
    // speed of the reading independent of the block length.
    const double h = 1.0 - std::exp(-(static_cast<double>(frames) / 48000.0) / 0.1);
    const double r = std::sqrt(energy / static_cast<double>(samples));
    // The previous mean square is recovered from decibels, with the floor taken as complete
    // silence. Starting from the floor, a block with mean square 0.125 and h 0.095 gives about
    // 0.0119, or -19.2 dB.
    const double q = db <= kFloorDb ? 0.0 : std::pow(10.0, static_cast<double>(db) / 10.0);
    db = level_db(static_cast<float>(std::sqrt((r * r - q) * h + q)));
    max_db = std::max(max_db, db);
  }
};

// Levels are kept linear on the audio thread and read in decibels by the
// snapshot: the RMS reading and its held maximum follow the decibel-state
// smoothing far inside the page's 0.1 dB, through blocks of every length,
// rising, falling to the floor and rising again; peaks read exactly.
TEST_F(TelemetrySnapshots, LinearCellsReadAsTheDecibelSmoothing) {
  AtomicTelemetry t;
  t.set_visible(true);
  DecibelRms model;
  float max_peak_db = kFloorDb;
  std::optional<std::uint64_t> seen;
  const float peaks[] = {0.5f, 0.9f, 0.01f, 1e-7f, 0.0f, 0.0f, 0.3f, 2.0f, 0.6f};
  const std::uint64_t lengths[] = {16, 32, 64, 512, 4096, 1, 480};
  std::size_t step = 0;
  for (int round = 0; round < 60; ++round) {
    for (const float peak : peaks) {
      // The step runs on across rounds. Nine peaks and seven lengths have no common factor, so the
      // pairing shifts and each peak meets each length within 63 blocks.
      const std::uint64_t frames = lengths[step++ % std::size(lengths)];
      // A constant level for the whole run, then a long silence to the floor.
      const float level = round >= 20 && round < 40 ? 0.0f : peak;
      // The 180 blocks of the silent rounds last about 2.7 s, some 27 time constants, which lowers
      // the RMS by about 118 dB.
      BlockMeterFrame f = block(level, level, true, frames);
      t.publish_block(f);
      model.block(f.meters.input[0].energy, f.meters.input[0].samples, frames);
      const TelemetryState s = t.snapshot(seen);  // this block's frame alone
      ASSERT_TRUE(s.telemetry);
      seen = s.telemetry->seq;
      const ChannelLevelTelemetry& left = s.telemetry->input.channels[0];
      // At the floor the two must agree exactly. Above it 0.001 dB is allowed for rounding, a
      // hundredth of the page's 0.1 dB.
      if (model.db <= kFloorDb) {
        EXPECT_EQ(left.rms_db, kFloorDb);
      } else {
        EXPECT_NEAR(left.rms_db, model.db, 1e-3);
      }
      EXPECT_NEAR(left.max_rms_db, model.max_db, 1e-3);
      max_peak_db = std::max(max_peak_db, level_db(level));
      EXPECT_EQ(left.max_peak_db, max_peak_db);
      EXPECT_EQ(left.peak_db, level_db(level));
    }
  }
}

TEST_F(TelemetrySnapshots, FramesAgeOutAfterSixSecondsUnlessAlone) {
  AtomicTelemetry t;
  t.set_visible(true);
  t.publish_block(block(0.8f, 0.8f));
  (void)t.snapshot(std::nullopt);
  // The first block was published and polled at 1000 s, so its frame is now exactly six seconds
  // old.
  now += std::chrono::seconds(6);
  t.publish_block(block(0.1f, 0.1f));
  // Exactly six seconds old: still merged.
  EXPECT_FLOAT_EQ(t.snapshot(std::nullopt).telemetry->input.peak_db, level_db(0.8f));
  // One millisecond past the limit drops the loud frame and leaves the second block's.
  now += std::chrono::milliseconds(1);
  EXPECT_FLOAT_EQ(t.snapshot(std::nullopt).telemetry->input.peak_db, level_db(0.1f));
  // The newest frame stays however old it is, so a poll still has a reading when blocks stop
  // coming.
  now += std::chrono::seconds(60);
  EXPECT_FLOAT_EQ(t.snapshot(std::nullopt).telemetry->input.peak_db, level_db(0.1f));
}

TEST_F(TelemetrySnapshots, TraceBucketsTravelThroughTheRingsAndStreamRestartsDropThem) {
  AtomicTelemetry t;
  t.set_visible(true);
  BlockMeterFrame f(48000.0, 4096);
  // At 120 buckets a second and 48000 Hz a bucket spans 400 samples, so 1200 samples make three
  // buckets with the indexes 0 to 2.
  f.clip_trace.begin_block(1200);
  struct Curve {
    double knee = 0.5, ceiling = 1.0, span = 1.0, exponent = 2.0;
    bool hard = false;
  } curve;
  // Recording goes to channel 1 alone, so an empty channel 0 in the snapshot shows that the
  // channels are kept apart.
  for (std::uint64_t s = 0; s < 1200; ++s) {
    f.clip_trace.record(1, f.clip_trace.slot_for(1, s), 0.9f, curve);
  }
  f.clip_trace.close_block();
  f.meters.begin_block(1200);
  f.meters.input[1].samples = 1200;
  t.publish_block(f);
  auto s = t.snapshot(std::nullopt);
  EXPECT_TRUE(s.telemetry->clip_trace.channels[0].empty());
  ASSERT_EQ(s.telemetry->clip_trace.channels[1].size(), 3u);
  EXPECT_EQ(s.telemetry->clip_trace.channels[1][2].bucket_index, 2u);

  // Published again and not polled, so these buckets are still unread when the restart comes, and
  // they must not turn up in the new session.
  t.publish_block(f);
  const std::uint64_t session = t.session_id();
  t.restart_stream(44100.0);
  s = t.snapshot(std::nullopt);
  EXPECT_EQ(s.telemetry->processing.session_id, session + 1);
  EXPECT_EQ(s.telemetry->sample_rate, 44100.0);
  EXPECT_TRUE(s.telemetry->clip_trace.channels[1].empty());
  t.stop_stream();
  EXPECT_EQ(t.status(), kStatusInactive);
}

TEST(TelemetryJson, RecordsAreWrittenWithSortedMembersAndNullsForNonFiniteValues) {
  TelemetrySnapshot s;
  s.seq = 9;
  s.sample_rate = 48000.0;
  s.processing = {kStatusBypassed, 3};
  s.clip_activity = {0, 1};
  // Widened to double, 0.1f is 0.10000000149011612, which is the number expected in the JSON
  // below.
  s.curve_params.curve = 0.1f;
  // A loudness of NaN keeps its state and gets null as its value, since JSON has no NaN.
  s.loudness.output.integrated = {LoudnessValue::kLufs, std::numeric_limits<float>::quiet_NaN()};
  s.loudness.input.short_term = {LoudnessValue::kLufs, -23.5f};
  // In this state the number is left out altogether, so the 0.0 does not appear in the JSON.
  s.loudness.input.momentary = {LoudnessValue::kNoGatedAudio, 0.0f};
  const auto j = to_json(TelemetryState{s, true});
  EXPECT_EQ(j["telemetry"]["clip_activity"].dump(), R"(["none","soft_clip"])");
  EXPECT_EQ(foundation::json::write(j["telemetry"]["clip_trace"]), R"({"bucket_hz":120.0,"channels":[[],[]]})");
  EXPECT_EQ(j["telemetry"]["monitor"].dump(), R"({"loudness_match_db":null})");
  EXPECT_EQ(j["telemetry"]["loudness"]["output"]["integrated"].dump(), R"({"lufs":null,"state":"lufs"})");
  EXPECT_EQ(foundation::json::write(j["telemetry"]["loudness"]["input"]),
            R"({"integrated":{"state":"unmeasured"},"momentary":{"state":"no_gated_audio"},)"
            R"("short_term":{"lufs":-23.5,"state":"lufs"}})");
  EXPECT_EQ(foundation::json::write(j["telemetry"]["curve_params"]),
            R"({"ceiling_db":0.0,"clean_below_db":-3.0,"curve":0.10000000149011612})");
  EXPECT_EQ(j["telemetry"]["processing"].dump(), R"({"session_id":3,"state":"bypassed"})");
  EXPECT_EQ(foundation::json::write(j["telemetry"]["gain_reduction"]),
            R"({"channels":[{"db":0.0,"max_db":0.0,"name":"L"},{"db":0.0,"max_db":0.0,"name":"R"}],)"
            R"("db":0.0,"max_db":0.0})");
  EXPECT_EQ(foundation::json::write(j["telemetry"]["input"]["channels"][1]),
            R"({"max_peak_db":-120.0,"max_rms_db":-120.0,"max_true_peak_db":-120.0,"name":"R",)"
            R"("over_dbfs":false,"over_true_peak":false,"peak_db":-120.0,"rms_db":-120.0,"true_peak_db":-120.0})");
  EXPECT_EQ(j["telemetry"]["seq"], 9);
  EXPECT_TRUE(j["visible"].get<bool>());

  // The fields are given by position: index, original level, gain reduction, its hard part, the
  // soft limit and the activity, where 2 is written as ceiling.
  ClipTraceBucket b{4, -6.5f, 1.25f, 0.5f, 0.0f, 2};
  EXPECT_EQ(foundation::json::write(to_json(b)),
            R"({"activity":"ceiling","bucket_index":4,"gain_reduction_db":1.25,"hard_gain_reduction_db":0.5,)"
            R"("original_db":-6.5,"soft_gain_reduction_limit_db":0.0})");
  s.loudness_match_db = -1.5f;
  EXPECT_EQ(to_json(s)["monitor"].dump(), R"({"loudness_match_db":-1.5})");
}

}  // namespace
}  // namespace vantrel_pro_core_device::telemetry

/*
 * Checks the bucket trace with small hand-computed signals and the ring with both sequential and
 * concurrent use. The trace tests mostly go through the block helper, which runs the full begin,
 * record and close sequence, and then inspect the buckets finished by that block. The curve
 * arithmetic is tested apart from block timing by passing slots straight to emit. The last test
 * runs a writer thread against a draining reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "vantrel_dsp/telemetry/clip_trace.hpp"

namespace vantrel_pro_core_device::telemetry {
namespace {

struct Curve {
  double knee;
  double ceiling;
  double span;
  double exponent;
  std::uint8_t hard;
};

// At level 1.5 the shaped value is 1.5 - 0.5 * 1 = 1.0, so the curve meets the ceiling without a
// jump.
const Curve kSoft{0.5, 1.0, 1.0, 2.0, 0};  // span / exponent = ceiling - knee
const Curve kHard{1.0, 1.0, 0.0, 2.0, 1};

// One block of n samples at constant `level`, recorded on channel 0.
void block(ClipTrace& trace, std::uint64_t n, float level, const Curve& curve = kSoft) {
  trace.begin_block(n);
  for (std::uint64_t s = 0; s < n; ++s) trace.record(0, trace.slot_for(0, s), level, curve);
  trace.close_block();
}

TEST(ClipTrace, BucketLength) {
  // 48000 / 120 is exactly 400, while 44100 / 120 is 367.5 and rounds up. The rate of 10 rounds to
  // 0 and is raised to 1.
  EXPECT_EQ(ClipTrace(48000.0, 512).bucket_length(), 400u);
  EXPECT_EQ(ClipTrace(44100.0, 512).bucket_length(), 368u);
  EXPECT_EQ(ClipTrace(100.0, 512).bucket_length(), 1u);
  EXPECT_EQ(ClipTrace(10.0, 512).bucket_length(), 1u);
}

TEST(ClipTrace, BucketsFinishInTheBlockOfTheirLastSample) {
  ClipTrace trace(48000.0, 512);
  block(trace, 300, 0.1f);
  EXPECT_TRUE(trace.buckets(0).empty());
  trace.begin_block(512);  // trace position 300: buckets 0, 1 and 2
  EXPECT_EQ(trace.slot_count(0), 3u);
  EXPECT_EQ(trace.slot_for(0, 99), 0u);
  EXPECT_EQ(trace.slot_for(0, 100), 1u);
  // Asking again for the same sample takes the remembered result instead of the division, and must
  // agree with it.
  EXPECT_EQ(trace.slot_for(0, 100), 1u);
  EXPECT_EQ(trace.slot_for(0, 511), 2u);
  // Sample 50 lies at trace position 350, so its 0.4 becomes the peak of bucket 0, which began in
  // the previous block. The block ends at 812, leaving 12 samples of bucket 2 pending.
  for (std::uint64_t s = 0; s < 512; ++s) trace.record(0, trace.slot_for(0, s), s == 50 ? 0.4f : 0.2f, kSoft);
  trace.close_block();
  ASSERT_EQ(trace.buckets(0).size(), 2u);
  EXPECT_EQ(trace.buckets(0)[0].bucket_index, 0u);
  EXPECT_NEAR(trace.buckets(0)[0].original_db, 20.0 * std::log10(0.4), 1e-4);
  EXPECT_EQ(trace.buckets(0)[1].bucket_index, 1u);
  EXPECT_TRUE(trace.buckets(1).empty());  // nothing recorded on channel 1
}

TEST(ClipTrace, ShortBlocksAddToOnePendingBucket) {
  ClipTrace trace(48000.0, 512);
  // The peak comes in the second of four blocks, so it has to survive two more merges before the
  // bucket completes at 400 samples.
  const float levels[] = {0.3f, 0.9f, 0.2f, 0.1f};
  for (int b = 0; b < 4; ++b) {
    block(trace, 100, levels[b]);
    EXPECT_EQ(trace.buckets(0).size(), b == 3 ? 1u : 0u);
  }
  EXPECT_NEAR(trace.buckets(0)[0].original_db, 20.0 * std::log10(0.9), 1e-4);
}

TEST(ClipTrace, EmittedReductions) {
  // Soft curve: knee 0.5, ceiling 1.0, span 1.0, exponent 2; its soft region ends at 1.5.
  const double soft_limit = 20.0 * std::log10(1.5);
  struct Case {
    float level;
    const Curve* curve;
    std::uint8_t activity;
    double reduction;
    double hard_reduction;
    double limit;
  };
  // The level is a quarter of the way through the span, which gives 0.71875 and a reduction of
  // about 0.37 dB.
  const double e075 = 0.75 - 0.5 * 0.25 * 0.25;  // shaped 0.75 on the soft curve
  // The last two rows straddle the activity threshold of 0.99999: the float nearest to that number
  // is slightly below it, so it reads as inactive.
  const Case cases[] = {
      {0.0f, &kSoft, 0, 0.0, 0.0, soft_limit},
      {0.4f, &kSoft, 0, 0.0, 0.0, soft_limit},
      {0.75f, &kSoft, 1, 20.0 * std::log10(0.75 / e075), 0.0, soft_limit},
      {2.0f, &kSoft, 2, 20.0 * std::log10(2.0), 20.0 * std::log10(2.0 / 1.5), soft_limit},
      {2.0f, &kHard, 2, 20.0 * std::log10(2.0), 20.0 * std::log10(2.0), 0.0},
      {0.999995f, &kHard, 2, 0.0, 0.0, 0.0},
      {0.99999f, &kHard, 0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TraceSlot slot{c.curve->knee, c.curve->ceiling, c.curve->span, c.curve->exponent, c.curve->hard, c.level, true};
    const ClipTraceBucket b = ClipTrace::emit(7, slot);
    EXPECT_EQ(b.bucket_index, 7u);
    EXPECT_EQ(b.activity, c.activity);
    EXPECT_NEAR(b.gain_reduction_db, c.reduction, 1e-5);
    EXPECT_NEAR(b.hard_gain_reduction_db, c.hard_reduction, 1e-5);
    EXPECT_NEAR(b.soft_gain_reduction_limit_db, c.limit, 1e-5);
    if (c.level == 0.0f) {
      EXPECT_EQ(b.original_db, -120.0f);
    }
  }
  // A broken curve record never yields a reduction that is not a number.
  const double nan = std::nan("");
  // NaN bounds fail every comparison, so emit falls into the shaped branch and computes a NaN
  // reduction, which must come out as 0.
  const ClipTraceBucket broken = ClipTrace::emit(2, TraceSlot{nan, nan, nan, nan, 0, 0.5f, true});
  EXPECT_EQ(broken.gain_reduction_db, 0.0f);
  EXPECT_EQ(broken.hard_gain_reduction_db, 0.0f);
  EXPECT_EQ(broken.soft_gain_reduction_limit_db, 0.0f);
  // A slot without a curve record reports its level only.
  const ClipTraceBucket none = ClipTrace::emit(1, TraceSlot{0, 0, 0, 0, 2, 0.5f, true});
  EXPECT_EQ(none, (ClipTraceBucket{1, static_cast<float>(20.0 * std::log10(0.5)), 0.0f, 0.0f, 0.0f, 0}));
}

TEST(ClipTrace, RestartCountsFromZero) {
  ClipTrace trace(48000.0, 512);
  // After 1000 samples, buckets 0 and 1 are finished and 200 samples of bucket 2 are pending.
  // restart discards these, otherwise they could leak into the new count.
  block(trace, 500, 0.5f);
  block(trace, 500, 0.5f);
  ASSERT_EQ(trace.buckets(0).back().bucket_index, 1u);
  trace.restart();
  block(trace, 400, 0.5f);
  ASSERT_EQ(trace.buckets(0).size(), 1u);
  EXPECT_EQ(trace.buckets(0)[0].bucket_index, 0u);
}

TEST(ClipTraceRing, DrainsWhatWasWrittenAndAtMostTheNewest728) {
  ClipTraceRing ring;
  EXPECT_TRUE(ring.drain().empty());
  for (std::uint64_t i = 0; i < 3; ++i) ring.write(ClipTraceBucket{i, -6.0f, 1.0f, 0.5f, 0.0f, 1});
  auto got = ring.drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].bucket_index, 2u);
  EXPECT_EQ(got[2].hard_gain_reduction_db, 0.5f);
  EXPECT_TRUE(ring.drain().empty());

  // The write counter reaches 5003 with the cursor at 3, so drain starts at 5003 - 728 = 4275.
  // That entry holds bucket 4272, because three entries were written earlier.
  for (std::uint64_t i = 0; i < 5000; ++i) ring.write(ClipTraceBucket{i, -6.0f, 0.0f, 0.0f, 0.0f, 9});
  got = ring.drain();
  ASSERT_EQ(got.size(), 728u);
  EXPECT_EQ(got.front().bucket_index, 5000u - 728u);
  EXPECT_EQ(got.back().bucket_index, 4999u);
  EXPECT_EQ(got.back().activity, 0);  // unknown codes read as none

  ring.write(ClipTraceBucket{});
  ring.skip_unread();
  EXPECT_TRUE(ring.drain().empty());
}

TEST(ClipTraceRing, AReaderNeverSeesAHalfWrittenBucket) {
  ClipTraceRing ring;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint64_t i = 0; i < 200000; ++i) {
      // All the float fields carry one value derived from the index, so a copy mixed from two
      // writes would show up as a mismatch.
      const float v = static_cast<float>(i % 1000);
      ring.write(ClipTraceBucket{i, v, v, v, v, 1});
    }
    done = true;
  });
  std::uint64_t seen = 0;
  // done is set after the last write, so once it is seen the write counter is final and the loop
  // ends when the cursor catches up.
  while (!done || ring.read_cursor() != ring.write_counter()) {
    for (const ClipTraceBucket& b : ring.drain()) {
      const float v = static_cast<float>(b.bucket_index % 1000);
      ASSERT_EQ(b.original_db, v);
      ASSERT_EQ(b.soft_gain_reduction_limit_db, v);
      ++seen;
    }
  }
  writer.join();
  // The exact number isn't checked, because the writer may overtake the reader and entries are
  // then lost.
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace vantrel_pro_core_device::telemetry

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "vantrel_dsp/engine/latency_aligned_bypass.hpp"

namespace vantrel_pro_core_device {
namespace {

TEST(LatencyTables, HoldTheCascadeLatencies) {
  const LatencyTable linear = latency_table(0);
  const LatencyTable minimum = latency_table(1);
  // Factor 1 (row 0) delays by its one sample of look-ahead.
  const std::uint32_t linear_rows[] = {1, 53, 59, 61, 62, 62, 72};
  const std::uint32_t minimum_columns[4][7] = {
      {1, 2, 3, 3, 4, 4, 4}, {1, 3, 4, 5, 6, 6, 6}, {1, 4, 6, 7, 7, 8, 8}, {1, 5, 7, 9, 9, 10, 10}};
  for (std::size_t row = 0; row < 7; ++row) {
    for (std::size_t column = 0; column < 4; ++column) {
      EXPECT_EQ(linear[row][column], linear_rows[row]) << row;
      EXPECT_EQ(minimum[row][column], minimum_columns[column][row]) << row << " " << column;
    }
  }
  EXPECT_EQ(max_latency_samples({linear, minimum}), 72u);
  EXPECT_EQ(configuration_latency({linear, minimum}, {4, 7, false, true}), 3u);  // unknown order: column 0
  EXPECT_EQ(configuration_latency({linear, minimum}, {64, 12, false, true}), 10u);
  EXPECT_EQ(LatencyAlignedBypass<float>().delay_line(1).size(), 73u);
}

// The shaping delays: the way up of each cascade, never beyond its latency.
TEST(LatencyTables, HoldTheShapingDelays) {
  const std::array<LatencyTable, 2> latencies{latency_table(0), latency_table(1)};
  const std::array<LatencyTable, 2> shaping{shaping_table(0), shaping_table(1)};
  const std::uint32_t linear_rows[] = {1, 26, 29, 30, 31, 31, 36};
  for (std::size_t phase = 0; phase < 2; ++phase) {
    for (std::size_t row = 0; row < 7; ++row) {
      for (std::size_t column = 0; column < 4; ++column) {
        SCOPED_TRACE(testing::Message() << phase << " " << row << " " << column);
        EXPECT_LE(shaping[phase][row][column], latencies[phase][row][column]);
        if (phase == 0) EXPECT_EQ(shaping[phase][row][column], linear_rows[row]);
        if (phase == 1 && row > 0) EXPECT_LE(2 * shaping[phase][row][column], latencies[phase][row][column] + 1);
      }
    }
  }
}

// The engine's linear-phase paths peak exactly at the table latency, so the
// bypass lines up with them.
TEST(LatencyAlignedBypass, MatchesTheEngineLatency) {
  for (std::uint32_t factor : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
    OversamplingEngine<double> engine(128, 48000, factor, 8, true, false);
    LatencyAlignedBypass<double> bypass;
    std::vector<double> impulse(128, 0.0), out(128), dry(128);
    impulse[3] = 1.0;
    ASSERT_TRUE(engine.configure(128, factor, 8, true, false));
    ASSERT_TRUE(engine.process_channel(0, impulse, std::span<double>(out), shaping::FiltersOnly{}, std::nullopt));
    bypass.process(engine, 0, impulse, dry);
    const auto peak = std::ranges::max_element(out, {}, [](double v) { return std::fabs(v); }) - out.begin();
    const auto dry_peak = std::ranges::max_element(dry) - dry.begin();
    EXPECT_EQ(peak, dry_peak) << factor;
    EXPECT_EQ(static_cast<std::uint32_t>(dry_peak - 3), latency_table(0)[std::countr_zero(factor)][0]);
  }
}

TEST(LatencyAlignedBypass, DelaysAcrossBlocksAndFadesWithTheEngine) {
  OversamplingEngine<float> engine(256, 48000, 1, 8, true, false);
  LatencyAlignedBypass<float> bypass;
  std::vector<float> in(100), out(100);
  std::iota(in.begin(), in.end(), 1.0f);

  // Factor 1: one sample of delay, the first from the zeroed ring.
  ASSERT_TRUE(engine.configure(100, 1, 8, true, false));
  bypass.process(engine, 0, in, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_TRUE(std::equal(in.begin(), in.end() - 1, out.begin() + 1));
  EXPECT_EQ(bypass.write_position(0), 100u % 73u);

  // Minimum phase 8x order 12 (9 samples): the first samples come from the
  // zeroed ring, then the input follows, delayed, across the block boundary.
  OversamplingEngine<float> fresh(256, 48000, 8, 12, true, true);
  LatencyAlignedBypass<float> delayed;
  std::vector<float> first(5), second(20);
  ASSERT_TRUE(fresh.configure(5, 8, 12, true, true));
  delayed.process(fresh, 1, std::span(in).first(5), first);
  EXPECT_EQ(first, std::vector<float>(5, 0.0f));
  ASSERT_TRUE(fresh.configure(20, 8, 12, true, true));
  delayed.process(fresh, 1, std::span(in).subspan(5, 20), second);
  for (std::size_t i = 0; i < 20; ++i) {
    const std::size_t t = 5 + i;
    EXPECT_EQ(second[i], t >= 9 ? in[t - 9] : 0.0f) << i;
  }

  // A block of exactly the ring length keeps the write position.
  const std::size_t before = bypass.write_position(0);
  std::vector<float> ring_block(73, 0.5f), ring_out(73);
  ASSERT_TRUE(engine.configure(73, 1, 8, true, false));
  bypass.process(engine, 0, ring_block, ring_out);
  EXPECT_EQ(bypass.write_position(0), before);

  // The engine's fade gains apply, to the input still delayed as at factor 1
  // up to the switch.
  ASSERT_TRUE(engine.configure(100, 2, 8, true, false));
  bypass.process(engine, 0, in, out);
  ASSERT_GE(engine.switch_index().value_or(100), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(out[i], (i == 0 ? 0.5f : in[i - 1]) * engine.fade_gains()[i]);
}

TEST(LatencyAlignedBypass, RunningStateMovesBetweenPrecisions) {
  OversamplingEngine<double> wide(64, 48000, 4, 8, true, false);
  OversamplingEngine<float> narrow(64, 48000, 4, 8, true, false);
  LatencyAlignedBypass<double> from;
  LatencyAlignedBypass<float> to;
  std::vector<double> in(64), out(64);
  std::iota(in.begin(), in.end(), 1.0);
  ASSERT_TRUE(wide.configure(64, 4, 8, true, false));
  from.process(wide, 0, in, out);
  to.take_running_state(from);
  ASSERT_TRUE(narrow.configure(64, 4, 8, true, false));
  std::vector<float> in32(64, 0.0f), out32(64);
  to.process(narrow, 0, in32, out32);
  for (std::size_t i = 0; i < 59; ++i) EXPECT_EQ(out32[i], static_cast<float>(in[64 - 59 + i]));
}

}  // namespace
}  // namespace vantrel_pro_core_device

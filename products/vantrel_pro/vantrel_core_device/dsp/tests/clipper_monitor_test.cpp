/*
 * Checks how MonitorStage turns a requested mode into per-sample weights and gains. A test sets
 * `requested_mode` and calls `update` for each block, which moves the ramps, counts down the delta
 * warm-up and fills the buffers that are then read back. The loudness match compares output with
 * input, and the gain it has found is latched on entering bypass. The effective mode can lag
 * behind the requested one, so the number of `update` calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "vantrel_dsp/monitor/monitor.hpp"

namespace vantrel_pro_core_device::processor {
namespace {

constexpr double kFs = 48000.0;
constexpr std::uint64_t kBlock = 480;

// Feeds the loudness match `seconds` of stereo sine: output at `a`, input at `b`.
void feed(MonitorStage& m, double seconds, double a, double b) {
  // Shared by all calls in the process, so the sine goes on without a phase jump from one feed to
  // the next.
  static std::uint64_t phase = 0;
  const auto blocks = static_cast<std::uint64_t>(seconds * kFs / kBlock);
  for (std::uint64_t blk = 0; blk < blocks; ++blk) {
    m.update(kBlock);
    for (std::uint64_t i = 0; i < kBlock; ++i, ++phase) {
      const double s = std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(phase) / kFs);
      for (int c = 0; c < 2; ++c) m.loudness_match().push_sample(c, i, a * s, b * s);
    }
    m.loudness_match().end_block(kBlock);
  }
}

TEST(MonitorStage, BypassBeforeAnyMeasurementPlaysTheInputAtUnity) {
  MonitorStage m(kFs, kBlock, 240);
  m.requested_mode = MonitorMode::Bypass;
  m.update(kBlock);
  EXPECT_FALSE(m.latched_match_db());
  EXPECT_FALSE(m.published_match_db());
  EXPECT_DOUBLE_EQ(m.bypass_weights()[0], 1.0 / 240.0);
  EXPECT_EQ(m.bypass_weights()[239], 1.0);
  EXPECT_EQ(m.match_gains()[479], 1.0);

  // Leaving and re-entering latches the gain available then.
  m.requested_mode = MonitorMode::Off;
  feed(m, 2.5, 1.0, 0.5);
  ASSERT_TRUE(m.published_match_db());
  // Output over input is 1.0 / 0.5, and 20 log10(2) = 6.02 dB: the quieter input is raised to the
  // level of the output.
  EXPECT_NEAR(*m.published_match_db(), 6.02, 0.02);
  EXPECT_EQ(m.bypass_weights()[0], 0.0);
  m.requested_mode = MonitorMode::Bypass;
  m.update(kBlock);
  ASSERT_TRUE(m.latched_match_db());
  EXPECT_NEAR(m.match_gains()[239], 2.0, 0.005);
  EXPECT_EQ(m.match_gains()[240], m.match_gains()[239]);

  // The latch holds while measuring goes on; the switch ramps between unity and the latch.
  const double latched = *m.latched_match_db();
  // Both sides are now equal, so the running measurement moves to 0 dB while the published value
  // stays at the latch.
  feed(m, 2.5, 0.5, 0.5);
  EXPECT_EQ(*m.published_match_db(), latched);
  EXPECT_NEAR(*m.loudness_match().gain_db(), 0.0, 0.02);
  m.match_disabled = true;
  m.update(kBlock);
  EXPECT_EQ(m.match_gains()[239], 1.0);
  m.match_disabled = false;
  m.update(kBlock);
  EXPECT_EQ(m.match_gains()[239], std::pow(10.0, latched / 20.0));
}

TEST(MonitorStage, DeltaWaitsForItsWarmUp) {
  MonitorStage m(kFs, 512, 240);
  ASSERT_EQ(m.delta_warmup_length(), 960u);
  m.requested_mode = MonitorMode::Delta;
  m.delta_warmup_armed = true;
  m.delta_warmup_remaining = m.delta_warmup_length();
  m.update(512);
  EXPECT_EQ(m.effective_mode(), MonitorMode::Off);
  EXPECT_EQ(m.delta_warmup_remaining, 448u);
  // The 448 samples left are fewer than the block, so the count stops at 0. The mode still waits
  // for the next block, since this one began during the warm-up.
  m.update(512);
  EXPECT_EQ(m.effective_mode(), MonitorMode::Off);
  EXPECT_EQ(m.delta_warmup_remaining, 0u);
  EXPECT_EQ(m.delta_weights()[511], 0.0);
  m.update(512);
  EXPECT_EQ(m.effective_mode(), MonitorMode::Delta);
  EXPECT_EQ(m.delta_weights()[239], 1.0);

  // Leaving delta ramps the weight down.
  m.requested_mode = MonitorMode::Off;
  m.update(100);
  // 100 of the 240 steps down are done, which leaves 140 / 240.
  EXPECT_NEAR(m.delta_weights()[99], 140.0 / 240.0, 1e-12);
  EXPECT_FALSE(m.delta_ramp().idle());
}

TEST(MonitorStage, DeltaFromBypassCrossfadesAfterTheWarmUp) {
  MonitorStage m(kFs, 512, 240);
  m.requested_mode = MonitorMode::Bypass;
  m.update(512);
  m.requested_mode = MonitorMode::Delta;
  m.delta_warmup_armed = true;
  m.delta_warmup_remaining = 960;
  m.update(512);
  m.update(512);
  EXPECT_EQ(m.effective_mode(), MonitorMode::Bypass);
  EXPECT_EQ(m.bypass_weights()[511], 1.0);
  m.update(512);
  EXPECT_EQ(m.effective_mode(), MonitorMode::Delta);
  for (int i : {0, 100, 239}) EXPECT_NEAR(m.bypass_weights()[i] + m.delta_weights()[i], 1.0, 1e-12) << i;
}

TEST(MonitorStage, OfflineRenderDropsMonitoringAtOnce) {
  MonitorStage m(kFs, 512, 240);
  m.requested_mode = MonitorMode::Bypass;
  m.update(512);
  // The request still says Bypass, but the forced switch wins and the weights are zero from the
  // first sample, without the usual ramp.
  m.force_off();
  m.update(512);
  EXPECT_EQ(m.effective_mode(), MonitorMode::Off);
  EXPECT_EQ(m.bypass_weights()[0], 0.0);
  EXPECT_EQ(m.delta_weights()[0], 0.0);
}

TEST(MonitorStage, ARampLengthOfOneSwitchesAtOnce) {
  MonitorStage m(kFs, 64, 1);
  m.requested_mode = MonitorMode::Bypass;
  m.update(64);
  EXPECT_EQ(m.bypass_weights()[0], 1.0);
  m.update(1000);  // longer than the buffers: only the buffers' length is filled
  EXPECT_EQ(m.bypass_weights()[63], 1.0);
}

}  // namespace
}  // namespace vantrel_pro_core_device::processor

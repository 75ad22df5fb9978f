// What an editor reads on its first frame after it shows, against an editor
// that was open all along and polled every frame since its last one: the held
// maxima and the smoothed RMS carry the hidden blocks, the momentary readings
// (peak, true peak, gain reduction, clip activity) are those of the
// blocks since that last frame alone, never a peak from long before.
#include <gtest/gtest.h>

#include "vantrel_dsp/telemetry/atomic_telemetry.hpp"

namespace vantrel_pro_core_device::telemetry {
namespace {

BlockMeterFrame handover_block(float level, float gain_reduction, std::uint8_t activity) {
  BlockMeterFrame frame(48000.0, 256);
  BlockMeters& m = frame.meters;
  m.begin_block(256);
  m.sample_rate = 48000.0;
  m.frames = 256;
  m.samples = 512;
  m.input_peak = m.output_peak = level;
  m.input_energy = m.output_energy = 512.0 * level * level * 0.5;
  m.true_peak = {level, level};
  for (auto* side : {&m.input, &m.clip_output, &m.output}) {
    for (ChannelLevel& c : *side) c = ChannelLevel{256.0 * level * level * 0.5, 256, level};
  }
  m.gain_reduction = {gain_reduction, gain_reduction};
  m.clip_activity = {activity, activity};
  return frame;
}

TEST(TelemetryHandover, TheFirstFrameAfterShowingReadsAsAnEditorOpenAllAlong) {
  AtomicTelemetry polled, hidden;
  polled.set_visible(true);
  std::optional<std::uint64_t> last;
  const auto poll = [&] {
    TelemetryState s = polled.snapshot(last);
    if (s.telemetry) last = s.telemetry->seq;
    return s;
  };
  const auto feed = [&](const BlockMeterFrame& f) {
    polled.publish_block(f);
    (void)poll();
    hidden.publish_block(f);
  };
  feed(handover_block(1.5f, 6.0f, 3));  // long before the editor shows
  for (int i = 0; i < 50; ++i) feed(handover_block(0.1f, 0.0f, 0));
  hidden.set_visible(true);
  polled.publish_block(handover_block(0.1f, 0.0f, 0));
  hidden.publish_block(handover_block(0.1f, 0.0f, 0));
  const TelemetryState a = poll();
  const TelemetryState b = hidden.snapshot(std::nullopt);
  ASSERT_TRUE(a.telemetry && b.telemetry);
  EXPECT_EQ(b.telemetry->output.peak_db, a.telemetry->output.peak_db);
  EXPECT_EQ(b.telemetry->output.true_peak_db, a.telemetry->output.true_peak_db);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_EQ(b.telemetry->gain_reduction.channels[c].db, a.telemetry->gain_reduction.channels[c].db) << c;
  }
  EXPECT_EQ(b.telemetry->clip_activity, a.telemetry->clip_activity);
  EXPECT_EQ(b.telemetry->output.max_peak_db, a.telemetry->output.max_peak_db);
}

}  // namespace
}  // namespace vantrel_pro_core_device::telemetry

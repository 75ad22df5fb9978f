// The processor as the framework drives it: latency-exact clean path, host
// bypass, the ceiling, precision switches, mono layouts, parameter events.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "support/processor_harness.hpp"

namespace vantrel_pro_core_device {
namespace {

using params::ParameterStore;
using processor::VantrelProcessor;
using testing::ProcessorHarness;
using testing::Signal;
namespace id = params::param_id;

// The sample counts written out in the tests below belong to this rate. The 240-sample ramp, for
// example, is 5 ms here, while one test runs at 100 Hz so that the same ramp shrinks to a single
// sample.
constexpr double kChainRate = 48000.0;
constexpr std::size_t kLatency = 86;  // 16x linear phase (62) plus the limiter look-ahead (24)

// Two sines whose sum stays below 0.6 between samples too (the knee sits at -3 dBFS, 0.708).
Signal quiet_signal(std::size_t channels, std::size_t frames) {
  // The amplitudes add up to at most 0.55, so no sample reaches the knee. That is what lets the
  // tests demand a bit-exact delayed copy of this signal.
  Signal s(channels, std::vector<double>(frames));
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kChainRate;
      // The first sine moves up 50 Hz per channel and the second shifts its phase by c radians, so
      // swapped or duplicated channels show up as mismatches.
      s[c][i] = 0.3 * std::sin(2.0 * std::numbers::pi * (997.0 + 50.0 * c) * t) +
                0.25 * std::sin(2.0 * std::numbers::pi * 5003.0 * t + c);
    }
  }
  return s;
}

// Noise well above full scale, with a few subnormal samples.
Signal loud_signal(std::size_t channels, std::size_t frames, unsigned seed = 7) {
  // With a fixed seed, repeated calls return the same noise, so separate harnesses can be fed
  // identical audio.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-3.0, 3.0);
  Signal s(channels, std::vector<double>(frames));
  for (auto& channel : s) {
    for (double& v : channel) v = dist(rng);
    // Samples 100, 1097, 2094 and so on become three times the smallest float subnormal. The value
    // is subnormal as a float but an ordinary normal number as a double, so the float runs expect
    // zero here and the double runs expect the value itself.
    for (std::size_t i = 100; i < frames; i += 997) channel[i] = std::numeric_limits<float>::denorm_min() * 3.0;
  }
  return s;
}

template <class T>
T as(double v) {
  return static_cast<T>(v);
}

// output[i] == input[i - delay] bit for bit in T, from `from` on; zeros before
// the delay. A subnormal input sample comes out as zero: no output is subnormal.
template <class T>
void expect_delayed(const Signal& input, const Signal& output, std::size_t delay, std::size_t from = 0) {
  // A failed ASSERT leaves only this helper and not the calling test, which goes on with its next
  // statement.
  ASSERT_EQ(input.size(), output.size());
  for (std::size_t c = 0; c < input.size(); ++c) {
    ASSERT_EQ(input[c].size(), output[c].size());
    std::size_t mismatches = 0;
    // Starting at the larger of the two keeps i - delay from wrapping below zero.
    for (std::size_t i = std::max(from, delay); i < input[c].size(); ++i) {
      const T delayed = as<T>(input[c][i - delay]);
      const T expected = std::fpclassify(delayed) == FP_SUBNORMAL ? T(0) : delayed;
      const T got = as<T>(output[c][i]);
      // memcmp is stricter than ==, since it tells +0 from -0. The first three mismatches of a
      // channel are printed, and the rest are only counted.
      if (std::memcmp(&expected, &got, sizeof(T)) != 0 && ++mismatches < 4) {
        ADD_FAILURE() << "channel " << c << " sample " << i << ": " << got << " != " << expected;
      }
    }
    EXPECT_EQ(mismatches, 0u) << "channel " << c;
    // The leading zeros are checked only from `from` on. With from = 340 and delay = 86, as in the
    // host bypass test, this loop has nothing to do.
    for (std::size_t i = from; i < std::min(delay, output[c].size()); ++i) EXPECT_EQ(output[c][i], 0.0);
  }
}

template <class T>
class ProcessorPrecisionTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
// Each typed test is built once per sample type. TypeParam picks both the type the processor runs
// in and the width in which results are compared.
TYPED_TEST_SUITE(ProcessorPrecisionTest, Precisions);

TYPED_TEST(ProcessorPrecisionTest, CleanSignalComesOutExactlyDelayedAtTheDefaults) {
  ProcessorHarness h(2, 2, 512, kChainRate);
  // A different default factor or limiter setting would move the delay, so latency and factor are
  // pinned before the samples are compared.
  EXPECT_EQ(h.processor->latency_samples(), kLatency);
  EXPECT_EQ(h.processor->wet_engine_config().factor, 16u);
  const Signal in = quiet_signal(2, 6000);
  expect_delayed<TypeParam>(in, h.run_all<TypeParam>(in, 512), kLatency);
}

TYPED_TEST(ProcessorPrecisionTest, LongHostBlocksRunInChunksWithTheSameOutput) {
  // A host block longer than the chain's chunk, with an event inside, against
  // the same audio in short blocks: the same bits.
  constexpr std::size_t kLong = 8192;
  // 16384 frames make two host blocks for the first harness and 33 short ones for the second, the
  // last of them 384 samples long.
  const Signal in = loud_signal(2, 2 * kLong);
  ProcessorHarness whole(2, 2, kLong, kChainRate);
  ProcessorHarness pieces(2, 2, 512, kChainRate);
  Signal long_out, short_out;
  for (std::size_t from = 0; from < in[0].size(); from += kLong) {
    // The event sits 3000 samples into the first long block. The short run gets it at offset 0 of
    // the block that starts at 3000, so both processors see it at the same absolute sample.
    if (from == 0) whole.add_param_event(3000, id::kInputGain, 0.9);
    (void)whole.run<TypeParam>(in, from, kLong, long_out);
  }
  for (std::size_t from = 0; from < in[0].size(); from += 500) {
    // This branch is reached because 3000 is a multiple of the 500-sample step. With a step that
    // does not divide 3000 the event would never be sent and the two outputs would differ.
    if (from == 3000) pieces.add_param_event(0, id::kInputGain, 0.9);
    (void)pieces.run<TypeParam>(in, from, std::min<std::size_t>(500, in[0].size() - from), short_out);
  }
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < in[0].size(); ++i) {
      ASSERT_EQ(as<TypeParam>(long_out[c][i]), as<TypeParam>(short_out[c][i])) << "channel " << c << " sample " << i;
    }
  }
}

TYPED_TEST(ProcessorPrecisionTest, HostBypassGivesTheDelayedInputOnceItsRampSettles) {
  ProcessorHarness h(2, 2, 512, kChainRate);
  const Signal in = loud_signal(2, 6000);
  Signal out;
  // Noise reaching 3.0 cannot pass the curve unchanged, so output that equals the delayed input
  // bit for bit after the ramp shows that the bypass path carries it.
  h.add_param_event(100, id::kBypass, 1.0);
  for (std::size_t from = 0; from < 6000; from += 500) (void)h.run<TypeParam>(in, from, 500, out);
  // The ramp ends 240 samples after the event.
  expect_delayed<TypeParam>(in, out, kLatency, 100 + 240);
  EXPECT_EQ(h.telemetry->status(), telemetry::kStatusBypassed);
}

TYPED_TEST(ProcessorPrecisionTest, LimiterKeepsEveryConfigurationUnderTheCeiling) {
  struct Case {
    std::uint32_t mode;
    std::uint32_t phase;
  };
  for (const Case k : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{4, 1}}) {
    auto store = ParameterStore::create();
    // The store is filled before the harness takes it. The assertion below covers sample 0 too, so
    // the settings must hold from the start and not be ramped in.
    store->set_oversampling_mode(vantrel_pro_core_device::params::OversamplingMode{k.mode});
    store->set_phase_mode(static_cast<vantrel_pro_core_device::params::PhaseMode>(k.phase));
    store->set_value(id::kCeiling, 0.75);   // -6 dB
    store->set_value(id::kInputGain, 1.0);  // +12 dB
    store->set_value(id::kInflateEnable, 1.0);
    store->set_value(id::kInflate, 1.0);
    ProcessorHarness h(2, 2, 256, kChainRate, store);
    // Peaks of 3.0 raised by 12 dB, a factor of about 3.98, come close to 12 before inflation,
    // roughly 24 times the ceiling of about 0.501.
    const Signal out = h.run_all<TypeParam>(loud_signal(2, 4000), 256);
    // The limit is rounded to T before the comparison. A float output resting exactly on the
    // ceiling could otherwise fail against the double value through rounding alone.
    const auto ceiling = static_cast<TypeParam>(std::pow(10.0, -6.0 / 20.0));
    for (const auto& channel : out) {
      for (const double v : channel) ASSERT_LE(std::fabs(static_cast<TypeParam>(v)), ceiling) << "mode " << k.mode;
    }
  }
}

TEST(ProcessorPrecisionSwitch, SwitchingMidStreamContinuesTheSameSignal) {
  ProcessorHarness reference(2, 2, 256, kChainRate);
  ProcessorHarness switching(2, 2, 256, kChainRate);
  Signal in = quiet_signal(2, 4096);
  for (auto& channel : in) {
    // Doubling lifts the bound from 0.55 to 1.1, past the knee at 0.708, so the state carried
    // across a switch includes that of a working clipper.
    for (double& v : channel) v *= 2.0;  // into the soft clip
  }
  Signal expected;
  Signal got;
  // The value reads 0 before the first block, 1 after a float block and 2 after a double block.
  EXPECT_EQ(switching.processor->active_precision(), 0);
  for (std::size_t b = 0; b < 16; ++b) {
    (void)reference.run<double>(in, b * 256, 256, expected);
    // Blocks 1, 4, 7, 10 and 13 run in float and the others in double, which gives five switches
    // in each direction.
    if (b % 3 == 1) {
      (void)switching.run<float>(in, b * 256, 256, got);
      EXPECT_EQ(switching.processor->active_precision(), 1);
    } else {
      (void)switching.run<double>(in, b * 256, 256, got);
      EXPECT_EQ(switching.processor->active_precision(), 2);
    }
  }
  double worst = 0.0;
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < expected[c].size(); ++i) worst = std::max(worst, std::fabs(expected[c][i] - got[c][i]));
  }
  // Single precision rounds at about 6e-8 relative to the value, so 1e-4 leaves room for rounding
  // to build up. Delay lines that restarted empty at a switch would leave a gap far larger than
  // this.
  EXPECT_LT(worst, 1e-4);
}

TEST(ProcessorLayouts, MonoIsProcessedOnChannelZeroAndMetersRepeatIt) {
  ProcessorHarness mono(1, 1, 512, kChainRate);
  const Signal in = quiet_signal(1, 3000);
  // Visibility is set before the audio runs so that these samples are metered and the snapshot has
  // something to report.
  mono.telemetry->set_visible(true);
  expect_delayed<float>(in, mono.run_all<float>(in, 512), kLatency);
  const auto state = mono.telemetry->snapshot(std::nullopt);
  ASSERT_TRUE(state.telemetry);
  const auto& t = *state.telemetry;
  // -10 dB is about 0.316, while the two sines add up to as much as 0.55, or about -5.2 dB. A
  // meter that received no audio fails here.
  EXPECT_GT(t.input.channels[0].peak_db, -10.0f);
  EXPECT_EQ(t.input.channels[1].peak_db, t.input.channels[0].peak_db);
  EXPECT_EQ(t.output.channels[1].rms_db, t.output.channels[0].rms_db);
  EXPECT_EQ(t.clip_trace.channels[0].size(), t.clip_trace.channels[1].size());

  // With one input and two outputs, the second output stays silent and does not copy the first,
  // unlike the meters above, which repeat channel 0.
  ProcessorHarness widened(1, 2, 512, kChainRate);
  const Signal out = widened.run_all<double>(in, 512);
  ASSERT_EQ(out.size(), 2u);
  // The first output is wrapped as a one-channel signal because expect_delayed asserts equal
  // channel counts.
  expect_delayed<double>(in, Signal{out[0]}, kLatency);
  for (const double v : out[1]) ASSERT_EQ(v, 0.0);
}

TEST(ProcessorEvents, EventsTakeEffectAtTheirSampleAndAreClampedOrIgnored) {
  ProcessorHarness h(2, 2, 512, kChainRate);
  const Signal in = quiet_signal(2, 512);
  Signal out;
  // 1.7 is above the range and is stored as 1.0. The modulation that follows leaves the stored
  // input gain at its default, since only value events write to the store.
  h.add_param_event(0, id::kDryWet, 1.7);
  h.add_param_event(10, id::kInputGain, 0.1, drovik_event::ParamEventKind::Modulation);
  // The two switches probe the threshold from both sides: 0.49 is stored as 0 and 0.5 as 1.
  h.add_param_event(20, id::kSoftClipEnable, 0.49);
  h.add_param_event(20, id::kInflateEnable, 0.5);
  // A NaN leaves the stored value alone. Neither it nor the unknown id 42 makes the block fail,
  // whereas flush_params reports an unknown id as an error.
  h.add_param_event(30, id::kOutputGain, std::nan(""));
  h.add_param_event(40, 42, 0.3);
  // Offset 512 equals the block length and still counts as belonging to this block, so the bypass
  // is stored. Offset 513 lies past the end, and the ceiling keeps its 1.0 instead of taking the
  // 0.0 sent.
  h.add_param_event(512, id::kBypass, 1.0);
  h.add_param_event(513, id::kCeiling, 0.0);
  ASSERT_TRUE(h.run<float>(in, 0, 512, out));
  EXPECT_EQ(h.store->value(id::kDryWet), 1.0);
  EXPECT_EQ(h.store->value(id::kInputGain), params::param_default_value(id::kInputGain));
  EXPECT_EQ(h.store->value(id::kSoftClipEnable), 0.0);
  EXPECT_EQ(h.store->value(id::kInflateEnable), 1.0);
  EXPECT_EQ(h.store->value(id::kOutputGain), params::param_default_value(id::kOutputGain));
  EXPECT_EQ(h.store->value(id::kBypass), 1.0);
  EXPECT_EQ(h.store->value(id::kCeiling), 1.0);
  // The bypass event at the block's end shows in the block's status only.
  EXPECT_EQ(h.telemetry->status(), telemetry::kStatusBypassed);
}

TEST(ProcessorEvents, FlushStoresKnownIdsAndReportsUnknownOnes) {
  ProcessorHarness h(2, 2, 64, kChainRate);
  // The order of the pushes matters: id 5 comes after the unknown id 12, so finding 0.25 stored
  // for it shows that the error does not cut the pass short.
  drovik_event::EventQueue<drovik_event::DeviceParamEvent> flush;
  (void)flush.push({drovik_event::ParamEventKind::Value, 3, -0.2, 0});
  (void)flush.push({drovik_event::ParamEventKind::Value, 12, 0.5, 0});
  (void)flush.push({drovik_event::ParamEventKind::Value, 5, 0.25, 0});
  (void)flush.push({drovik_event::ParamEventKind::Modulation, 4, 0.0, 0});
  const auto result = h.processor->flush_params(flush);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::InvalidArgument);
  EXPECT_STREQ(result.error().message, "Unknown parameter id");
  // -0.2 is clamped to the lower bound instead of being refused.
  EXPECT_EQ(h.store->value(3), 0.0);
  EXPECT_EQ(h.store->value(5), 0.25);
  EXPECT_EQ(h.store->value(4), params::param_default_value(id::kCleanBelow));
  // Still 0, because a flush handles parameters without processing audio and so selects no
  // precision.
  EXPECT_EQ(h.processor->active_precision(), 0);

  // The queue is emptied first; otherwise the unknown id would be met again and the second flush
  // would fail too.
  flush.clear();
  (void)flush.push({drovik_event::ParamEventKind::Value, 2, 0.5, 0});
  EXPECT_TRUE(h.processor->flush_params(flush));
  // Id 2 reads back as 1.0 after 0.5 was sent, so the store applies the switch threshold on this
  // path as well.
  EXPECT_EQ(h.store->value(2), 1.0);
}

TEST(ProcessorEntry, FloatModeIsRestoredOnEveryWayOut) {
  ProcessorHarness h(2, 2, 256, kChainRate);
  const Signal in = loud_signal(2, 512);
  Signal out;
  // 0x8040 covers the flush-to-zero bit (0x8000) and the denormals-are-zero bit (0x0040) of MXCSR.
  // Both are cleared first: were they already set, a mode left switched on by the processor would
  // go unnoticed.
  const unsigned int caller = _mm_getcsr() & ~0x8040u;
  _mm_setcsr(caller);
  ASSERT_TRUE(h.run<float>(in, 0, 256, out));
  // The whole register is compared, so sticky exception flags raised while processing count as a
  // difference as well as the two mode bits.
  EXPECT_EQ(_mm_getcsr(), caller);
  // An empty sub-block still closes a block for the meters (an editor reads them).
  h.telemetry->set_visible(true);
  ASSERT_TRUE(h.run<float>(in, 0, 256, out));
  // The count is read after a full block, so the rise by one below can come only from the empty
  // one.
  const std::uint64_t seq = h.telemetry->seq();
  ASSERT_TRUE(h.run<double>(in, 0, 0, out));
  EXPECT_EQ(h.telemetry->seq(), seq + 1);
  // The empty block is reported as one frame and not as zero.
  EXPECT_EQ(h.processor->core().meter_frame.meters.frames, 1u);

  // A block longer than the activation allows fails, silences its output and restores the mode.
  processor::BlockAudio<float> audio;
  // Only the length is set. 300 is above the 256 samples the harness was built for, which is
  // enough to make the call fail.
  audio.length = 300;
  const auto failed = h.processor->process_block(audio, {}, false, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_STREQ(failed.error().message, "oversampling block exceeds the preallocated maximum size");
  EXPECT_EQ(_mm_getcsr(), caller);
}

TEST(ProcessorConstruction, HostilePlatformValuesStillBuildAWorkingProcessor) {
  auto store = ParameterStore::create();
  // The modes 9 and 7 are out of range. The expectations below show what they turn into: an
  // oversampling factor of 4 and no latency from the strict ceiling.
  store->set_oversampling_mode(vantrel_pro_core_device::params::OversamplingMode{9});
  store->set_strict_ceiling_mode(vantrel_pro_core_device::params::StrictCeilingMode{7});
  for (const double rate : {std::nan(""), 0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    VantrelProcessor p(store, std::make_shared<telemetry::AtomicTelemetry>(0), 64, rate);
    // NaN, zero, negative and infinite rates all end up at the same fallback rate.
    EXPECT_EQ(p.core().sample_rate, 48000.0);
    EXPECT_EQ(p.wet_engine_config().factor, 4u);
    EXPECT_EQ(p.strict_ceiling_latency(), 0u);
  }
  // A maximum block of zero is accepted too, and the per-sample buffers then have no elements.
  VantrelProcessor empty(store, std::make_shared<telemetry::AtomicTelemetry>(0), 0, kChainRate);
  EXPECT_EQ(empty.state64().residual_weights.size(), 0u);

  store->set_oversampling_mode(vantrel_pro_core_device::params::OversamplingMode{3});
  // The factor 5 is not used as given; the engine below reports 8, the next power of two.
  store->set_custom_factor(5);
  // 96001 Hz is just above 96 kHz, and at this rate the true-peak meter works on plain sample
  // peaks.
  VantrelProcessor custom(store, std::make_shared<telemetry::AtomicTelemetry>(0), 64, 96001.0);
  EXPECT_EQ(custom.wet_engine_config().factor, 8u);
  EXPECT_TRUE(custom.core().true_peak[0].sample_peak_mode());
  // Of the wet and dry engines only the wet one has the residual path. The dry engine runs plain
  // and the delta engine does not, even though all three follow the same store.
  EXPECT_TRUE(custom.state32().wet_engine.has_residual());
  EXPECT_FALSE(custom.state32().dry_engine.has_residual());
  EXPECT_TRUE(custom.state32().dry_engine.active().plain);
  EXPECT_FALSE(custom.state32().delta_engine.active().plain);
}

TEST(ProcessorConstruction, NonFiniteSamplesDoNotStopProcessing) {
  ProcessorHarness h(2, 2, 128, kChainRate);
  Signal in = loud_signal(2, 1024);
  in[0][5] = std::nan("");
  in[1][300] = std::numeric_limits<double>::infinity();
  Signal out;
  // The NaN falls in the first block and the infinity in the third (samples 256 to 383). Only the
  // success of each block is asserted, and nothing about the sample values.
  for (std::size_t from = 0; from < 1024; from += 128) ASSERT_TRUE(h.run<double>(in, from, 128, out));
}

}  // namespace
}  // namespace vantrel_pro_core_device

namespace vantrel_pro_core_device {
namespace {

TEST(ProcessorEvents, AValueTakesEffectAtTheEventsSample) {
  // At 100 Hz a ramp lasts one sample, so the change lands exactly at the event.
  ProcessorHarness h(2, 2, 256, 100.0);
  const std::size_t latency = h.processor->latency_samples();
  // The filters keep their 62 samples at any rate, but the look-ahead is a time: 24 samples at 48
  // kHz are 0.5 ms, which at 100 Hz is less than a sample and counts as one.
  ASSERT_EQ(latency, 63u);
  const Signal in = quiet_signal(2, 256);
  Signal out;
  h.add_param_event(137, id::kOutputGain, 0.0);  // -24 dB
  ASSERT_TRUE(h.run<float>(in, 0, 256, out));
  const float gain = static_cast<float>(std::pow(10.0, -24.0 / 20.0));
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = latency; i < 256; ++i) {
      const float x = static_cast<float>(in[c][i - latency]);
      // The gain changes at output sample 137, which carries input sample 74 (137 - 63). The
      // output gain therefore acts after the delay, on the audio leaving at the event's time.
      ASSERT_EQ(static_cast<float>(out[c][i]), i < 137 ? x : gain * x) << "sample " << i;
    }
  }
}

TEST(ProcessorChain, DryOnlyGivesTheDelayedInputEvenWhenItClips) {
  auto store = ParameterStore::create();
  store->set_value(id::kDryWet, 0.0);
  // Without the limiter its 24 samples leave the latency, 86 - 24 = 62, and the dry noise may pass
  // full scale.
  store->set_strict_ceiling_mode(params::StrictCeilingMode::Off);
  ProcessorHarness h(2, 2, 512, kChainRate, store);
  EXPECT_EQ(h.processor->latency_samples(), 62u);
  const Signal in = loud_signal(2, 3000);
  expect_delayed<double>(in, h.run_all<double>(in, 512), 62);
}

TEST(ProcessorChain, OfflineRenderingIgnoresMonitoringUntilRealtimeReturns) {
  auto store = ParameterStore::create();
  store->set_monitor_mode(params::MonitorMode::Delta);
  ProcessorHarness h(2, 2, 512, kChainRate, store);
  const Signal in = quiet_signal(2, 2048);
  Signal offline;
  // The last argument marks the block as offline. The store asks for delta during the whole test,
  // so only this flag changes between the two passes.
  for (std::size_t from = 0; from < 2048; from += 512) ASSERT_TRUE(h.run<float>(in, from, 512, offline, true));
  expect_delayed<float>(in, offline, kLatency);  // the processed signal, no delta

  Signal realtime;
  for (std::size_t from = 0; from < 2048; from += 512) ASSERT_TRUE(h.run<float>(in, from, 512, realtime));
  EXPECT_TRUE(h.processor->core().delta_engine_active);
  EXPECT_EQ(h.processor->core().monitor.effective_mode(), processor::MonitorMode::Delta);
  // Below the knee the clip delta is (nearly) silence once the warm-up (960
  // samples) and the fade (240) are over.
  for (std::size_t c = 0; c < 2; ++c) {
    // Warm-up and fade add up to 1200 samples, so the check starts 80 samples after them. 1e-5 is
    // -100 dB.
    for (std::size_t i = 1280; i < 2048; ++i) ASSERT_LT(std::fabs(realtime[c][i]), 1e-5) << i;
  }
}

TEST(ProcessorChain, DeltaMonitoringStartsAgainFromSilence) {
  // One processor has played delta on loud noise and left it; the other never
  // ran its delta path. Asked for delta again, both must give the same delta.
  const Signal in = loud_signal(2, 8192);
  auto used_store = ParameterStore::create();
  used_store->set_monitor_mode(params::MonitorMode::Delta);
  ProcessorHarness used(2, 2, 512, kChainRate, used_store);
  auto fresh_store = ParameterStore::create();
  ProcessorHarness fresh(2, 2, 512, kChainRate, fresh_store);

  Signal ignored;
  std::size_t from = 0;
  for (; from < 2048; from += 512) ASSERT_TRUE(used.run<double>(in, from, 512, ignored));
  ASSERT_TRUE(used.processor->core().delta_engine_active);
  used_store->set_monitor_mode(params::MonitorMode::Off);
  // The delta engine does not stop in the block where monitoring is turned off, so blocks are run
  // until it reports itself inactive. The limit of 6144 ends the loop if it never does, and the
  // assertion below then fails.
  for (; used.processor->core().delta_engine_active && from < 6144; from += 512) {
    ASSERT_TRUE(used.run<double>(in, from, 512, ignored));
  }
  ASSERT_FALSE(used.processor->core().delta_engine_active);
  // The fresh processor hears the same input up to the same position, so the histories of both
  // match except on the delta path.
  for (std::size_t f = 0; f < from; f += 512) ASSERT_TRUE(fresh.run<double>(in, f, 512, ignored));

  used_store->set_monitor_mode(params::MonitorMode::Delta);
  fresh_store->set_monitor_mode(params::MonitorMode::Delta);
  ASSERT_TRUE(used.run<double>(in, from, 512, ignored));
  ASSERT_TRUE(fresh.run<double>(in, from, 512, ignored));
  for (std::size_t c = 0; c < 2; ++c) {
    // The delta buffers are compared instead of the output, because one block of 512 samples is
    // shorter than the 960-sample warm-up and the delta is not heard yet.
    const auto& a = used.processor->state64().delta[c];
    const auto& b = fresh.processor->state64().delta[c];
    ASSERT_EQ(std::memcmp(a.data(), b.data(), 512 * sizeof(double)), 0) << "channel " << c;
  }
}

// Without oversampling and with ADAA, the delta monitor plays exactly what
// the clipper takes off: the wet signal minus the gained input it shaped (at
// 1x the filters-only dry is the input itself, one sample late like the wet).
// Inputs whose consecutive samples are exact negatives, driven 12 dB,
// included.
template <class T>
void expect_unoversampled_delta_is_wet_minus_input() {
  constexpr std::size_t kFrames = 4096;
  Signal alternating(2, std::vector<double>(kFrames));
  Signal tone(2, std::vector<double>(kFrames));
  for (std::size_t i = 0; i < kFrames; ++i) {
    alternating[0][i] = alternating[1][i] = i % 2 == 0 ? 0.5 : -0.5;
    // At 16 kHz a cycle takes three samples, 0, 0.779 and -0.779, so this tone also has neighbours
    // that are negatives of each other. Rounding to float removes the tiny errors of the double
    // sine that would keep them from matching exactly.
    tone[0][i] = tone[1][i] = static_cast<float>(0.9 * std::sin(2.0 * std::numbers::pi * 16000.0 * i / kChainRate));
  }
  for (const Signal& in : {alternating, tone, loud_signal(2, kFrames)}) {
    auto store = ParameterStore::create();
    store->set_oversampling_mode(params::OversamplingMode::Off);
    store->set_adaa_enabled(true);
    store->set_strict_ceiling_mode(params::StrictCeilingMode::Off);
    store->set_monitor_mode(params::MonitorMode::Delta);
    store->set_value(id::kInputGain, 1.0);    // +12 dB
    store->set_value(id::kCleanBelow, 0.75);  // -6 dB
    ProcessorHarness h(2, 2, 512, kChainRate, store);
    Signal out;
    // Zero stands for the silence before the first block.
    std::array<T, 2> before{};  // the last gained input sample of the block before
    for (std::size_t from = 0; from < kFrames; from += 512) {
      ASSERT_TRUE(h.run<T>(in, from, 512, out));
      ASSERT_TRUE(h.processor->core().delta_engine_active);
      const auto& state = [&]() -> const processor::PrecisionState<T>& {
        // The two states have different types, so the branch not taken has to be discarded at
        // compile time for the lambda to return a single type.
        if constexpr (sizeof(T) == 4) {
          return h.processor->state32();
        } else {
          return h.processor->state64();
        }
      }();
      for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 512; ++i) {
          // Sample 0 of a block needs the gained input's sample 511 from the block before, which
          // the new block has already overwritten in the buffer. That is why it is saved in
          // `before` at the end of each pass.
          const T expected = state.wet[c][i] - (i == 0 ? before[c] : state.gained_input[c][i - 1]);
          ASSERT_EQ(state.delta[c][i], expected) << "sample " << from + i << ", channel " << c;
          // The strict ceiling is off here, so the clipper alone has to keep the wet signal within
          // full scale.
          ASSERT_LE(std::fabs(state.wet[c][i]), T(1)) << "sample " << from + i << ", channel " << c;
        }
        before[c] = state.gained_input[c][511];
      }
    }
  }
}

TEST(ProcessorChain, WithoutOversamplingTheDeltaMonitorIsWhatTheClipperTakesOffFloat) {
  expect_unoversampled_delta_is_wet_minus_input<float>();
}

TEST(ProcessorChain, WithoutOversamplingTheDeltaMonitorIsWhatTheClipperTakesOffDouble) {
  expect_unoversampled_delta_is_wet_minus_input<double>();
}

TEST(ProcessorTelemetry, ShownMetersReceiveTheTraceAndEachShowingStartsANewStream) {
  auto store = ParameterStore::create();
  store->set_value(id::kInputGain, 1.0);  // +12 dB into the curve
  ProcessorHarness h(2, 2, 512, kChainRate, store);
  const Signal in = quiet_signal(2, 4096);
  h.run_all<float>(in, 512);
  // Audio processed while the meters are hidden opens no session.
  EXPECT_EQ(h.telemetry->session_id(), 0u);

  h.telemetry->set_visible(true);
  h.run_all<float>(in, 512);
  EXPECT_EQ(h.telemetry->session_id(), 1u);
  const auto state = h.telemetry->snapshot(std::nullopt);
  ASSERT_TRUE(state.telemetry);
  const auto& t = *state.telemetry;
  EXPECT_EQ(t.processing.status, telemetry::kStatusActive);
  EXPECT_EQ(t.sample_rate, kChainRate);
  // Buckets hold 400 samples, so 4096 samples close ten of them and leave 96 over. The first index
  // is 0, so the hidden pass before was not counted.
  EXPECT_EQ(t.clip_trace.channels[0].size(), 4096u / 400u);
  EXPECT_EQ(t.clip_trace.channels[0].front().bucket_index, 0u);
  EXPECT_EQ(t.clip_activity[0], 2);
  // The signal reaches up to 0.55, and 12 dB of gain makes that about 2.19, or 6.8 dB over full
  // scale. Bringing it below 0 dB takes well over 3 dB of reduction.
  EXPECT_GT(t.gain_reduction.max_db, 3.0f);
  EXPECT_GT(t.input.peak_db, -6.0f);
  EXPECT_LE(t.output.peak_db, 0.0f);
  EXPECT_GT(t.output.true_peak_db, -3.0f);
  EXPECT_FLOAT_EQ(t.curve_params.clean_below_db, -3.0f);

  h.telemetry->set_visible(false);
  // A pass with the meters hidden lies between the two showings, and the session id still ends at
  // 2: the showing counts, not the audio.
  h.run_all<float>(in, 512);
  h.telemetry->set_visible(true);
  h.run_all<float>(in, 512);
  EXPECT_EQ(h.telemetry->session_id(), 2u);
}

}  // namespace
}  // namespace vantrel_pro_core_device

namespace vantrel_pro_core_device {
namespace {

TEST(ProcessorChain, ResidualWeightDropsAtOnceAndRampsBack) {
  ProcessorHarness h(2, 2, 64, kChainRate);
  const Signal in = quiet_signal(2, 64);
  Signal out;
  // This is a reference into the processor, so it shows the current weight after each run without
  // being fetched again.
  const auto& weight = h.processor->core().residual_weight;
  ASSERT_TRUE(h.run<double>(in, 0, 64, out));
  EXPECT_EQ(weight.current, 1.0);
  EXPECT_TRUE(weight.idle());

  // Run until the engine has switched to the other phase; report the weight then.
  const auto switch_to = [&](bool minimum_phase) {
    h.store->set_phase_mode(minimum_phase ? vantrel_pro_core_device::params::PhaseMode::Minimum
                                          : vantrel_pro_core_device::params::PhaseMode::Linear);
    // The engine takes over a new phase only after some blocks, so the loop allows 40 of them, or
    // 2560 samples. -1.0 reports a failed run or a switch that never came, and no expected weight
    // can be mistaken for it.
    for (int block = 0; block < 40; ++block) {
      if (!h.run<double>(in, 0, 64, out)) return -1.0;
      if (h.processor->wet_engine_config().minimum_phase == minimum_phase) return weight.current;
    }
    return -1.0;
  };
  // The weight is already 0 in the first block that reports minimum phase. On the way back it is
  // caught partway through its ramp.
  EXPECT_EQ(switch_to(true), 0.0);
  const double rising = switch_to(false);
  EXPECT_GT(rising, 0.0);
  EXPECT_LT(rising, 1.0);
  // Five more blocks are 320 samples, enough for the ramp to reach its end.
  for (int block = 0; block < 5; ++block) ASSERT_TRUE(h.run<double>(in, 0, 64, out));
  EXPECT_EQ(weight.current, 1.0);
}

}  // namespace
}  // namespace vantrel_pro_core_device

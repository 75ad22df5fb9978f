// Steady-state processing through the clipper's stages must not allocate.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "orlenby_loudness_match/loudness_match.hpp"
#include "test_support/realtime_counters.hpp"
#include "vantrel_dsp/meters/loudness_stage.hpp"
#include "vantrel_dsp/meters/true_peak_meter.hpp"
#include "vantrel_dsp/monitor/monitor.hpp"
#include "vantrel_dsp/strict_ceiling/limiter.hpp"
#include "vantrel_dsp/strict_ceiling/strict_ceiling_stage.hpp"
#include "vantrel_dsp/telemetry/clip_trace.hpp"

namespace vantrel_pro_core_device {
namespace {

// A plain record holding one sample's curve; block() passes it to the trace and, as an array, to
// the limiter.
struct Curve {
  double knee, ceiling, span, exponent;
  std::uint8_t hard;
};

// Everything one processor builds at activation, per precision where it has twins.
template <class S>
struct Stages {
  static constexpr double kFs = 48000.0;
  static constexpr std::uint64_t kMax = 512;

  strict_ceiling::StrictCeilingLimiter limiter{kFs};
  processor::StrictCeilingStage<S> stage{kFs, kMax, processor::StrictCeilingMode::Limiter};
  processor::MonitorStage monitor{kFs, kMax, 240};
  processor::LoudnessStage loudness{kFs, kMax};
  true_peak::TruePeakMeter true_peak[2]{true_peak::TruePeakMeter(kFs), true_peak::TruePeakMeter(kFs)};
  telemetry::ClipTrace trace{kFs, kMax};
  telemetry::ClipTraceRing rings[2];
  std::vector<S> input[2]{std::vector<S>(kMax), std::vector<S>(kMax)};
  // The same curve is used for every sample. Input peaks of 1.5 lie well above its ceiling of 0.9.
  std::vector<Curve> curves = std::vector<Curve>(kMax, Curve{0.5, 0.9, 0.8, 2.0, 0});
  std::uint64_t clock = 0;
  double playhead = 0.0;

  // Runs one block through the stages. The begin and update calls come first, then the limiter
  // over the whole block, then the per-sample loop, and the closing and publishing calls last. n
  // must not exceed kMax, the size of the buffers.
  void block(std::uint64_t n, std::uint64_t index) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const double s = 1.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(index * n + i) / kFs);
      input[0][i] = static_cast<S>(s);
      input[1][i] = static_cast<S>(-s);
    }
    drovik_event::Transport t;
    t.seconds = {true, playhead};
    t.playing = true;
    playhead += static_cast<double>(n) / kFs;
    // 20833 ns is one sample at 48 kHz, rounded down. The clock and the playhead therefore advance
    // together, as they do for a host that is playing.
    clock += n * 20833;
    loudness.begin_block(
        t, n, 0, processor::ClockReading{clock / 1'000'000'000, static_cast<std::uint32_t>(clock % 1'000'000'000)});
    // The monitor changes every 150 blocks and the strict ceiling every 100, so the two do not
    // move in step and all four combinations occur: blocks 0, 100, 150 and 200 start one each.
    monitor.requested_mode = index % 300 < 150 ? processor::MonitorMode::Bypass : processor::MonitorMode::Off;
    trace.begin_block(n);

    stage.update_mode_ramps(
        limiter, n, index % 200 < 100 ? processor::StrictCeilingMode::Limiter : processor::StrictCeilingMode::HardClip,
        240);
    monitor.update(n);
    stage.run_limiter(limiter, {std::span<const S>(input[0]).first(n), std::span<const S>(input[1]).first(n)}, 2, n,
                      curves);
    for (unsigned c = 0; c < 2; ++c) {
      for (std::uint64_t i = 0; i < n; ++i) {
        const S x = input[c][i];
        trace.record(c, trace.slot_for(c, i), static_cast<float>(std::fabs(x)), curves[i]);
        auto [side, wet] = stage.process_sample(c, i, {x, x, S(0)}, x, S(0.9));
        monitor.loudness_match().push_sample(c, i, static_cast<double>(wet), static_cast<double>(side[0]));
        // The output goes into the loudness stage's own buffer here, while process_block below is
        // handed only the inputs. The loop therefore has to finish first.
        loudness.output_samples(c)[i] = static_cast<double>(wet);
        true_peak[c].push(static_cast<float>(wet));
      }
    }
    monitor.loudness_match().end_block(n);
    loudness.process_block<S>({std::span<const S>(input[0]).first(n), std::span<const S>(input[1]).first(n)}, 2, n);
    for (auto& meter : true_peak) meter.take_peak();
    trace.close_block();
    for (unsigned c = 0; c < 2; ++c) {
      // The buckets are read after close_block and before the next begin_block.
      for (const auto& b : trace.buckets(c)) rings[c].write(b);
    }
    (void)loudness.publish();
    (void)monitor.published_match_db();
  }
};

template <class S>
class StagesAllocation : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(StagesAllocation, Precisions);

TYPED_TEST(StagesAllocation, SteadyStateProcessingAllocatesNothing) {
  // Building the stages allocates, so it happens before the counter exists, together with one
  // block of the full size.
  auto stages = std::make_unique<Stages<TypeParam>>();
  stages->block(512, 0);  // first block after activation
  const std::uint64_t sizes[] = {512, 1, 37, 256, 511, 64};
  test_support::RealtimeCounters counters(test_support::CountOn::AllThreads);
  // 699 blocks cycle through the six sizes, from a single sample to the maximum, and go past
  // several changes of both modes.
  for (std::uint64_t b = 1; b < 700; ++b) stages->block(sizes[b % 6], b);
  EXPECT_EQ(counters.stop().allocations, 0u);
}

TEST(AllocationCounter, SeesAllocations) {
  test_support::RealtimeCounters counters(test_support::CountOn::AllThreads);
  auto v = std::make_unique<std::vector<int>>(10);
  // At least two: one for the vector object and one for its ten elements.
  EXPECT_GE(counters.stop().allocations, 2u);
}

}  // namespace
}  // namespace vantrel_pro_core_device

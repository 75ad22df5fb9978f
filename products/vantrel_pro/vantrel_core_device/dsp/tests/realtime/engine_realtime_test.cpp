// Steady-state processing of the oversampling engines, the residual path,
// the bypass and the parameter smoother allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_support/realtime_counters.hpp"
#include "vantrel_dsp/engine/latency_aligned_bypass.hpp"
#include "vantrel_dsp/engine/oversampling_engine.hpp"
#include "vantrel_dsp/smoothing/parameter_smoothing.hpp"

namespace vantrel_pro_core_device {
namespace {

using processor::ParameterSmoother;
using processor::ParameterSnapshot;
using processor::SmoothedParameters;

// One set of arguments for configure(). adaa is inverted on the way in, because the engines take a
// `plain` flag instead.
struct Configuration {
  std::uint32_t factor;
  std::uint32_t order;
  bool adaa;
  bool minimum_phase;
};

template <class T>
void run_steady_state() {
  constexpr std::size_t kMaxBlock = 512;
  ParameterSnapshot values{{0.7, 0.66, 0.0, 1.0, 0.4, 0.8, 0.7, 1.0, 1.0, 0.6}};  // by parameter id
  ParameterSmoother smoother(values, 48000);
  SmoothedParameters<T> smoothed(values, kMaxBlock);
  // The three engines have the roles they have in the processor: shaping with a residual path,
  // filters only, and the clip delta. They and the buffers below are built before counting starts,
  // so their allocations are not seen.
  OversamplingEngine<T> shaping(kMaxBlock, 48000, 4, 8, false, false);
  shaping.attach_residual();
  OversamplingEngine<T> filters(kMaxBlock, 48000, 4, 8, true, false);
  OversamplingEngine<T> delta(kMaxBlock, 48000, 4, 8, false, false);
  LatencyAlignedBypass<T> bypass;
  std::vector<T> input(kMaxBlock), wet(kMaxBlock), residual(kMaxBlock), dry(kMaxBlock), delta_out(kMaxBlock),
      aligned(kMaxBlock);
  for (std::size_t i = 0; i < kMaxBlock; ++i) input[i] = static_cast<T>(1.5 * std::sin(0.05 * i));

  const Configuration configurations[] = {{4, 8, true, false},  {16, 8, true, false}, {1, 8, true, false},
                                          {8, 12, false, true}, {64, 6, true, true},  {2, 10, false, false}};
  const auto block = [&](const Configuration& c, std::size_t n) {
    smoother.process(smoothed, n, values);
    const auto curves = std::span<const ClipCurveParams<T>>(smoothed.clip_curve).first(n);
    const auto inflators = std::span<const InflatorParams<T>>(smoothed.inflator).first(n);
    // configure() runs before every block, so changes of factor, order and phase fall inside the
    // counted region as well.
    ASSERT_TRUE(shaping.configure(n, c.factor, c.order, !c.adaa, c.minimum_phase));
    ASSERT_TRUE(filters.configure(n, c.factor, c.order, true, c.minimum_phase));
    ASSERT_TRUE(delta.configure(n, c.factor, c.order, !c.adaa, c.minimum_phase));
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const auto in = std::span<const T>(input).first(n);
      ASSERT_TRUE(shaping.process_channel(ch, in, std::span(wet).first(n),
                                          shaping::Clip<T>{curves, inflators, shaping.active().plain},
                                          std::span(residual).first(n)));
      ASSERT_TRUE(filters.process_channel(ch, in, std::span(dry).first(n), shaping::FiltersOnly{}, std::nullopt));
      ASSERT_TRUE(
          delta.process_channel(ch, in, std::span(delta_out).first(n), shaping::ClipDelta<T>{curves}, std::nullopt));
      bypass.process(filters, ch, in, std::span(aligned).first(n));
    }
  };

  // Only the first configuration is warmed up. The other five are met for the first time while
  // counting, so switching to them must work in memory that already exists.
  block(configurations[0], kMaxBlock);  // warm-up
  test_support::RealtimeCounters counters(test_support::CountOn::AllThreads);
  std::size_t n = 1;
  for (int round = 0; round < 40; ++round) {
    values[params::param_id::kCurve] = round % 2 ? 0.3 : 0.6;  // moving parameters ramp per sample
    values[params::param_id::kInflate] = round % 3 ? 0.2 : 0.9;
    // Each configuration stays for four rounds, so 40 rounds go through all six and then repeat
    // the first four.
    block(configurations[(round / 4) % std::size(configurations)], n);
    // The sizes run 1, 8, 57, 400, 241 and so on. The remainder plus one stays between 1 and
    // kMaxBlock, so no block is empty or too long.
    n = n * 7 % kMaxBlock + 1;
  }
  EXPECT_EQ(counters.stop().allocations, 0u);
}

TEST(EngineRealtime, SteadyStateProcessingDoesNotAllocateFloat) { run_steady_state<float>(); }
TEST(EngineRealtime, SteadyStateProcessingDoesNotAllocateDouble) { run_steady_state<double>(); }

// Guards the tests above: if the counter missed allocations, their zero would prove nothing. The
// count is taken before the delete and before the expectation.
TEST(EngineRealtime, CounterSeesAllocations) {
  test_support::RealtimeCounters counters(test_support::CountOn::AllThreads);
  auto* p = new std::vector<int>(10);
  const std::size_t allocations = counters.stop().allocations;
  delete p;
  EXPECT_GE(allocations, 1u);
}

}  // namespace
}  // namespace vantrel_pro_core_device

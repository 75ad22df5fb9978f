#include "orlenby_oversampling/cascade.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "orlenby_oversampling/design.hpp"
#include "orlenby_oversampling/fir.hpp"
#include "orlenby_oversampling/iir.hpp"
#include "stream_helpers.hpp"
#include "test_support/realtime_counters.hpp"

namespace orlenby_oversampling {
namespace {

using testing::noise;

template <class T>
StageList<T> fir_list(std::size_t count) {
  const auto h = design_windowed_fir(107, 0.2325, 100.0, 0.0, std::nullopt);
  StageList<T> list;
  list.push_back(make_polyphase_fir_stage<T>(h, h));
  for (std::size_t i = 1; i < count; ++i) list.push_back(make_halfband_fir_stage<T>(design_kaiser_halfband(4, 100.0)));
  return list;
}

TEST(OversamplingCascade, SizesBothBuffersForTheLargestBlock) {
  OversamplingCascade<double> cascade(512, 64);
  EXPECT_EQ(cascade.capacity(), 32768u);
  EXPECT_EQ(cascade.current_len(), 0u);
  EXPECT_FALSE(cascade.current_is_b());
  auto block = cascade.prepare(32768);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](double v) { return v == 0.0; }));
  OversamplingCascade<float> empty(0, 64);
  EXPECT_EQ(empty.capacity(), 0u);
}

TEST(OversamplingCascade, ZeroStagesLeaveTheBlockInPlace) {
  OversamplingCascade<float> cascade(64, 64);
  StageList<float> list = fir_list<float>(2);
  const auto input = noise<float>(40);
  auto block = cascade.prepare(40);
  std::copy(input.begin(), input.end(), block.begin());
  cascade.upsample(list, 0);
  cascade.downsample(list, 0);
  EXPECT_FALSE(cascade.current_is_b());
  EXPECT_TRUE(std::equal(cascade.current().begin(), cascade.current().end(), input.begin(), input.end()));
}

TEST(OversamplingCascade, BuffersAlternateWithEachStage) {
  OversamplingCascade<double> cascade(128, 64);
  auto list = *iir_stages<double>(8, 6);
  cascade.prepare(100);
  cascade.upsample(list, 3);
  EXPECT_EQ(cascade.current_len(), 800u);
  EXPECT_TRUE(cascade.current_is_b());
  cascade.downsample(list, 3);
  EXPECT_EQ(cascade.current_len(), 100u);
  EXPECT_FALSE(cascade.current_is_b());

  cascade.prepare(7);
  cascade.downsample(list, 1);
  EXPECT_EQ(cascade.current_len(), 3u) << "the odd last sample is not used";
}

TEST(OversamplingCascade, UpAndDownThroughSixStagesIsAnOverallDelay) {
  OversamplingCascade<double> cascade(64, 64);
  auto list = fir_list<double>(6);
  std::vector<double> out;
  for (int block = 0; block < 4; ++block) {
    auto in = cascade.prepare(64);
    std::fill(in.begin(), in.end(), 0.0);
    if (block == 0) in[0] = 1.0;
    cascade.upsample(list, 6);
    cascade.downsample(list, 6);
    out.insert(out.end(), cascade.current().begin(), cascade.current().end());
  }
  const auto peak = std::max_element(out.begin(), out.end());
  // 53 + 2 * sum over stages 1..5 of 7 / 2^(i + 1).
  EXPECT_EQ(peak - out.begin(), 60);
}

TEST(OversamplingCascade, SteadyStateProcessingAllocatesNothing) {
  OversamplingCascade<float> cascade(256, 64);
  auto fir = fir_list<float>(6);
  auto iir = *iir_stages<float>(12, 6);
  const auto input = noise<float>(256);
  auto run = [&] {
    for (auto* list : {&fir, &iir}) {
      for (std::size_t count = 0; count <= 6; ++count) {
        auto block = cascade.prepare(input.size());
        std::copy(input.begin(), input.end(), block.begin());
        cascade.upsample(*list, count);
        cascade.downsample(*list, count);
        reset_non_finite_stages(*list);
      }
    }
  };
  run();
  {
    test_support::RealtimeCounters probe(test_support::CountOn::AllThreads);
    auto boxed = std::make_unique<int>(1);
    ASSERT_EQ(probe.allocations(), 1u) << "the counter sees allocations";
  }
  test_support::RealtimeCounters counter(test_support::CountOn::AllThreads);
  run();
  EXPECT_EQ(counter.allocations(), 0u);
}

TEST(OversamplingCascadeDeathTest, RejectsBadShapes) {
  EXPECT_DEATH(OversamplingCascade<float>(512, 48), "assertion failed: max_factor.is_power_of_two\\(\\)");
  EXPECT_DEATH(OversamplingCascade<double>(512, 0), "assertion failed: max_factor.is_power_of_two\\(\\)");
  EXPECT_DEATH(OversamplingCascade<double>(std::size_t{1} << 60, 64), "oversampling capacity overflow");
  EXPECT_DEATH(
      {
        OversamplingCascade<double> cascade(4, 2);
        cascade.prepare(9);
      },
      "beyond capacity");
  EXPECT_DEATH(
      {
        OversamplingCascade<double> cascade(4, 64);
        auto list = *iir_stages<double>(6, 2);
        cascade.prepare(4);
        cascade.upsample(list, 3);
      },
      "out of range");
}

}  // namespace
}  // namespace orlenby_oversampling

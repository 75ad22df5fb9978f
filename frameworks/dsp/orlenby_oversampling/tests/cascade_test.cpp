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

// Each pass writes the other buffer: a minimum-phase pair runs up as one pass
// and down in place; a linear-phase stage runs alone.
TEST(OversamplingCascade, BuffersAlternateWithEachPass) {
  OversamplingCascade<double> cascade(128, 64);
  auto iir = *iir_stages<double>(8, 6);
  auto fir = fir_list<double>(3);
  cascade.prepare(100);
  cascade.upsample(iir, 3);
  EXPECT_EQ(cascade.current_len(), 800u);
  EXPECT_FALSE(cascade.current_is_b()) << "a pair, then one stage";
  cascade.downsample(iir, 3);
  EXPECT_EQ(cascade.current_len(), 100u);
  EXPECT_TRUE(cascade.current_is_b()) << "a pair in place, then one stage";

  cascade.prepare(100);
  cascade.upsample(fir, 3);
  EXPECT_EQ(cascade.current_len(), 800u);
  EXPECT_TRUE(cascade.current_is_b());
  cascade.downsample(fir, 3);
  EXPECT_EQ(cascade.current_len(), 100u);
  EXPECT_FALSE(cascade.current_is_b());

  // Three pairs up to 64x: the top rate of the largest block fits only A.
  cascade.prepare(128);
  cascade.upsample(iir, 6);
  EXPECT_EQ(cascade.current_len(), 8192u);
  EXPECT_FALSE(cascade.current_is_b());
  cascade.downsample(iir, 6);
  EXPECT_EQ(cascade.current_len(), 128u);
  EXPECT_FALSE(cascade.current_is_b());

  cascade.prepare(7);
  cascade.downsample(iir, 1);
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

// The vector stages of the minimum-phase cascade run two at a time, the
// second a few samples behind the first; every sample, up and down, keeps the
// bits of the scalar twins run one at a time: each stage count, odd and even
// block lengths, blocks shorter and longer than that lag, both precisions.
template <class T>
void expect_iir_pairs_as_scalar_twins() {
  constexpr std::uint32_t kOrders[] = {6, 8, 10, 12};
  for (const std::uint32_t order : kOrders) {
    for (std::size_t count = 1; count <= 6; ++count) {
      OversamplingCascade<T> simd(64, 64), scalar(64, 64);
      auto simd_list = *iir_stages<T>(order, count, Kernels::Simd);
      auto scalar_list = *iir_stages<T>(order, count, Kernels::Scalar);
      const std::vector<T> signal = noise<T>(64 * 6, order + static_cast<std::uint32_t>(count));
      std::size_t offset = 0;
      for (const std::size_t n : {64u, 37u, 1u, 2u, 3u, 5u, 63u, 64u}) {
        for (OversamplingCascade<T>* c : {&simd, &scalar}) {
          const auto in = c->prepare(n);
          std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(offset), n, in.begin());
        }
        offset += n;
        simd.upsample(simd_list, count);
        scalar.upsample(scalar_list, count);
        ASSERT_EQ(simd.current_len(), scalar.current_len());
        for (std::size_t i = 0; i < simd.current_len(); ++i) {
          ASSERT_EQ(simd.current()[i], scalar.current()[i]) << order << " " << count << " " << n << " up " << i;
        }
        simd.downsample(simd_list, count);
        scalar.downsample(scalar_list, count);
        ASSERT_EQ(simd.current_len(), n);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(simd.current()[i], scalar.current()[i]) << order << " " << count << " " << n << " down " << i;
        }
      }
    }
  }
}

TEST(OversamplingCascade, IirStagesTwoAtATimeGiveTheScalarTwinsBits) {
  expect_iir_pairs_as_scalar_twins<float>();
  expect_iir_pairs_as_scalar_twins<double>();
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

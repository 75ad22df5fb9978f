/*
 * Exercises the IIR half-band stages directly, through the factories and through the bank, in
 * float and double where the behaviour must not depend on the sample type. Signals run through the
 * chunk helpers, which call a stage repeatedly without resetting it, so its memory carries over
 * from call to call. The tests read that memory by index to check layout, transfer and reset, and
 * compare outputs either bit for bit or within a tolerance.
 */
#include "orlenby_oversampling/iir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "orlenby_oversampling/design.hpp"
#include "orlenby_oversampling/iir_bank.hpp"
#include "stream_helpers.hpp"

namespace orlenby_oversampling {
namespace {

using testing::bit_equal;
using testing::downsample_in_chunks;
using testing::noise;
using testing::state_of;
using testing::upsample_in_chunks;

template <class T>
class IirStageTest : public ::testing::Test {};
using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(IirStageTest, SampleTypes);

TYPED_TEST(IirStageTest, ImpulseStartsWithTheBranchProducts) {
  using T = TypeParam;
  IirHalfBandStage<T, 6> stage;
  const auto& a = stage.coefficients();
  std::vector<T> impulse(1024, T(0));
  impulse[0] = 1;
  const auto out = upsample_in_chunks(stage, impulse, 0);
  // With empty memory, the first output of each allpass branch is the input times all of that
  // branch's coefficients: even indices feed the first output phase, odd ones the second. The
  // comparison is exact, so the order of multiplication matters.
  EXPECT_EQ(out[0], a[0] * a[2] * a[4]);
  EXPECT_EQ(out[1], a[1] * a[3] * a[5]);
  EXPECT_LT(std::fabs(out.back()), T(1e-4)) << "the tail decays";
}

TYPED_TEST(IirStageTest, StateLengthsLatenciesAndUnsupportedOrders) {
  using T = TypeParam;
  struct Case {
    std::uint32_t order;
    std::size_t state_len;
    double latency_at_2;
  };
  // The state length is 2 * order + 4, so order 6 gives 16 and order 12 gives 28.
  for (const Case& c : {Case{6, 16, 2.000001}, Case{8, 20, 3.000000}, Case{10, 24, 4.000001}, Case{12, 28, 4.999999}}) {
    auto stage = make_iir_stage<T>(c.order);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->state_len(), c.state_len);
    EXPECT_NEAR(stage->latency(2), c.latency_at_2, 5e-7) << c.order;
  }
  EXPECT_NEAR(make_iir_stage<T>(6)->latency(4), 0.987750, 5e-7);
  // An unsupported order is refused even for a list of zero stages, whereas a supported order with
  // zero stages gives an empty list.
  for (const std::uint32_t order : {0u, 7u, 14u}) {
    EXPECT_EQ(make_iir_stage<T>(order), nullptr);
    EXPECT_FALSE(iir_stages<T>(order, 0).has_value());
    EXPECT_FALSE(iir_stages<T>(order, 3).has_value());
  }
  const auto list = iir_stages<T>(10, 3);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 3u);
  EXPECT_TRUE(iir_stages<T>(10, 0)->empty());
}

TYPED_TEST(IirStageTest, PartialBuffersFollowTheShorterSide) {
  using T = TypeParam;
  IirHalfBandStage<T, 8> stage;
  const auto in = noise<T>(10, 1);
  // The value -3 lies outside the noise range of -1 to 1 and marks samples that were not written.
  // Ten inputs could fill 20 outputs, but 15 slots hold only 7 whole pairs, so index 13 is the
  // last one written.
  std::vector<T> out(15, T(-3));
  stage.upsample(in, out);
  EXPECT_EQ(out[14], T(-3));
  EXPECT_NE(out[13], T(-3));

  // Nine inputs make 4 whole pairs; the odd sample yields no output although there is room for 6.
  const auto pairs = noise<T>(9, 2);
  std::vector<T> down(6, T(-3));
  stage.downsample(pairs, down);
  EXPECT_NE(down[3], T(-3));
  EXPECT_EQ(down[4], T(-3));
}

TYPED_TEST(IirStageTest, StateOrderPutsTheDownsamplerAfterTheUpsampler) {
  using T = TypeParam;
  IirHalfBandStage<T, 6> stage;
  const std::vector<T> pair{T(0.25), T(-0.75)};
  std::vector<T> out(1);
  stage.downsample(pair, out);
  // For order 6 the 16 state values split into 8 for upsampling, then 8 for downsampling. Both
  // inputs are exact in binary, so equality holds for float too.
  EXPECT_EQ(stage.state_value(8), -0.75) << "M[0] branch 0 holds the later sample";
  EXPECT_EQ(stage.state_value(9), 0.25);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(stage.state_value(i), 0.0);
}

TYPED_TEST(IirStageTest, ConstantInputSettlesToTheSameConstant) {
  using T = TypeParam;
  const T tolerance = std::is_same_v<T, float> ? T(1e-5) : T(1e-12);
  for (const std::uint32_t order : kIirOrders) {
    auto stage = make_iir_stage<T>(order);
    const std::vector<T> ones(4000, T(1));
    const auto up = upsample_in_chunks(*stage, ones, 0);
    const auto down = downsample_in_chunks(*stage, ones, 0);
    // The last two outputs come from different branches, so both must settle to one.
    EXPECT_NEAR(up[up.size() - 2], T(1), tolerance) << order;
    EXPECT_NEAR(up.back(), T(1), tolerance) << order;
    EXPECT_NEAR(down.back(), T(1), tolerance) << order;
  }
}

TYPED_TEST(IirStageTest, VectorKernelsMatchScalarAndIgnoreHowTheStreamIsCut) {
  using T = TypeParam;
  const auto up_in = noise<T>(700, 3);
  const auto down_in = noise<T>(1400, 4);
  for (const std::uint32_t order : kIirOrders) {
    auto scalar = make_iir_stage<T>(order, Kernels::Scalar);
    const auto up_ref = upsample_in_chunks(*scalar, up_in, 0);
    const auto down_ref = downsample_in_chunks(*scalar, down_in, 0);
    for (const std::size_t chunk : {0u, 1u, 7u, 129u, 300u}) {
      // A fresh stage per chunk size starts from zero memory, as the scalar reference did. Chunks
      // of 129 split 700 samples into five full calls and a remainder of 55.
      auto simd = make_iir_stage<T>(order, Kernels::Simd);
      EXPECT_TRUE(bit_equal(upsample_in_chunks(*simd, up_in, chunk), up_ref)) << order << " " << chunk;
      EXPECT_TRUE(bit_equal(downsample_in_chunks(*simd, down_in, chunk), down_ref)) << order << " " << chunk;
      EXPECT_EQ(state_of(*simd), state_of(*scalar)) << order << " " << chunk;
    }
  }
}

TEST(IirStateTransfer, TwinContinuesTheStreamWithinSinglePrecision) {
  IirHalfBandStage<double, 10> wide;
  IirHalfBandStage<float, 10> narrow;
  const auto head = noise<double>(200, 5);
  const auto tail = noise<double>(200, 6);
  upsample_in_chunks(wide, head, 0);
  // Copy the state before the wide stage processes the tail, since that call advances its memory.
  for (std::size_t i = 0; i < wide.state_len(); ++i) narrow.set_state_value(i, wide.state_value(i));
  const auto expected = upsample_in_chunks(wide, tail, 0);
  const std::vector<float> tail_f(tail.begin(), tail.end());
  const auto got = upsample_in_chunks(narrow, tail_f, 0);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-5) << i;
}

TYPED_TEST(IirStageTest, NonFiniteMemoryIsDetectedAndCleared) {
  using T = TypeParam;
  StageList<T> list = std::move(*iir_stages<T>(12, 2));
  std::vector<T> in(8, T(0.1));
  // Feedback keeps the NaN in memory after the input is finite again. Only the second stage is
  // fed, so exactly one reset is counted.
  in[3] = std::numeric_limits<T>::quiet_NaN();
  upsample_in_chunks(*list[1], in, 0);
  EXPECT_TRUE(list[0]->state_is_finite());
  EXPECT_FALSE(list[1]->state_is_finite());
  EXPECT_EQ(reset_non_finite_stages(list), 1u);
  EXPECT_TRUE(list[1]->state_is_finite());
  // Silence in must give exact zeros out, which shows the memory was zeroed and not merely made
  // finite.
  for (const T v : upsample_in_chunks(*list[1], std::vector<T>(8, T(0)), 0)) EXPECT_EQ(v, T(0));
}

TEST(IirStageBank, HoldsSixIndependentStagesPerOrderAndChannel) {
  IirStageBank<float> bank;
  EXPECT_EQ(bank.orders, (std::array<std::uint32_t, 4>{6, 8, 10, 12}));
  for (std::size_t p = 0; p < 4; ++p) {
    for (const auto& list : bank.lists[p]) {
      ASSERT_EQ(list.size(), 6u);
      EXPECT_EQ(list[0]->state_len(), 2 * bank.orders[p] + 4);
    }
  }
  EXPECT_EQ(IirStageBank<float>::position(10), 2u);
  EXPECT_FALSE(IirStageBank<float>::position(7).has_value());
  std::vector<float> out(2);
  // One sample through a single stage must leave the other channel's first stage and the same
  // channel's second stage at zero.
  bank.lists[0][0][0]->upsample(std::vector<float>{1.0f}, out);
  EXPECT_NE(bank.lists[0][0][0]->state_value(0), 0.0);
  EXPECT_EQ(bank.lists[0][1][0]->state_value(0), 0.0);
  EXPECT_EQ(bank.lists[0][0][1]->state_value(0), 0.0);
}

}  // namespace
}  // namespace orlenby_oversampling

/*
 * Checks the FIR stages that double and halve the rate, polyphase and folded half-band, in float
 * and double. Small impulse responses worked out by hand fix the coefficients, their scale and the
 * delay; the tests over fir_shapes() then compare twins, or check general properties, for every
 * shape. A stage keeps its memories for up and down apart, so one stage can serve both directions
 * in turn, and comparing states covers both. Where a test needs a clean start, it builds a new
 * stage or calls reset().
 */
#include "orlenby_oversampling/fir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "orlenby_oversampling/design.hpp"
#include "stream_helpers.hpp"

namespace orlenby_oversampling {
namespace {

using testing::bit_equal;
using testing::downsample_in_chunks;
using testing::noise;
using testing::state_of;
using testing::upsample_in_chunks;

// The design runs once, on first use, and the reference stays valid for the rest of the program,
// so stage factories can call this freely.
const std::vector<double>& base_kernel() {
  static const auto h = design_windowed_fir(107, 0.2325, 100.0, 0.0, std::nullopt);
  return h;
}
// The quarter-sample shift takes the centre off the tap grid, so unlike base_kernel() this kernel
// is not symmetric.
const std::vector<double>& shifted_kernel() {
  static const auto h = design_windowed_fir(107, 0.2325, 100.0, 0.25, 4.0);
  return h;
}

// Every FIR stage shape the system builds, plus short odd kernels.
template <class T>
struct FirShape {
  const char* name;
  // Builds a new stage with the wanted kernels; a test calls it once for each twin, so that twins
  // share no memory.
  std::function<std::unique_ptr<HalfBandStage<T>>(Kernels)> make;
  double dc_error = 0.0;  // a full polyphase branch need not sum to exactly half
};

template <class T>
std::vector<FirShape<T>> fir_shapes() {
  // These lists are static because the lambdas below use them without a capture and are called
  // after this function has returned.
  static const std::vector<double> four = design_kaiser_halfband(4, 100.0);
  static const std::vector<double> six = kaiser_halfband_with_beta(6, 9.51026);
  static const std::vector<double> twelve = design_kaiser_halfband(12, 135.0);
  static const std::vector<double> short_a{0.1, 0.25, 0.3, 0.25, 0.1};
  static const std::vector<double> short_b{0.2, 0.6, 0.2};
  return {
      {"polyphase 107/107", [](Kernels k) { return make_polyphase_fir_stage<T>(base_kernel(), base_kernel(), k); },
       1e-5},
      {"polyphase 107/shifted",
       [](Kernels k) { return make_polyphase_fir_stage<T>(base_kernel(), shifted_kernel(), k); }, 1e-5},
      {"polyphase 5/3", [](Kernels k) { return make_polyphase_fir_stage<T>(short_a, short_b, k); }, 0.1},
      {"half-band 4", [](Kernels k) { return make_halfband_fir_stage<T>(four, k); }},
      {"half-band 6", [](Kernels k) { return make_halfband_fir_stage<T>(six, k); }},
      {"half-band 12", [](Kernels k) { return make_halfband_fir_stage<T>(twelve, k); }},
  };
}

template <class T>
class FirStageTest : public ::testing::Test {};
using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FirStageTest, SampleTypes);

TYPED_TEST(FirStageTest, HalfBandImpulseResponsesShowTheCoefficients) {
  using T = TypeParam;
  const auto c = design_kaiser_halfband(4, 100.0);
  // The coefficients are rounded to T before the comparison. With a single nonzero input each
  // output is one product, so the expected values can be exact.
  const std::array<T, 4> ct{T(c[0]), T(c[1]), T(c[2]), T(c[3])};
  auto stage = make_halfband_fir_stage<T>(c);

  std::vector<T> impulse(8, T(0));
  impulse[0] = 1;
  const auto up = upsample_in_chunks(*stage, impulse, 0);
  // Even places step through the coefficients and back again. At odd places only the centre tap of
  // 1 answers, at index 2 * 4 - 1 = 7.
  const std::vector<T> expected_up{ct[0], 0, ct[1], 0, ct[2], 0, ct[3], 1, ct[3], 0, ct[2], 0, ct[1], 0, ct[0], 0};
  EXPECT_EQ(up, expected_up);

  std::vector<T> even(16, T(0));
  even[0] = 1;
  stage->reset();
  // The run down scales by one half, and a sample at an even place meets only the coefficients.
  const std::vector<T> expected_even{T(0.5) * ct[0], T(0.5) * ct[1], T(0.5) * ct[2], T(0.5) * ct[3],
                                     T(0.5) * ct[3], T(0.5) * ct[2], T(0.5) * ct[1], T(0.5) * ct[0]};
  EXPECT_EQ(downsample_in_chunks(*stage, even, 0), expected_even);

  std::vector<T> odd(16, T(0));
  odd[1] = 1;
  stage->reset();
  // A sample at an odd place meets only the centre tap: place 1 plus a delay of 7 is 8 at the high
  // rate, which is output 4.
  EXPECT_EQ(downsample_in_chunks(*stage, odd, 0), (std::vector<T>{0, 0, 0, 0, T(0.5), 0, 0, 0}));
}

TYPED_TEST(FirStageTest, PolyphaseImpulseResponsesSplitByParity) {
  using T = TypeParam;
  const std::vector<double> h{0.25, 0.5, 0.125};
  auto stage = make_polyphase_fir_stage<T>(h, h);
  // The run up doubles the kernel to make up for the zeros between samples, so the response is 2 *
  // {0.25, 0.5, 0.125}. These values are exact in binary.
  EXPECT_EQ(upsample_in_chunks(*stage, std::vector<T>{1, 0, 0}, 0), (std::vector<T>{0.5, 1.0, 0.25, 0, 0, 0}));
  // Only every second sum is kept, so an impulse at place 0 meets taps 0 and 2. The run up before
  // it left the memory for down alone, so no reset is needed here.
  EXPECT_EQ(downsample_in_chunks(*stage, std::vector<T>{1, 0, 0, 0}, 0), (std::vector<T>{0.25, 0.125}));
  stage->reset();
  // An impulse at place 1 meets only the middle tap, one output later.
  EXPECT_EQ(downsample_in_chunks(*stage, std::vector<T>{0, 1, 0, 0}, 0), (std::vector<T>{0, 0.5}));
}

TYPED_TEST(FirStageTest, StateLengthsAndLatencies) {
  using T = TypeParam;
  struct Case {
    std::size_t n;
    std::size_t state_len;
    std::uint32_t factor;
    double latency;
  };
  // The figures follow 5n - 2 for the memory and (4n - 2) / factor for the latency: n = 12 at
  // factor 4 gives 58 values and 46 / 4 = 11.5.
  for (const Case& c : {Case{4, 18, 2, 7.0}, Case{6, 28, 2, 11.0}, Case{12, 58, 4, 11.5}}) {
    auto stage = make_halfband_fir_stage<T>(design_kaiser_halfband(c.n, 100.0));
    EXPECT_EQ(stage->state_len(), c.state_len) << c.n;
    EXPECT_EQ(stage->latency(c.factor), c.latency) << c.n;
  }
  auto poly = make_polyphase_fir_stage<T>(base_kernel(), base_kernel());
  // The run up needs (107 - 1) / 2 = 53 past inputs and the run down 106, together 159.
  EXPECT_EQ(poly->state_len(), 159u);
  EXPECT_EQ(poly->latency(2), 53.0);
  auto uneven = make_polyphase_fir_stage<T>(base_kernel(), std::vector<double>{0.25, 0.5, 0.25});
  // Each direction is sized by its own kernel: 53 values for the 107 taps used up and 2 for the 3
  // taps used down.
  EXPECT_EQ(uneven->state_len(), 53u + 2u);
}

// Both vector widths (the widest is AVX's where the processor has it), in calls that leave every
// count of outputs for the narrower width and the scalar tail.
TYPED_TEST(FirStageTest, VectorKernelsMatchScalarKernelsBitForBit) {
  using T = TypeParam;
  const auto up_in = noise<T>(1000, 1);
  const auto down_in = noise<T>(2006, 2);
  for (const auto& shape : fir_shapes<T>()) {
    for (const Kernels width : {Kernels::Simd, Kernels::Simd128}) {
      for (const std::size_t chunk : {300, 129, 31, 13, 7}) {
        // Both twins are new for each chunk size, and each runs up and then down, so the states
        // compared at the end have the same history.
        auto simd = shape.make(width);
        auto scalar = shape.make(Kernels::Scalar);
        const auto where = ::testing::Message() << shape.name << ", " << (width == Kernels::Simd ? "widest" : "128-bit")
                                                << ", calls of " << chunk;
        EXPECT_TRUE(bit_equal(upsample_in_chunks(*simd, up_in, chunk), upsample_in_chunks(*scalar, up_in, chunk)))
            << where;
        EXPECT_TRUE(
            bit_equal(downsample_in_chunks(*simd, down_in, chunk), downsample_in_chunks(*scalar, down_in, chunk)))
            << where;
        EXPECT_EQ(state_of(*simd), state_of(*scalar)) << where;
      }
    }
  }
}

TYPED_TEST(FirStageTest, OutputDoesNotDependOnHowTheStreamIsCut) {
  using T = TypeParam;
  const auto up_in = noise<T>(700, 3);
  const auto down_in = noise<T>(1400, 4);
  for (const auto& shape : fir_shapes<T>()) {
    auto whole = shape.make(Kernels::Simd);
    // The uncut run is the reference. It uses one stage for up and then down, as each cut run
    // does, so the final memories can be compared too.
    const auto up_whole = upsample_in_chunks(*whole, up_in, 0);
    const auto down_whole = downsample_in_chunks(*whole, down_in, 0);
    // In calls of 1 nearly every term of a long kernel's sum comes from memory, while calls of 300
    // are longer than the longest kernel, which has 107 taps.
    for (const std::size_t chunk : {1u, 7u, 129u, 300u}) {
      auto cut = shape.make(Kernels::Simd);
      EXPECT_TRUE(bit_equal(upsample_in_chunks(*cut, up_in, chunk), up_whole)) << shape.name << " " << chunk;
      EXPECT_TRUE(bit_equal(downsample_in_chunks(*cut, down_in, chunk), down_whole)) << shape.name << " " << chunk;
      EXPECT_EQ(state_of(*cut), state_of(*whole)) << shape.name << " " << chunk;
    }
  }
}

TYPED_TEST(FirStageTest, ConstantInputSettlesToTheSameConstant) {
  using T = TypeParam;
  // Float sums round far more coarsely than double ones, so each type has its own bound, which the
  // shape's DC error then widens.
  const double rounding = std::is_same_v<T, float> ? 2e-6 : 1e-14;
  for (const auto& shape : fir_shapes<T>()) {
    const T tolerance = static_cast<T>(rounding + shape.dc_error);
    auto stage = shape.make(Kernels::Simd);
    const std::vector<T> ones(400, T(1));
    const auto up = upsample_in_chunks(*stage, ones, 0);
    const auto down = downsample_in_chunks(*stage, ones, 0);
    // The longest kernel spans 107 outputs here, so from 200 on no output still sees the start of
    // the stream.
    for (std::size_t i = 200; i < up.size(); ++i) ASSERT_NEAR(up[i], T(1), tolerance) << shape.name << " up " << i;
    // 400 inputs give 200 outputs, and 107 taps at the high rate span about 54 of them, so 100 is
    // well past the start.
    for (std::size_t i = 100; i < down.size(); ++i)
      ASSERT_NEAR(down[i], T(1), tolerance) << shape.name << " down " << i;
  }
}

TYPED_TEST(FirStageTest, CallsKeepTheirContract) {
  using T = TypeParam;
  for (const auto& shape : fir_shapes<T>()) {
    auto stage = shape.make(Kernels::Simd);
    const auto in = noise<T>(20, 5);
    // 20 inputs make 40 outputs, so the last five of the 45 places must keep the marker -7.
    std::vector<T> out(45, T(-7));
    stage->upsample(in, out);
    for (std::size_t i = 40; i < out.size(); ++i) EXPECT_EQ(out[i], T(-7)) << shape.name;

    const auto before = state_of(*stage);
    stage->upsample({}, out);
    stage->downsample({}, std::span<T>{});
    EXPECT_EQ(state_of(*stage), before) << shape.name << ": empty input changes nothing";

    stage->reset();
    for (const double v : state_of(*stage)) EXPECT_EQ(v, 0.0) << shape.name;
    // Zeros in must give exact zeros out, with no trace of the noise that ran before the reset.
    const std::vector<T> zeros(64, T(0));
    for (const T v : upsample_in_chunks(*stage, zeros, 0)) EXPECT_EQ(v, T(0)) << shape.name;
  }
}

TEST(FirDesigns, FoldedHalfBandMatchesTheFullPolyphaseFilterOfItsTaps) {
  for (const std::size_t n : {4u, 6u, 12u}) {
    const auto c = design_kaiser_halfband(n, 100.0);
    // Unfolds the n coefficients into 4n - 1 taps. For n = 4 that is 15 taps: 0.5 at the centre,
    // index 7, c[0] / 2 at 0 and 14, c[3] / 2 at 6 and 8, and zeros at the other odd places.
    std::vector<double> h(4 * n - 1, 0.0);  // h = g / 2
    h[2 * n - 1] = 0.5;
    for (std::size_t i = 0; i < n; ++i) h[2 * i] = h[4 * n - 2 - 2 * i] = c[i] / 2.0;
    auto folded = make_halfband_fir_stage<double>(c);
    auto full = make_polyphase_fir_stage<double>(h, h);
    const auto up_in = noise<double>(300, 11);
    const auto down_in = noise<double>(600, 12);
    const auto up_a = upsample_in_chunks(*folded, up_in, 0);
    const auto up_b = upsample_in_chunks(*full, up_in, 0);
    const auto down_a = downsample_in_chunks(*folded, down_in, 0);
    const auto down_b = downsample_in_chunks(*full, down_in, 0);
    // Folding changes the order of the arithmetic, so the two forms are compared within rounding
    // and not bit for bit.
    for (std::size_t i = 0; i < up_a.size(); ++i) ASSERT_NEAR(up_a[i], up_b[i], 1e-14) << n << " up " << i;
    for (std::size_t i = 0; i < down_a.size(); ++i) ASSERT_NEAR(down_a[i], down_b[i], 1e-14) << n << " down " << i;
  }
}

TEST(FirStateTransfer, MovesBetweenTwinsAndBackWithoutLoss) {
  auto wide = make_polyphase_fir_stage<double>(base_kernel(), shifted_kernel());
  auto narrow = make_polyphase_fir_stage<float>(base_kernel(), shifted_kernel());
  auto back = make_polyphase_fir_stage<double>(base_kernel(), shifted_kernel());
  upsample_in_chunks(*wide, noise<double>(300, 9), 0);
  downsample_in_chunks(*wide, noise<double>(600, 10), 0);
  ASSERT_EQ(wide->state_len(), narrow->state_len());
  // Values move one by one by index, so the twins need the same kernels and therefore the same
  // number and order of values.
  for (std::size_t i = 0; i < wide->state_len(); ++i) narrow->set_state_value(i, wide->state_value(i));
  for (std::size_t i = 0; i < wide->state_len(); ++i) {
    // The move to float rounds each value once; every float fits a double exactly, so the move
    // back loses nothing more.
    EXPECT_EQ(narrow->state_value(i), static_cast<double>(static_cast<float>(wide->state_value(i))));
    back->set_state_value(i, narrow->state_value(i));
    EXPECT_EQ(back->state_value(i), narrow->state_value(i));
  }
}

TYPED_TEST(FirStageTest, NonFiniteInputIsDetectedAndCleared) {
  using T = TypeParam;
  for (const auto& shape : fir_shapes<T>()) {
    auto stage = shape.make(Kernels::Simd);
    std::vector<T> in(16, T(0.5));
    // The bad sample comes last so that it is still in memory when the call ends; the shortest
    // kernels would already have dropped an early one.
    in[15] = std::numeric_limits<T>::quiet_NaN();
    upsample_in_chunks(*stage, in, 0);
    in[15] = std::numeric_limits<T>::infinity();
    downsample_in_chunks(*stage, in, 0);
    EXPECT_FALSE(stage->state_is_finite()) << shape.name;
    StageList<T> list;
    // The list takes over the stage, so from here on it is reached through list[0].
    list.push_back(std::move(stage));
    EXPECT_EQ(reset_non_finite_stages(list), 1u);
    EXPECT_TRUE(list[0]->state_is_finite()) << shape.name;
    // The second call finds nothing left to clear, so the result counts only the stages that were
    // reset.
    EXPECT_EQ(reset_non_finite_stages(list), 0u);
  }
}

TEST(FirStageDeathTest, EvenKernelStopsTheProgram) {
  const std::vector<double> even{0.5, 0.5};
  const std::vector<double> odd{1.0};
  // The even length is tried in each position in turn, so both kernels are shown to be checked and
  // not just the first.
  EXPECT_DEATH(make_polyphase_fir_stage<double>(even, odd), "assertion failed: coefficients.len\\(\\) % 2 == 1");
  EXPECT_DEATH(make_polyphase_fir_stage<float>(odd, even), "assertion failed: coefficients.len\\(\\) % 2 == 1");
}

}  // namespace
}  // namespace orlenby_oversampling

/*
 * Checks the cascade that doubles a block's rate stage by stage and brings it back down, with
 * linear-phase FIR and minimum-phase IIR stage lists. The usual path is to prepare a block, write
 * the input into the span it returns, run up, run down and read current(). Several tests run twins
 * on the same input, one through the path under test and one through a simpler path, and compare
 * their samples and stage memories. The stages carry memory from block to block, so twins need
 * separate lists and the same sequence of blocks.
 */
#include "orlenby_oversampling/cascade.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <type_traits>

#include "orlenby_oversampling/design.hpp"
#include "orlenby_oversampling/fir.hpp"
#include "orlenby_oversampling/iir.hpp"
#include "stream_helpers.hpp"
#include "test_support/realtime_counters.hpp"

namespace orlenby_oversampling {
namespace {

using testing::noise;

// The unsigned integer as wide as T, for comparing samples by their bits: unlike ==, this tells
// 0.0 from -0.0 and lets two NaNs with equal bits match.
template <class T>
using UintFor = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

// Builds a linear-phase list: one 107-tap polyphase stage, then half-band stages of 4
// coefficients. The loop starts at 1 because the first stage is already in the list, so a count of
// 0 still gives one stage.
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
  // 512 samples at up to 64 times the rate need 512 * 64 = 32768 places.
  EXPECT_EQ(cascade.capacity(), 32768u);
  EXPECT_EQ(cascade.current_len(), 0u);
  EXPECT_FALSE(cascade.current_is_b());
  auto block = cascade.prepare(32768);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](double v) { return v == 0.0; }));
  // A largest block of 0 is accepted and gives a cascade with no room.
  OversamplingCascade<float> empty(0, 64);
  EXPECT_EQ(empty.capacity(), 0u);
}

TEST(OversamplingCascade, ZeroStagesLeaveTheBlockInPlace) {
  OversamplingCascade<float> cascade(64, 64);
  StageList<float> list = fir_list<float>(2);
  const auto input = noise<float>(40);
  auto block = cascade.prepare(40);
  std::copy(input.begin(), input.end(), block.begin());
  // The count decides, not the length of the list, which holds two stages here.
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
  // The block starts in A, the pair writes B and the single stage writes A again, while 100
  // samples become 100 * 2^3 = 800.
  cascade.upsample(iir, 3);
  EXPECT_EQ(cascade.current_len(), 800u);
  EXPECT_FALSE(cascade.current_is_b()) << "a pair, then one stage";
  // The pair stays in A and the last stage writes B, so the result ends in the other buffer than
  // after the run up.
  cascade.downsample(iir, 3);
  EXPECT_EQ(cascade.current_len(), 100u);
  EXPECT_TRUE(cascade.current_is_b()) << "a pair in place, then one stage";

  cascade.prepare(100);
  // Three stages run alone are three passes, A to B to A to B, and the three passes down lead back
  // to A.
  cascade.upsample(fir, 3);
  EXPECT_EQ(cascade.current_len(), 800u);
  EXPECT_TRUE(cascade.current_is_b());
  cascade.downsample(fir, 3);
  EXPECT_EQ(cascade.current_len(), 100u);
  EXPECT_FALSE(cascade.current_is_b());

  // Three pairs up to 64x: the top rate of the largest block fits only A.
  cascade.prepare(128);
  // 128 * 2^6 = 8192 fills the capacity exactly. Three passes that simply alternate from A would
  // end in B, so this case checks that the last one ends in A instead.
  cascade.upsample(iir, 6);
  EXPECT_EQ(cascade.current_len(), 8192u);
  EXPECT_FALSE(cascade.current_is_b());
  cascade.downsample(iir, 6);
  EXPECT_EQ(cascade.current_len(), 128u);
  EXPECT_FALSE(cascade.current_is_b());

  cascade.prepare(7);
  // A run down works on whatever prepare set up, with no run up before it; 7 samples hold three
  // whole pairs.
  cascade.downsample(iir, 1);
  EXPECT_EQ(cascade.current_len(), 3u) << "the odd last sample is not used";
}

TEST(OversamplingCascade, UpAndDownThroughSixStagesIsAnOverallDelay) {
  OversamplingCascade<double> cascade(64, 64);
  auto list = fir_list<double>(6);
  std::vector<double> out;
  // Four blocks give 256 outputs, so the response can run on past the first block, carried over by
  // the stages' memories.
  for (int block = 0; block < 4; ++block) {
    auto in = cascade.prepare(64);
    std::fill(in.begin(), in.end(), 0.0);
    if (block == 0) in[0] = 1.0;
    cascade.upsample(list, 6);
    cascade.downsample(list, 6);
    out.insert(out.end(), cascade.current().begin(), cascade.current().end());
  }
  // The sum below comes to 7 * (1 - 1/32) = 6.78, so the whole delay is 59.78 samples and the
  // largest output falls on the nearest whole one, 60.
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
      // Both lists have the same order and count and differ only in their kernels, so the samples
      // can be compared one for one.
      auto simd_list = *iir_stages<T>(order, count, Kernels::Simd);
      auto scalar_list = *iir_stages<T>(order, count, Kernels::Scalar);
      // The seed changes with order and count. The eight blocks below use 239 of these 384
      // samples.
      const std::vector<T> signal = noise<T>(64 * 6, order + static_cast<std::uint32_t>(count));
      std::size_t offset = 0;
      // The stages are not reset between blocks, so a wrong memory left by one length shows up in
      // the samples of the next.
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
        // The run down takes the samples that the run up just left in current(), so each block
        // exercises both directions of the same stages.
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

// Two cascades run side by side (upsample_shared, downsample_beside) give
// every sample, up and down, and every memory the bits each gives run alone:
// first on one signal (the first run up is shared), then on two (each runs
// up beside the other), then on one again with memories that now differ.
// Each order and stage count, odd and even block lengths, both precisions;
// the linear-phase stages, which do not run beside each other, as well.
template <class T>
void expect_side_by_side_as_alone(const std::function<StageList<T>(std::size_t)>& make, std::size_t count,
                                  std::uint32_t seed) {
  // Positions 0 and 1 run together, and 2 and 3 are their twins run alone, so the checks below
  // compare index c with c + 2. Each position has its own list because the stages hold the
  // memories.
  OversamplingCascade<T> left(64, 64), right(64, 64), left_alone(64, 64), right_alone(64, 64);
  StageList<T> lists[4] = {make(count), make(count), make(count), make(count)};
  const std::vector<T> one = noise<T>(64 * 12, seed);
  const std::vector<T> other = noise<T>(64 * 12, seed + 100);
  std::size_t offset = 0;
  std::size_t block = 0;
  for (const std::size_t n : {64u, 37u, 1u, 2u, 64u, 3u, 5u, 63u, 64u, 64u, 7u, 64u}) {
    // Blocks 0 to 4 and 9 to 11 feed one signal to both cascades; blocks 5 to 8 feed two, which
    // drives the memories apart before the last three blocks.
    const bool same = block < 5 || block >= 9;
    const std::vector<T>* signals[4] = {&one, same ? &one : &other, &one, same ? &one : &other};
    OversamplingCascade<T>* cascades[4] = {&left, &right, &left_alone, &right_alone};
    for (std::size_t c = 0; c < 4; ++c) {
      const auto in = cascades[c]->prepare(n);
      std::copy_n(signals[c]->begin() + static_cast<std::ptrdiff_t>(offset), n, in.begin());
    }
    offset += n;
    ++block;
    // The call on left also runs right up, with lists[0] for left and lists[1] for right, so right
    // gets no call of its own.
    left.upsample_shared(right, lists[0], lists[1], count);
    left_alone.upsample(lists[2], count);
    right_alone.upsample(lists[3], count);
    // A failed ASSERT leaves only this lambda, so the remaining steps and blocks still run after a
    // mismatch.
    const auto expect_as_alone = [&](const char* where) {
      for (std::size_t c = 0; c < 2; ++c) {
        const auto got = cascades[c]->current();
        const auto want = cascades[c + 2]->current();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(std::bit_cast<UintFor<T>>(got[i]), std::bit_cast<UintFor<T>>(want[i]))
              << count << " " << n << " " << where << " cascade " << c << " sample " << i;
        }
      }
    };
    expect_as_alone("up");
    left.downsample_beside(right, lists[0], lists[1], count);
    left_alone.downsample(lists[2], count);
    right_alone.downsample(lists[3], count);
    expect_as_alone("down");
  }
  // Equal samples do not prove equal memories: what the last block left behind would show only in
  // a block after it.
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(testing::state_of(*lists[c][i]), testing::state_of(*lists[c + 2][i])) << c << " " << i;
    }
  }
}

template <class T>
void expect_cascades_side_by_side_as_alone() {
  for (const std::uint32_t order : {6u, 8u, 10u, 12u}) {
    for (std::size_t count = 1; count <= 6; ++count) {
      // The factory is called once for each of the four cascades, so each gets a list with
      // memories of its own.
      expect_side_by_side_as_alone<T>([order](std::size_t k) { return *iir_stages<T>(order, k); }, count,
                                      order + static_cast<std::uint32_t>(count));
    }
  }
  expect_side_by_side_as_alone<T>(fir_list<T>, 4, 1);
}

TEST(OversamplingCascade, CascadesSideBySideGiveTheBitsOfEachAlone) {
  expect_cascades_side_by_side_as_alone<float>();
  expect_cascades_side_by_side_as_alone<double>();
}

// Two top-rate signals run down aside (downsample_aside_beside) give every
// sample and every memory the bits each gives run down alone, and the two
// signals stay as they were: each order and stage count, SIMD and scalar
// kernels, odd and even block lengths, both precisions. Stages that cannot
// run down in place (linear phase), or signals of two lengths, leave
// everything as it was.
template <class T>
void expect_aside_as_alone(std::uint32_t order, std::size_t count, Kernels kernels) {
  OversamplingCascade<T> left(64, 64), right(64, 64), left_alone(64, 64), right_alone(64, 64);
  StageList<T> lists[4] = {*iir_stages<T>(order, count, kernels), *iir_stages<T>(order, count, kernels),
                           *iir_stages<T>(order, count, kernels), *iir_stages<T>(order, count, kernels)};
  // Each block is read from sample n on: the longest ends at 64 + 64 * 64.
  const std::vector<T> one = noise<T>(64 * 64 + 64, order + static_cast<std::uint32_t>(count));
  const std::vector<T> other = noise<T>(64 * 64 + 64, order + static_cast<std::uint32_t>(count) + 100);
  for (const std::size_t n : {64u, 37u, 1u, 2u, 3u, 63u, 64u}) {
    // The block is written at the top rate directly, with no run up: n << count samples, at most
    // 64 * 2^6 = 4096, which is the full capacity.
    const std::size_t top = n << count;
    OversamplingCascade<T>* cascades[4] = {&left, &right, &left_alone, &right_alone};
    for (std::size_t c = 0; c < 4; ++c) {
      // Even positions read one signal and odd positions the other, so each cascade gets the same
      // samples as its twin at c + 2.
      const std::vector<T>& signal = c % 2 == 0 ? one : other;
      const auto in = cascades[c]->prepare(top);
      std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(n), top, in.begin());
    }
    // An empty result means that nothing ran; otherwise it holds the two low-rate signals, left's
    // first.
    const auto aside = left.downsample_aside_beside(right, lists[0], lists[1], count);
    ASSERT_TRUE(aside) << order << " " << count << " " << n;
    // The twins run down the usual way, which replaces their top-rate block, so only left and
    // right can be checked for kept signals.
    left_alone.downsample(lists[2], count);
    right_alone.downsample(lists[3], count);
    for (std::size_t c = 0; c < 2; ++c) {
      const std::span<const T> got = (*aside)[c];
      const auto want = cascades[c + 2]->current();
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(std::bit_cast<UintFor<T>>(got[i]), std::bit_cast<UintFor<T>>(want[i]))
            << order << " " << count << " " << n << " cascade " << c << " sample " << i;
      }
      // The top-rate signal must still be the current block, at its full length and with its
      // values unchanged.
      const std::vector<T>& signal = c == 0 ? one : other;
      const auto kept = cascades[c]->current();
      ASSERT_EQ(kept.size(), top);
      EXPECT_TRUE(std::equal(kept.begin(), kept.end(), signal.begin() + static_cast<std::ptrdiff_t>(n)))
          << order << " " << count << " " << n << " cascade " << c;
    }
  }
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(testing::state_of(*lists[c][i]), testing::state_of(*lists[c + 2][i])) << c << " " << i;
    }
  }
  // Two lengths: nothing runs.
  left.prepare(64);
  // 64 and 32 samples differ, so the call must refuse before a stage runs; the first stage's
  // memory serves as the witness.
  right.prepare(32);
  const auto before = testing::state_of(*lists[0][0]);
  EXPECT_FALSE(left.downsample_aside_beside(right, lists[0], lists[1], count));
  EXPECT_EQ(testing::state_of(*lists[0][0]), before);
}

TEST(OversamplingCascade, SignalsRunDownAsideGiveTheBitsOfEachAlone) {
  for (const Kernels kernels : {Kernels::Simd, Kernels::Scalar}) {
    for (const std::uint32_t order : {6u, 8u, 10u, 12u}) {
      for (std::size_t count = 1; count <= 6; ++count) {
        expect_aside_as_alone<float>(order, count, kernels);
        expect_aside_as_alone<double>(order, count, kernels);
      }
    }
  }
  OversamplingCascade<float> left(64, 64), right(64, 64);
  StageList<float> fir[2] = {fir_list<float>(4), fir_list<float>(4)};
  const std::vector<float> signal = noise<float>(1024, 7);
  for (OversamplingCascade<float>* cascade : {&left, &right}) {
    const auto in = cascade->prepare(1024);
    std::copy(signal.begin(), signal.end(), in.begin());
  }
  // Stage 3 of 4 works at the top rate and would run first on the way down, so its memory shows
  // whether anything ran before the refusal.
  const auto before = testing::state_of(*fir[0][3]);
  EXPECT_FALSE(left.downsample_aside_beside(right, fir[0], fir[1], 4));
  EXPECT_EQ(testing::state_of(*fir[0][3]), before);
  EXPECT_TRUE(std::equal(signal.begin(), signal.end(), left.current().begin()));
}

TEST(OversamplingCascade, SteadyStateProcessingAllocatesNothing) {
  OversamplingCascade<float> cascade(256, 64), beside(256, 64);
  auto fir = fir_list<float>(6);
  auto iir = *iir_stages<float>(12, 6);
  auto other_iir = *iir_stages<float>(12, 6);
  const auto input = noise<float>(256);
  // Takes both kinds of list through every stage count from 0 to 6, alone first and then the IIR
  // lists side by side.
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
    for (std::size_t count = 0; count <= 6; ++count) {
      for (auto* c : {&cascade, &beside}) std::ranges::copy(input, c->prepare(input.size()).begin());
      // The order matters: the run aside leaves both top-rate signals in place for the run beside,
      // which then replaces them with low-rate ones.
      cascade.upsample_shared(beside, iir, other_iir, count);
      // A refusal would do no work and make a count of zero meaningless, so it ends the program.
      if (!cascade.downsample_aside_beside(beside, iir, other_iir, count)) std::abort();
      cascade.downsample_beside(beside, iir, other_iir, count);
    }
  };
  // The first run is not counted, so anything set up on first use is not charged to the steady
  // state.
  run();
  {
    // A zero means something only if the counter works, so one make_unique must first read as one
    // allocation. The scope ends this probe before the real count starts.
    test_support::RealtimeCounters probe(test_support::CountOn::AllThreads);
    auto boxed = std::make_unique<int>(1);
    ASSERT_EQ(probe.allocations(), 1u) << "the counter sees allocations";
  }
  test_support::RealtimeCounters counter(test_support::CountOn::AllThreads);
  run();
  EXPECT_EQ(counter.allocations(), 0u);
}

TEST(OversamplingCascadeDeathTest, RejectsBadShapes) {
  // 48 and 0 are not powers of two, and 2^60 * 64 = 2^66 does not fit in a 64-bit size.
  EXPECT_DEATH(OversamplingCascade<float>(512, 48), "assertion failed: max_factor.is_power_of_two\\(\\)");
  EXPECT_DEATH(OversamplingCascade<double>(512, 0), "assertion failed: max_factor.is_power_of_two\\(\\)");
  EXPECT_DEATH(OversamplingCascade<double>(std::size_t{1} << 60, 64), "oversampling capacity overflow");
  // The capacity is 4 * 2 = 8, so a block of 9 is one sample too long.
  EXPECT_DEATH(
      {
        OversamplingCascade<double> cascade(4, 2);
        cascade.prepare(9);
      },
      "beyond capacity");
  // Three stages need 4 * 8 = 32 places, well within the capacity of 256; it is the list of only
  // two stages that stops the call.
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

/*
 * Checks the half-band oversampling stages, the bank that holds them per channel and
 * configuration, and the delay that pads their latency to whole samples. Expected values are
 * written out for latencies, pads and kernels; the stage tests push seeded noise up and down
 * through a cascade and look at the output or at the stages' memories. Filter memory lives in the
 * stages, not in the cascade, so one cascade can serve many lists, and repeated runs of a list
 * continue one stream until the bank is reset. The bank tests also cover stages shared between
 * lists, recovery from NaN, and copying memories between float and double banks.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "orlenby_oversampling/cascade.hpp"
#include "vantrel_dsp/oversampling/alignment.hpp"
#include "vantrel_dsp/oversampling/stage_bank.hpp"

namespace vantrel_pro_core_device {
namespace {

using orlenby_oversampling::HalfBandStage;
using orlenby_oversampling::OversamplingCascade;

// The same seed gives the same draws for either sample type, narrowed for float, so a failing run
// can be repeated. Callers use different seeds where two blocks must not look alike.
template <class T>
std::vector<T> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-0.9, 0.9);
  std::vector<T> out(n);
  for (T& v : out) v = static_cast<T>(dist(rng));
  return out;
}

// Runs one block up and down through `count` stages of `list`; returns the base-rate output.
template <class T>
std::vector<T> round_trip(OversamplingCascade<T>& cascade, StageList<T>& list, std::size_t count,
                          const std::vector<T>& block) {
  // prepare sizes the cascade for this block and returns the view to fill, so it has to come
  // before upsample. The result is copied out because the next call reuses the cascade. The list's
  // memories are left as the block ended, and a second call with the same list carries on from
  // there.
  auto in = cascade.prepare(block.size());
  std::copy(block.begin(), block.end(), in.begin());
  cascade.upsample(list, count);
  cascade.downsample(list, count);
  return {cascade.current().begin(), cascade.current().end()};
}

TEST(CascadeLatency, LinearPhaseSumsTheFirStages) {
  // Each value is a sum of binary fractions, so exact comparison is sound. The step from five to
  // six stages is 10.21875 samples, far more than the 0.4375 before it, because the six-stage list
  // uses longer filters at its second and third positions.
  const double expected[] = {0.0, 53.0, 58.5, 60.25, 61.125, 61.5625, 71.78125};
  for (std::size_t s = 0; s <= 6; ++s) {
    EXPECT_EQ(cascade_latency(false, 0, s), expected[s]) << s;
    EXPECT_EQ(cascade_latency(false, 12, s), expected[s]) << "order is ignored";
  }
}

TEST(CascadeLatency, MinimumPhaseFollowsThePhaseDelayOfEachOrder) {
  const std::uint32_t orders[] = {6, 8, 10, 12};
  // Rows follow orders, columns are one to six stages. Each added stage runs at twice the rate of
  // the one before and so adds about half as much delay: for order 12 the steps are 2.474, 1.234
  // and 0.617.
  const double table[4][6] = {
      {2.000001, 2.987751, 3.480122, 3.726121, 3.849097, 3.910582},
      {3.000000, 4.483151, 5.222659, 5.592155, 5.776871, 5.869225},
      {4.000001, 5.978618, 6.965300, 7.458314, 7.704780, 7.828008},
      {4.999999, 7.474113, 8.707991, 9.324534, 9.632756, 9.786861},
  };
  for (std::size_t o = 0; o < 4; ++o) {
    EXPECT_EQ(cascade_latency(true, orders[o], 0), 0.0);
    for (std::size_t s = 1; s <= 6; ++s) {
      const auto latency = cascade_latency(true, orders[o], s);
      ASSERT_TRUE(latency.has_value());
      // Six printed decimals: half a unit plus a little for libm.
      EXPECT_NEAR(*latency, table[o][s - 1], 6e-7) << "order " << orders[o] << " stages " << s;
    }
  }
  EXPECT_EQ(std::lround(*cascade_latency(true, 12, 1)), 5);
  // An order outside the supported set gives no value, and it is checked even when the stage count
  // is zero, where a supported order gives 0.0.
  EXPECT_FALSE(cascade_latency(true, 7, 2).has_value());
  EXPECT_FALSE(cascade_latency(true, 0, 0).has_value());
  EXPECT_FALSE(cascade_latency(false, 0, 32).has_value()) << "factor 2^32 does not exist";
}

TEST(AlignmentPads, MakeEachLinearPhaseCascadeAWholeNumberOfSamples) {
  const AlignmentPads pads = alignment_pad_table();
  // Each pad counts samples at the highest rate of its cascade, so it is divided by 2^s to get
  // base-rate samples. With three stages, 60.25 + 6/8 = 61; with six, 71.78125 + 14/64 = 72. The
  // extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(pads, (AlignmentPads{0, 2, 6, 14, 14, 14}));
  const double targets[] = {53, 59, 61, 62, 62, 72};
  for (std::size_t s = 1; s <= 6; ++s) {
    const double latency = *cascade_latency(false, 0, s);
    // The small subtraction keeps a latency that is already whole, such as 53, from being rounded
    // up to the next sample if it came out slightly high.
    EXPECT_EQ(std::ceil(latency - 0.0001), targets[s - 1]);
    EXPECT_NEAR(latency + static_cast<double>(pads[s - 1]) / std::ldexp(1.0, static_cast<int>(s)), targets[s - 1],
                1.0 / 128.0)
        << s;
  }
}

TEST(FirDesignTable, HoldsThePlainAndSixCompensatedKernels) {
  const FirDesignTable& table = fir_design_table();
  ASSERT_EQ(table.base.size(), 107u);
  EXPECT_NEAR(table.base[53], 0.4649997, 5e-8);
  EXPECT_NEAR(table.compensated[0][52], 0.4646046, 5e-8);
  for (const auto& kernel : table.compensated) {
    ASSERT_EQ(kernel.size(), 107u);
    double sum = 0.0;
    for (const double tap : kernel) sum += tap;
    // Taps that sum to one give unity gain at DC, so the compensation leaves the level of a
    // constant signal alone.
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
  // That every tap is the double the design computes is the test
  // fir_design_table_current's (a Linux tree's: the design's cosines are the
  // C library's). Every build holds the same bits, whatever system it is for:
  // their FNV-1a hash, tap after tap, kernel after kernel.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const auto add = [&](const std::vector<double>& kernel) {
    for (const double tap : kernel) {
      // Bytes enter the hash in memory order, so the expected constant also depends on the byte
      // order of the machine. A change to the last bit of a single tap, or to the order of the
      // kernels, fails the test.
      for (const unsigned char b : std::bit_cast<std::array<unsigned char, sizeof tap>>(tap)) {
        hash = (hash ^ b) * 0x100000001b3ull;
      }
    }
  };
  add(table.base);
  for (const auto& kernel : table.compensated) add(kernel);
  EXPECT_EQ(hash, 0x74bb9be32523fc70ull) << std::hex << hash;
  // Each thread writes its own element and the join comes before the reads, so there is no data
  // race. Equal addresses show that both threads got the same table, not one copy each.
  const FirDesignTable* seen[2] = {};
  std::thread other([&] { seen[0] = &fir_design_table(); });
  seen[1] = &fir_design_table();
  other.join();
  EXPECT_EQ(seen[0], seen[1]);
}

// The even taps of stage 0's decimation kernel show which kernel it was built from.
std::vector<double> decimation_even_taps(HalfBandStage<double>& stage) {
  // With a single one at index 0, output k of a decimation by two is tap 2k. The 108 inputs give
  // 54 outputs, enough for taps 0 to 106. The reset comes first because older memory would add to
  // the response.
  std::vector<double> impulse(107 + 1, 0.0);
  impulse[0] = 1.0;
  std::vector<double> out(impulse.size() / 2);
  stage.reset();
  stage.downsample(impulse, out);
  return out;
}

std::vector<double> even_taps(const std::vector<double>& h) {
  std::vector<double> out;
  for (std::size_t i = 0; i < h.size(); i += 2) out.push_back(h[i]);
  out.resize(54, 0.0);
  return out;
}

TEST(LinearPhaseStages, PickTheFirstKernelAndThePresetsByStageCount) {
  const FirDesignTable& table = fir_design_table();
  struct Case {
    std::size_t count;
    bool plain;
    const std::vector<double>* down;
    std::vector<std::size_t> state_lens;
  };
  // A count of 0 is built as 1. The compensated kernel is number count - 1, held at the last one
  // above six, so 9 uses number 5. The longer second and third stages (58 values) belong to
  // exactly six stages: the list of nine goes back to 28 and 18.
  const std::vector<Case> cases{
      {0, false, &table.compensated[0], {159}},
      {1, true, &table.base, {159}},
      {1, false, &table.compensated[0], {159}},
      {2, false, &table.compensated[1], {159, 28}},
      {3, false, &table.compensated[2], {159, 28, 18}},
      {4, false, &table.compensated[3], {159, 28, 18, 18}},
      {5, false, &table.compensated[4], {159, 28, 18, 18, 18}},
      {6, false, &table.compensated[5], {159, 58, 58, 18, 18, 18}},
      {6, true, &table.base, {159, 58, 58, 18, 18, 18}},
      {9, false, &table.compensated[5], {159, 28, 18, 18, 18, 18, 18, 18, 18}},
  };
  for (const Case& c : cases) {
    auto list = linear_phase_stages<double>(c.count, c.plain);
    ASSERT_EQ(list.size(), c.state_lens.size()) << c.count;
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->state_len(), c.state_lens[i]) << c.count;
    EXPECT_EQ(decimation_even_taps(*list[0]), even_taps(*c.down)) << c.count << " plain " << c.plain;
  }
}

TEST(OversamplingStageBank, HoldsIndependentListsForEveryConfiguration) {
  OversamplingStageBank<float> bank;
  for (std::size_t s = 1; s <= 6; ++s) {
    for (std::size_t l = 0; l < 4; ++l) EXPECT_EQ(bank.linear_phase[s - 1][l].size(), s);
  }
  // Linear-phase lists are indexed by stage count less one, then by channel, plus 2 for the
  // compensated kernels. Compensated, channel 1 and count 0 therefore gives [0][3], as a count of
  // 0 selects the one-stage list. Minimum-phase lists are indexed by order and channel only: order
  // 10 is the third of 6, 8, 10, 12, hence [2][1].
  EXPECT_EQ(&bank.select(false, 0, true, 1, 3), &bank.linear_phase[2][1]);
  EXPECT_EQ(&bank.select(false, 0, false, 0, 3), &bank.linear_phase[2][2]);
  EXPECT_EQ(&bank.select(false, 0, false, 1, 0), &bank.linear_phase[0][3]);
  EXPECT_EQ(&bank.select(true, 10, false, 1, 4), &bank.iir.lists[2][1]);

  OversamplingCascade<float> cascade(64, 64);
  round_trip(cascade, bank.select(false, 0, true, 0, 2), 2, noise<float>(64, 1));
  // Only the list that ran may have changed. Its neighbours, the other channel and the compensated
  // variant of the same channel, must still hold zeros.
  EXPECT_NE(bank.linear_phase[1][0][0]->state_value(0), 0.0);
  EXPECT_EQ(bank.linear_phase[1][1][0]->state_value(0), 0.0);
  EXPECT_EQ(bank.linear_phase[1][2][0]->state_value(0), 0.0);
  bank.reset_all();
  EXPECT_EQ(bank.linear_phase[1][0][0]->state_value(0), 0.0);
}

// The lists of one channel and variant hold one stage per kernel and position;
// channels and variants hold their own. A switch clears the channel, so a list
// that follows another runs as a list of its own would.
TEST(OversamplingStageBank, ListsOfAChannelShareTheStagesTheyHaveInCommon) {
  OversamplingStageBank<double> bank;
  const auto& lp = bank.linear_phase;
  for (std::size_t variant = 0; variant < 4; ++variant) {
    const bool plain = variant < 2;
    for (std::size_t s = 1; s < 6; ++s) {
      // Plain lists all start with the same kernel and share that stage. A compensated first
      // kernel depends on the stage count, so those lists each own theirs.
      EXPECT_EQ(lp[s][variant][0] == lp[0][variant][0], plain) << "first stage, " << s + 1 << " stages";
      for (std::size_t i = 1; i < s; ++i) {
        // Stage i of a longer list is compared with the last stage of the list of i + 1 stages.
        // The six-stage list (s == 5) differs at positions 1 and 2, where its filters are longer,
        // and shares again from position 3.
        EXPECT_EQ(lp[s][variant][i] == lp[i][variant][i], s < 5 || i >= 3) << s + 1 << " stages, stage " << i;
      }
    }
    EXPECT_NE(lp[5][variant][4], lp[5][variant][5]) << "one kernel twice in a list: two stages";
    // Flipping bit 0 of the variant gives the other channel, flipping bit 1 the other first
    // kernel. Neither may share a stage, or two signals would mix in one memory.
    const std::size_t twin = variant ^ 1, other = variant ^ 2;
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_NE(lp[5][variant][i], lp[5][twin][i]);
      EXPECT_NE(lp[5][variant][i], lp[5][other][i]);
    }
  }

  OversamplingCascade<double> cascade(64, 64);
  round_trip(cascade, bank.select(false, 0, false, 0, 3), 3, noise<double>(64, 5));
  // The three- and five-stage lists share their second and third stages, so without this reset the
  // five-stage run would start from the earlier signal's memory and differ from the fresh list
  // below.
  bank.reset_all();
  const auto next = noise<double>(64, 6);
  const auto shared = round_trip(cascade, bank.select(false, 0, false, 0, 5), 5, next);
  auto own = linear_phase_stages<double>(5, false);
  EXPECT_EQ(shared, round_trip(cascade, own, 5, next));
}

TEST(OversamplingStageBank, NonFiniteMemoriesAreFoundAndCleared) {
  OversamplingStageBank<double> bank;
  OversamplingCascade<double> cascade(32, 64);
  auto block = noise<double>(32, 2);
  block[5] = std::numeric_limits<double>::quiet_NaN();
  const auto out = round_trip(cascade, bank.select(true, 8, false, 0, 3), 3, block);
  // The NaN enters at sample 5 and is still there at the end of the block, since a recursive
  // filter feeds its own output back and cannot flush it out.
  EXPECT_TRUE(std::isnan(out.back()));
  // The result counts the stages that were cleared: the three that ran. The second call finds
  // nothing left to clear.
  EXPECT_EQ(bank.reset_non_finite(), 3u);
  EXPECT_EQ(bank.reset_non_finite(), 0u);
  for (const double v : round_trip(cascade, bank.select(true, 8, false, 0, 3), 3, std::vector<double>(32, 0.0))) {
    EXPECT_EQ(v, 0.0);
  }
}

template <class D, class S>
void expect_same_state(const OversamplingStageBank<D>& a, const OversamplingStageBank<S>& b) {
  auto compare = [](const StageList<D>& x, const StageList<S>& y) {
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(x[i]->state_len(), y[i]->state_len());
      for (std::size_t j = 0; j < x[i]->state_len(); ++j) {
        // The source value is rounded to the destination's type before comparing. Going from
        // double to float this allows for the lost precision; going from float to double it
        // changes nothing, so the match must be exact.
        ASSERT_EQ(x[i]->state_value(j), static_cast<double>(static_cast<D>(y[i]->state_value(j))));
      }
    }
  };
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::size_t ch = 0; ch < 2; ++ch) compare(a.iir.lists[p][ch], b.iir.lists[p][ch]);
  }
  for (std::size_t e = 0; e < 6; ++e) {
    for (std::size_t l = 0; l < 4; ++l) compare(a.linear_phase[e][l], b.linear_phase[e][l]);
  }
}

TEST(TransferStageStates, CarriesEveryMemoryToTheTwinBank) {
  OversamplingStageBank<double> wide;
  OversamplingStageBank<float> narrow;
  OversamplingStageBank<double> back;
  OversamplingCascade<double> cascade(48, 64);
  unsigned seed = 10;
  // Every list runs with its own seed, so memories copied to the wrong order, channel or variant
  // would show up as a mismatch.
  for (auto& pair : wide.iir.lists) {
    for (auto& list : pair) round_trip(cascade, list, 6, noise<double>(48, seed++));
  }
  for (std::size_t e = 0; e < 6; ++e) {
    for (auto& list : wide.linear_phase[e]) round_trip(cascade, list, e + 1, noise<double>(48, seed++));
  }
  transfer_stage_states(narrow, wide);
  expect_same_state(narrow, wide);
  transfer_stage_states(back, narrow);
  // The bank that went through float is compared with the float bank, not with the first one,
  // whose extra digits were lost on the way.
  expect_same_state(back, narrow);
}

TEST(TransferStageStates, TwinContinuesTheStreamWithinSinglePrecision) {
  for (const bool minimum_phase : {false, true}) {
    OversamplingStageBank<double> wide;
    OversamplingStageBank<float> narrow;
    OversamplingCascade<double> cascade_d(64, 64);
    OversamplingCascade<float> cascade_f(64, 64);
    auto& list_d = wide.select(minimum_phase, 12, false, 0, 4);
    auto& list_f = narrow.select(minimum_phase, 12, false, 0, 4);
    // Four blocks fill the memories before the transfer. Both banks then process the same fifth
    // block, so a memory that was missed or misplaced would show as an error far above the
    // tolerance.
    for (unsigned b = 0; b < 4; ++b) round_trip(cascade_d, list_d, 4, noise<double>(64, b));
    transfer_stage_states(narrow, wide);
    const auto next = noise<double>(64, 99);
    const auto expected = round_trip(cascade_d, list_d, 4, next);
    const auto got = round_trip(cascade_f, list_f, 4, std::vector<float>(next.begin(), next.end()));
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], expected[i], 2e-6) << "minimum phase " << minimum_phase << " sample " << i;
    }
  }
}

template <class T>
class AlignmentDelayTest : public ::testing::Test {};
using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(AlignmentDelayTest, SampleTypes);

TYPED_TEST(AlignmentDelayTest, DelaysByThePadAcrossShortAndLongBlocks) {
  using T = TypeParam;
  AlignmentHistory<T> history{};
  const AlignmentPads pads = alignment_pad_table();
  std::vector<T> first{1, 2, 3, 4, 5, 6, 7, 8};
  apply_alignment_delay<T>(history, pads, 3, first);
  // Three stages use a pad of 6. The block of 8 is longer than the pad: six zeros from the empty
  // history come out first, then 1 and 2, and the last six inputs are kept, oldest first.
  EXPECT_EQ(first, (std::vector<T>{0, 0, 0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(std::vector<T>(history.begin(), history.begin() + 6), (std::vector<T>{3, 4, 5, 6, 7, 8}));
  std::vector<T> second{9, 10, 11, 12};
  apply_alignment_delay<T>(history, pads, 3, second);
  // This block is shorter than the pad, so its output comes wholly from the history. The two
  // values left there, 7 and 8, move to the front and the four new ones follow.
  EXPECT_EQ(second, (std::vector<T>{3, 4, 5, 6}));
  EXPECT_EQ(std::vector<T>(history.begin(), history.begin() + 6), (std::vector<T>{7, 8, 9, 10, 11, 12}));
}

TYPED_TEST(AlignmentDelayTest, IsAPlainDelayLineForAnyBlockLengths) {
  using T = TypeParam;
  const AlignmentPads pads = alignment_pad_table();
  for (std::size_t count = 1; count <= 6; ++count) {
    AlignmentHistory<T> history{};
    std::vector<T> stream(500);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<T>(i + 1);
    std::vector<T> out;
    std::size_t at = 0;
    // The lengths include zero, values below and above the pads, and 14, which equals the largest
    // pad. They add up to 309, within the stream of 500.
    for (std::size_t len : {1u, 13u, 0u, 2u, 64u, 5u, 200u, 7u, 14u, 3u}) {
      std::vector<T> block(stream.begin() + at, stream.begin() + at + len);
      apply_alignment_delay<T>(history, pads, count, block);
      out.insert(out.end(), block.begin(), block.end());
      at += len;
    }
    const std::size_t d = pads[count - 1];
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The stream starts at 1, so a zero in the output can only come from the initial history.
      // With one stage the pad is 0 and the output equals the input.
      ASSERT_EQ(out[i], i < d ? T(0) : stream[i - d]) << "count " << count << " sample " << i;
    }
  }
}

TEST(AlignmentDelayDeathTest, StageCountOutOfRangeStops) {
  AlignmentHistory<float> history{};
  std::vector<float> block(4);
  const AlignmentPads pads = alignment_pad_table();
  // Valid counts are 1 to 6, since the pad is looked up at count - 1. Each death check runs in a
  // child process, so the history here stays untouched.
  EXPECT_DEATH(apply_alignment_delay<float>(history, pads, 0, block), "out of range");
  EXPECT_DEATH(apply_alignment_delay<float>(history, pads, 7, block), "out of range");
  EXPECT_DEATH(apply_alignment_delay<float>(history, AlignmentPads{65, 0, 0, 0, 0, 0}, 1, block),
               "longer than its history");
}

}  // namespace
}  // namespace vantrel_pro_core_device

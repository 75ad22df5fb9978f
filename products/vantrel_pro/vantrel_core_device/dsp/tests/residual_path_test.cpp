/*
 * Checks which filter stages a residual path runs when it brings a delta down to the base rate,
 * and that their memories survive a change of precision. The delta is written into the span a
 * cascade prepares, process turns it into the output, and the stage sets are then read for nonzero
 * state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "vantrel_dsp/engine/residual_path.hpp"

namespace vantrel_pro_core_device {
namespace {

template <class T>
bool list_is_silent(const StageList<T>& list) {
  for (const auto& stage : list) {
    for (std::size_t j = 0; j < stage->state_len(); ++j) {
      if (stage->state_value(j) != 0.0) return false;
    }
  }
  return true;
}

TEST(ResidualPath, DecimatesWithTheChosenVariantOnly) {
  ResidualPath<double> path(64);
  // Stage count 0: the delta passes as the kernel left it.
  auto top = path.cascade(1).prepare(8);
  std::iota(top.begin(), top.end(), 1.0);
  std::vector<double> out(8);
  path.process(1, 0, true, out);
  EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));

  for (bool plain : {true, false}) {
    ResidualPath<double> fresh(64);
    auto delta = fresh.cascade(0).prepare(64 * 4);
    for (std::size_t i = 0; i < delta.size(); ++i) delta[i] = std::sin(0.01 * i);
    std::vector<double> down(64);
    // 256 samples come down to 64 here, so two stages halve the rate twice. Afterwards the chosen
    // set must hold state and the two others looked at must not.
    fresh.process(0, 2, plain, down);
    EXPECT_EQ(list_is_silent(fresh.stage_sets[1][plain ? 0 : 2]), false);
    EXPECT_TRUE(list_is_silent(fresh.stage_sets[1][plain ? 2 : 0]));
    EXPECT_TRUE(list_is_silent(fresh.stage_sets[1][plain ? 1 : 3]));

    // The running memories move to the other precision.
    ResidualPath<float> twin(64);
    transfer_residual_states(twin, fresh);
    const auto& from = fresh.stage_sets[1][plain ? 0 : 2];
    const auto& to = twin.stage_sets[1][plain ? 0 : 2];
    for (std::size_t s = 0; s < from.size(); ++s) {
      for (std::size_t j = 0; j < from[s]->state_len(); ++j) {
        // The double state is narrowed and widened again before comparing, because the twin keeps
        // float precision.
        EXPECT_EQ(to[s]->state_value(j), static_cast<double>(static_cast<float>(from[s]->state_value(j))));
      }
    }
  }
}

}  // namespace
}  // namespace vantrel_pro_core_device

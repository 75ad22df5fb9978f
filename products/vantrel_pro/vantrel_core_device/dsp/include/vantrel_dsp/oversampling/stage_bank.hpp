// Which half-band stages make up every cascade, built in advance, and the latency of a cascade.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "orlenby_oversampling/cascade.hpp"
#include "orlenby_oversampling/iir_bank.hpp"

namespace vantrel_pro_core_device {

using orlenby_oversampling::Kernels;
using orlenby_oversampling::StageList;

inline constexpr std::size_t kMaxOversamplingStages = 6;

// The long kernels of the first linear-phase stage (107 taps, f64).
struct FirDesignTable {
  std::vector<double> base;                        // plain low-pass, symmetric about tap 53
  std::array<std::vector<double>, 6> compensated;  // entry s - 1: droop 2^s, shift 2^-s
};

// The kernels designed from their specification (windowed, integrated): some
// milliseconds of work.
FirDesignTable design_fir_table();

// The same kernels as the design computes them on Linux, checked in as exact
// literals (src/oversampling/fir_design_table.cpp, written by
// tools/fir_design_table.cpp) so that every build holds the same doubles; made
// on first use by any thread; later callers wait for the first.
const FirDesignTable& fir_design_table();

// The fixed half-band stage at position `index` (>= 1) of a `count`-stage linear-phase cascade.
template <class T>
std::unique_ptr<orlenby_oversampling::HalfBandStage<T>> fir_coefficient_preset(std::size_t count, std::size_t index,
                                                                               Kernels kernels = Kernels::Simd);

// A complete linear-phase list for `count` stages (count 0 gives stage 0 alone). Stage 0 always
// interpolates with the plain kernel; it decimates with the plain one when `plain`, else with
// the kernel that undoes first-order ADAA's half-sample delay and droop at the top rate.
template <class T>
StageList<T> linear_phase_stages(std::size_t count, bool plain, Kernels kernels = Kernels::Simd);

// The linear-phase lists of one channel and variant for 1 to 6 stages (entry s - 1: s stages).
// A stage with the same kernel at the same position is one object in every list that has it:
// the plain first stage, and every later one but the first two of the 6-stage list. Only one
// list of a channel runs at a time and a switch between them clears the channel's memories,
// so the shared stages hold what the running list alone would.
template <class T>
std::array<StageList<T>, kMaxOversamplingStages> linear_phase_lists(bool plain, Kernels kernels = Kernels::Simd);

// Every stage list an oversampling engine may select, for one sample precision.
template <class T>
struct OversamplingStageBank {
  explicit OversamplingStageBank(Kernels kernels = Kernels::Simd);

  // The list for a configuration; run its first `count` stages. `order` matters only for
  // minimum phase and must be 6, 8, 10 or 12 there.
  StageList<T>& select(bool minimum_phase, std::uint32_t order, bool plain, std::size_t channel, std::size_t count);

  void reset_all();
  // Resets every stage whose memory turned non-finite; returns how many were reset.
  std::size_t reset_non_finite();

  orlenby_oversampling::IirStageBank<T> iir;
  // linear_phase[s - 1]: plain ch 0, plain ch 1, compensated ch 0, compensated ch 1; the lists
  // of one channel and variant share stages (linear_phase_lists).
  std::array<std::array<StageList<T>, 4>, kMaxOversamplingStages> linear_phase;
};

extern template struct OversamplingStageBank<float>;
extern template struct OversamplingStageBank<double>;

// Latency of an up-and-down cascade of `count` stages, in base-rate samples; no value for an
// unsupported IIR order. Builds throwaway stages: for control paths only.
std::optional<double> cascade_latency(bool is_iir, std::uint32_t order, std::size_t count);

// Copies the filter memories of each stage of `source` into the stage at the same place in `destination`.
template <class D, class S>
void transfer_list_states(StageList<D>& destination, const StageList<S>& source) {
  const std::size_t stages = std::min(destination.size(), source.size());
  for (std::size_t i = 0; i < stages; ++i) {
    auto& to = *destination[i];
    const auto& from = *source[i];
    const std::size_t len = std::min(to.state_len(), from.state_len());
    for (std::size_t j = 0; j < len; ++j) to.set_state_value(j, from.state_value(j));
  }
}

// Copies every running filter memory of `source` into the twin stages of `destination`.
template <class D, class S>
void transfer_stage_states(OversamplingStageBank<D>& destination, const OversamplingStageBank<S>& source);

extern template void transfer_stage_states(OversamplingStageBank<float>&, const OversamplingStageBank<double>&);
extern template void transfer_stage_states(OversamplingStageBank<double>&, const OversamplingStageBank<float>&);
extern template void transfer_stage_states(OversamplingStageBank<float>&, const OversamplingStageBank<float>&);
extern template void transfer_stage_states(OversamplingStageBank<double>&, const OversamplingStageBank<double>&);

}  // namespace vantrel_pro_core_device

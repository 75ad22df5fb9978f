// Carries the shaping engine's top-rate delta down to the base rate through
// linear-phase decimation filters of its own.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "orlenby_oversampling/cascade.hpp"
#include "vantrel_dsp/engine/engine_scratch.hpp"
#include "vantrel_dsp/oversampling/stage_bank.hpp"

namespace vantrel_pro_core_device {

template <class T>
class ResidualPath {
 public:
  explicit ResidualPath(std::size_t max_block, Kernels kernels = Kernels::Simd);
  // Brings the delta down in the residual cascade of `scratch`.
  ResidualPath(std::shared_ptr<EngineScratch<T>> scratch, Kernels kernels = Kernels::Simd);

  // This channel's cascade (one for both: a channel is brought down before the
  // next one is written); the clip kernel writes the delta into it after `prepare`.
  orlenby_oversampling::OversamplingCascade<T>& cascade(std::size_t channel);

  // Brings the channel's cascade down through `stages` stages of the plain or
  // compensated list and copies the result into `output`.
  void process(std::size_t channel, std::size_t stages, bool plain, std::span<T> output);

  void reset_all();
  void reset_channel(std::size_t channel);
  // Resets the stages whose memory turned non-finite.
  void reset_non_finite();

  // stage_sets[s - 1]: plain ch 0, plain ch 1, compensated ch 0, compensated ch 1.
  std::array<std::array<StageList<T>, 4>, kMaxOversamplingStages> stage_sets;

 private:
  std::shared_ptr<EngineScratch<T>> scratch_;
};

// Copies every filter memory of `source` into the twin stages of `destination`.
template <class D, class S>
void transfer_residual_states(ResidualPath<D>& destination, const ResidualPath<S>& source);

extern template class ResidualPath<float>;
extern template class ResidualPath<double>;
extern template void transfer_residual_states(ResidualPath<float>&, const ResidualPath<double>&);
extern template void transfer_residual_states(ResidualPath<double>&, const ResidualPath<float>&);
extern template void transfer_residual_states(ResidualPath<float>&, const ResidualPath<float>&);
extern template void transfer_residual_states(ResidualPath<double>&, const ResidualPath<double>&);

}  // namespace vantrel_pro_core_device

/*
 * Brings an oversampled residual back to the base rate through downsampling stages that keep their
 * own state for each stage count, variant and channel. The working buffer is different: both
 * channels get the same cascade from the shared scratch, so one channel's signal has to go through
 * process() before the other's is put there. States can also be carried to a path of the other
 * sample type.
 */
#include "vantrel_dsp/engine/residual_path.hpp"

#include <algorithm>
#include <utility>

#include "foundation/fatal.hpp"

namespace vantrel_pro_core_device {

namespace {

// The limit protects the index arithmetic: with plain set, channel 2 would give index 2, which is
// the other variant's channel 0.
std::size_t checked_channel(std::size_t channel) {
  if (channel > 1) foundation::fatal("residual path: channel out of range");
  return channel;
}

// States pass through state_value and set_state_value one number at a time, so float and double
// lists can exchange them. Surplus stages in the longer list are ignored, but the inner loop
// trusts the destination's state_len(), so paired stages must have matching state lengths.
template <class D, class S>
void copy_states(StageList<D>& destination, const StageList<S>& source) {
  const std::size_t count = std::min(destination.size(), source.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto& to = *destination[i];
    const auto& from = *source[i];
    for (std::size_t j = 0; j < to.state_len(); ++j) to.set_state_value(j, from.state_value(j));
  }
}

}  // namespace

template <class T>
ResidualPath<T>::ResidualPath(std::size_t max_block, Kernels kernels)
    : ResidualPath(std::make_shared<EngineScratch<T>>(max_block), kernels) {}

template <class T>
ResidualPath<T>::ResidualPath(std::shared_ptr<EngineScratch<T>> scratch, Kernels kernels)
    : scratch_(std::move(scratch)) {
  // Variants 0 and 1 are the plain lists for channels 0 and 1, and 2 and 3 the others, the order
  // process() indexes by.
  for (std::size_t variant = 0; variant < 4; ++variant) {
    auto lists = linear_phase_lists<T>(variant < 2, kernels);
    for (std::size_t s = 1; s <= kMaxOversamplingStages; ++s) stage_sets[s - 1][variant] = std::move(lists[s - 1]);
  }
}

template <class T>
orlenby_oversampling::OversamplingCascade<T>& ResidualPath<T>::cascade(std::size_t channel) {
  checked_channel(channel);
  return scratch_->residual;
}

template <class T>
void ResidualPath<T>::process(std::size_t channel, std::size_t stages, bool plain, std::span<T> output) {
  const std::size_t ch = checked_channel(channel);
  // The clamp only keeps the index valid: stages 0 picks stage_sets[0], yet 0 is still what
  // downsample() receives. One stage, not plain, channel 1 picks stage_sets[0][3].
  const std::size_t count = std::clamp<std::size_t>(stages, 1, kMaxOversamplingStages);
  StageList<T>& list = stage_sets[count - 1][(plain ? 0 : 2) + ch];
  auto& cascade = scratch_->residual;
  cascade.downsample(list, std::min(stages, kMaxOversamplingStages));
  const auto current = cascade.current();
  // If the cascade holds fewer samples than the output, the tail of the output is left as it was.
  const std::size_t n = std::min(current.size(), output.size());
  std::copy_n(current.begin(), n, output.begin());
}

template <class T>
void ResidualPath<T>::reset_all() {
  for (auto& set : stage_sets) {
    for (auto& list : set) {
      for (auto& stage : list) stage->reset();
    }
  }
}

template <class T>
void ResidualPath<T>::reset_channel(std::size_t channel) {
  const std::size_t ch = checked_channel(channel);
  for (auto& set : stage_sets) {
    // Channel 1 owns variants 1 and 3; the other channel's states must survive.
    for (std::size_t variant : {ch, 2 + ch}) {
      for (auto& stage : set[variant]) stage->reset();
    }
  }
}

template <class T>
void ResidualPath<T>::reset_non_finite() {
  for (auto& set : stage_sets) {
    for (auto& list : set) orlenby_oversampling::reset_non_finite_stages(list);
  }
}

template <class D, class S>
void transfer_residual_states(ResidualPath<D>& destination, const ResidualPath<S>& source) {
  for (std::size_t e = 0; e < destination.stage_sets.size(); ++e) {
    for (std::size_t l = 0; l < 4; ++l) copy_states(destination.stage_sets[e][l], source.stage_sets[e][l]);
  }
}

// The template bodies live in this source file, so other translation units can link only to the
// instantiations listed here.
template class ResidualPath<float>;
template class ResidualPath<double>;
template void transfer_residual_states(ResidualPath<float>&, const ResidualPath<double>&);
template void transfer_residual_states(ResidualPath<double>&, const ResidualPath<float>&);
template void transfer_residual_states(ResidualPath<float>&, const ResidualPath<float>&);
template void transfer_residual_states(ResidualPath<double>&, const ResidualPath<double>&);

}  // namespace vantrel_pro_core_device

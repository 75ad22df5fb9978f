// The working buffers the oversampling engines of one sample type share.
#pragma once

#include <cstddef>

#include "orlenby_oversampling/cascade.hpp"

namespace vantrel_pro_core_device {

// The up-and-down cascade of an engine and the one its residual path brings
// the delta down in (or, off the residual route, the one a second engine
// runs in beside the first: process_channel_beside), for blocks up to
// `max_block` at up to 64x. A call that
// processes a channel fills what it reads of them before reading it and
// leaves nothing in them for a later call, so every engine that runs on the
// same thread, for every channel, can take the same scratch. Built on the
// thread that builds the engines; the engines share its ownership.
template <class T>
struct EngineScratch {
  static constexpr std::size_t kMaxFactor = 64;

  explicit EngineScratch(std::size_t max_block) : cascade(max_block, kMaxFactor), residual(max_block, kMaxFactor) {}

  orlenby_oversampling::OversamplingCascade<T> cascade;
  orlenby_oversampling::OversamplingCascade<T> residual;
};

}  // namespace vantrel_pro_core_device

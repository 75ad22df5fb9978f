// The processing settings the engines and the strict ceiling run with, and
// the latency they add.
#pragma once

#include <cstdint>

#include "vantrel_parameters/modes.hpp"
#include "vantrel_parameters/parameter_store.hpp"

namespace vantrel_pro_core_device::processor {

struct EngineSettings {
  std::uint32_t factor = 16;
  std::uint32_t order = 8;
  bool adaa = true;
  bool minimum_phase = false;
  params::StrictCeilingMode strict_ceiling_mode = params::StrictCeilingMode::Limiter;

  friend bool operator==(const EngineSettings&, const EngineSettings&) = default;
};

// The store's processing settings; unknown strict-ceiling modes read as off.
EngineSettings read_engine_settings(const params::ParameterStore& store) noexcept;

// Base-rate samples the chain delays its output by with `settings` at
// `sample_rate`: the oversampling filters (as the engine applies the
// settings: unsupported factors run at 4x, unsupported orders as 8) plus the
// limiter's look-ahead when the strict ceiling limits. Saturates.
std::uint32_t latency_for(const EngineSettings& settings, double sample_rate) noexcept;

}  // namespace vantrel_pro_core_device::processor

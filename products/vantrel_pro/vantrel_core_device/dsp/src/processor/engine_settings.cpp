/*
 * Turns the stored parameters into the settings the engines run with, and works out the latency
 * such settings cause. VantrelProcessor compares that latency with the one the host holds before
 * it lets a changed route through in full.
 */
#include "vantrel_dsp/processor/engine_settings.hpp"

#include <algorithm>
#include <limits>

#include "vantrel_dsp/engine/latency_aligned_bypass.hpp"
#include "vantrel_dsp/strict_ceiling/limiter.hpp"

namespace vantrel_pro_core_device::processor {

EngineSettings read_engine_settings(const params::ParameterStore& store) noexcept {
  EngineSettings s;
  s.factor = params::factor_for(store.oversampling_mode(), store.custom_factor());
  s.order = store.filter_order();
  s.adaa = store.adaa_enabled();
  // Any phase mode other than Linear counts as minimum phase.
  s.minimum_phase = store.phase_mode() != params::PhaseMode::Linear;
  s.strict_ceiling_mode = params::known_or_off(store.strict_ceiling_mode());
  return s;
}

std::uint32_t latency_for(const EngineSettings& settings, double sample_rate) noexcept {
  // ADAA is the inverse of the plain flag, so switching it can select a different latency.
  const OversamplingConfig config =
      OversamplingConfig::validated(settings.factor, settings.order, !settings.adaa, settings.minimum_phase);
  const std::uint64_t filters = configuration_latency({latency_table(0), latency_table(1)}, config);
  // Only the limiter looks ahead. Its share is capped before the sum so the 64-bit addition has
  // room, and the total is capped again to fit the 32-bit result: filters 60 and look-ahead 48
  // give 108.
  const std::uint64_t look_ahead = settings.strict_ceiling_mode == params::StrictCeilingMode::Limiter
                                       ? std::min<std::uint64_t>(strict_ceiling::look_ahead_samples(sample_rate),
                                                                 std::numeric_limits<std::uint32_t>::max())
                                       : 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(filters + look_ahead, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace vantrel_pro_core_device::processor

/*
 * Keeps one normalized value per parameter id, starting at the defaults; set_value refuses an
 * unknown id or an unsanitizable number and leaves the old value.
 */
#include "vantrel_parameters/parameter_store.hpp"

namespace vantrel_pro_core_device::params {

ParameterStore::ParameterStore() noexcept {
  for (std::uint32_t id = 0; id < kParamCount; ++id) {
    values_[id].store(param_default_value(id), std::memory_order_relaxed);
  }
}

bool ParameterStore::set_value(std::uint32_t id, double normalized) noexcept {
  if (id >= kParamCount) return false;
  const auto clean = sanitize_normalized(id, normalized);
  if (!clean) return false;
  values_[id].store(*clean, std::memory_order_relaxed);
  return true;
}

// Reads values one at a time, so concurrent writes can leave older and newer ones mixed.
ParameterSnapshot ParameterStore::snapshot() const noexcept {
  ParameterSnapshot s;
  for (std::uint32_t id = 0; id < kParamCount; ++id) s[id] = value(id);
  return s;
}

}  // namespace vantrel_pro_core_device::params

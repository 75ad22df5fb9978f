// The keys of this product's preset values, derived from the parameter
// declaration: what the user preset file, the factory presets and the saved
// active preset hold.
#pragma once

#include <array>
#include <optional>

#include "orlenby_user_presets/values.hpp"
#include "vantrel_parameters/parameter_set.hpp"

namespace vantrel_pro_core_device::state_keys {

// In PRESET_PARAMS order; an optional key reads as the parameter's
// normalised default when a stored preset lacks it.
inline constexpr std::array<orlenby_user_presets::PresetKey, params::kPresetParamCount> PRESET_KEYS = [] {
  std::array<orlenby_user_presets::PresetKey, params::kPresetParamCount> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const params::ParamDecl& p = params::PARAMETERS[params::PRESET_PARAMS[i]];
    keys[i].key = p.preset.key;
    if (!p.preset.required) keys[i].when_missing = params::normalized_from_unit(p, p.default_value);
  }
  return keys;
}();

}  // namespace vantrel_pro_core_device::state_keys

// The preset keys of the products these tests stand in for.
#pragma once

#include <array>
#include <span>

#include "orlenby_user_presets/values.hpp"

namespace orlenby_user_presets::testing {

// Four required keys and three that older files lack.
inline constexpr std::array<PresetKey, 7> kKeys{{
    {"dry_wet", std::nullopt},
    {"soft_clip_enable", 1.0},
    {"curve", std::nullopt},
    {"clean_below", std::nullopt},
    {"ceiling", std::nullopt},
    {"inflate", 0.0},
    {"inflate_enable", 0.0},
}};

// Values for kKeys, in their order.
inline NormalizedPresetValues values(const std::array<double, 7>& v) { return {kKeys, v}; }

}  // namespace orlenby_user_presets::testing

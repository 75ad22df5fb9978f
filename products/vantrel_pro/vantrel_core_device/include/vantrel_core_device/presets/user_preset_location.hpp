// Where the device keeps its user preset file, and the meter scale a new
// instance starts with: the file facts a device reads while it is built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "orlenby_user_presets/file.hpp"
#include "vantrel_settings/global_settings.hpp"

namespace vantrel_pro_core_device::presets {

inline constexpr std::string_view kDeviceLogTarget = "vantrel_pro_core_device::vantrel_device";
inline constexpr std::string_view kUserPresetFileName = "user_presets.json";
inline constexpr std::uint32_t kUserPresetSchemaVersion = 2;

// {"Vantrel Pro", 2, PRESET_KEYS}.
orlenby_user_presets::UserPresetProduct vantrel_user_preset_product();

// "user_presets.json" in the product data folder; when that folder cannot be
// resolved, in <temporary folder>/Orlenby/Vantrel Pro, with a warning. Creates nothing.
std::filesystem::path user_preset_file_path();

// The settings file's meter scale; "dbfs" with a warning when the data folder
// cannot be resolved (the settings reader logs its own fallbacks).
vantrel_settings::VantrelMeterScale initial_meter_scale();

}  // namespace vantrel_pro_core_device::presets

/*
 * Supplies the user preset product description, the preset file path and the starting meter scale.
 * Both lookups that can fail log a warning and fall back, so callers get a usable value without
 * handling an error.
 */
#include "vantrel_core_device/presets/user_preset_location.hpp"

#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "jelt_core_device/error_text.hpp"
#include "vantrel_core_device/state_keys/preset_keys.hpp"
#include "vantrel_settings/settings_file.hpp"

namespace vantrel_pro_core_device::presets {

orlenby_user_presets::UserPresetProduct vantrel_user_preset_product() {
  return {std::string(vantrel_settings::kProductName), kUserPresetSchemaVersion, state_keys::PRESET_KEYS};
}

std::filesystem::path user_preset_file_path() {
  auto folder = vantrel_settings::vantrel_data_dir();
  if (folder) return *folder / kUserPresetFileName;
  JLOG_WARN(kDeviceLogTarget, "failed to resolve Vantrel user preset path; using temporary storage: {}",
            jelt_core_device::display_text(folder.error()));
  // Repeats the maker and product folders so the file does not sit loose in the shared temporary
  // folder, whose contents the system may clear.
  return foundation::temp_folder() / vantrel_settings::kMakerFolder / vantrel_settings::kProductName /
         kUserPresetFileName;
}

vantrel_settings::VantrelMeterScale initial_meter_scale() {
  auto loaded = vantrel_settings::load_global_settings();
  if (loaded) return loaded->meter_scale;
  JLOG_WARN(kDeviceLogTarget, "failed to load initial meter scale; using default: {}",
            jelt_core_device::display_text(loaded.error()));
  return vantrel_settings::VantrelMeterScale::Dbfs;
}

}  // namespace vantrel_pro_core_device::presets

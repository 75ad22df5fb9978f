/*
 * Reads the settings and user preset files in jobs on the sequence the caller passes in. A failed
 * settings read comes back as an error result, while a failed preset read is a field of the
 * returned struct.
 */
#include "vantrel_core_device/device/device_jobs.hpp"

#include "vantrel_parameters/core_device_error.hpp"
#include "vantrel_settings/settings_file.hpp"

namespace vantrel_pro_core_device::vantrel_device {

namespace {

// Rebuilds the error as the framework's own type, which takes the message first and then the kind.
jelt_core_device::CoreDeviceError framework_error(const vantrel_pro_core_device::CoreDeviceError& e) {
  return {e.message, e.kind};
}

}  // namespace

JobHandle<CoreDeviceResult<vantrel_settings::VantrelGlobalSettings>> spawn_load_settings_job(
    const std::shared_ptr<JobSequence>& sequence) {
  return drovik_worker_pool::spawn_in(sequence, []() -> CoreDeviceResult<vantrel_settings::VantrelGlobalSettings> {
    auto loaded = vantrel_settings::read_global_settings();
    if (!loaded) return std::unexpected(framework_error(loaded.error()));
    return *loaded;
  });
}

JobHandle<LoadedUserPresets> spawn_load_user_presets_job(const std::shared_ptr<JobSequence>& sequence,
                                                         std::filesystem::path path, UserPresetProduct product) {
  return drovik_worker_pool::spawn_in(sequence, [path = std::move(path), product = std::move(product)] {
    LoadedUserPresets loaded;
    // The read fills `loaded.order` through the pointer and returns the presets separately, so
    // `loaded` has to exist first.
    auto read = orlenby_user_presets::read_user_preset_file(path, product, &loaded.order);
    if (read) {
      loaded.presets = std::move(*read);
    } else {
      // On failure `presets` stays empty, so callers must look at `error` to tell this from a file
      // without presets.
      loaded.error = std::move(read).error();
    }
    return loaded;
  });
}

}  // namespace vantrel_pro_core_device::vantrel_device

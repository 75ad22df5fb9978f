// File work of the device, run on the process-wide worker pool: each spawn
// queues one job and returns its handle at once; the command that needs the
// result awaits the handle. Releasing a handle before a worker took the job
// withdraws it unrun.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "drovik_worker_pool/worker_pool.hpp"
#include "jelt_core_device/core_device.hpp"
#include "orlenby_user_presets/file.hpp"
#include "vantrel_settings/global_settings.hpp"

namespace vantrel_pro_core_device::vantrel_device {

using drovik_worker_pool::JobHandle;
using jelt_core_device::CoreDeviceResult;
using jelt_core_device::CoreDeviceStatus;
using orlenby_user_presets::UserPreset;
using orlenby_user_presets::UserPresetProduct;

using drovik_worker_pool::JobSequence;

// "settings.json" with its fallbacks, read in `sequence` after the changes
// queued there before; fails when the data folder cannot be resolved or the
// file is there but cannot be read (vantrel_settings::read_global_settings).
JobHandle<CoreDeviceResult<vantrel_settings::VantrelGlobalSettings>> spawn_load_settings_job(
    const std::shared_ptr<JobSequence>& sequence);
// The user preset list of the file, and the read's place among this
// process's accesses to the file (for UserPresetStore); never an error.
struct LoadedUserPresets {
  orlenby_user_presets::SharedUserPresets presets;
  std::uint64_t order = 0;
  // Why the file, which is there, could not be read; `presets` are then none of its.
  std::optional<orlenby_user_presets::Error> error;
};
// Read in `sequence`, after the changes queued there before.
JobHandle<LoadedUserPresets> spawn_load_user_presets_job(const std::shared_ptr<JobSequence>& sequence,
                                                         std::filesystem::path path, UserPresetProduct product);

}  // namespace vantrel_pro_core_device::vantrel_device

// The preset operations behind the editor's preset commands: reading,
// applying and stepping the active preset, listing the catalog, and saving,
// overwriting, renaming and deleting user presets. All run on the thread that
// polls the command; file work runs in worker-pool jobs, one serialised
// read-change-write per command, so concurrent commands never lose a change.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_core_device/commands/command_task.hpp"
#include "vantrel_core_device/commands/device_messages.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"

namespace vantrel_pro_core_device::vantrel_device {

using commands::ActivePresetState;
using commands::CatalogWindow;
using commands::PresetCatalog;
using commands::UserPresetsState;
using orlenby_user_presets::UserPreset;

// Factory entries, then the store's user presets; reads no file.
CoreDeviceResult<std::vector<presets::PresetCatalogEntry>> preset_catalog(VantrelDeviceShared& device);
CoreDeviceResult<ActivePresetState> get_active_preset(VantrelDeviceShared& device);
// Makes the entry active, then sets its seven parameters, each inside a gesture.
CoreDeviceResult<ActivePresetState> apply_preset(VantrelDeviceShared& device, std::string_view preset_id);
CoreDeviceResult<ActivePresetState> step_active_preset(VantrelDeviceShared& device, presets::PresetStep step);

// The commands below read the user preset file afresh, in the instance's
// file work, before they answer: the active preset then follows the file (a
// user preset the file no longer holds gives way to the default preset, the
// sound unchanged; a renamed one shows its new name), and apply and step
// choose from the file's catalog.

// Reloads the user preset file into the store, then lists the catalog (the
// window of it, when given). A file unchanged since its last read is not parsed again.
CommandTask<PresetCatalog> list_presets(std::shared_ptr<VantrelDeviceShared> device,
                                        std::optional<CatalogWindow> window = std::nullopt);
CommandTask<ActivePresetState> read_active_preset(std::shared_ptr<VantrelDeviceShared> device);
CommandTask<ActivePresetState> apply_preset_from_file(std::shared_ptr<VantrelDeviceShared> device,
                                                      std::string preset_id);
CommandTask<ActivePresetState> step_active_preset_from_file(std::shared_ptr<VantrelDeviceShared> device,
                                                            presets::PresetStep step);

// The instance's file work (VantrelDeviceShared::file_jobs): the reads and
// changes below run there, in the order the commands started.
using FileJobs = std::shared_ptr<drovik_worker_pool::JobSequence>;

// Reloads the file into the store; then the store's list, which is the
// reload's unless a later access to the file reached the store first, so a
// reply answered late never carries an older list.
CommandTask<orlenby_user_presets::SharedUserPresets> load_user_presets_async(
    FileJobs jobs, std::shared_ptr<orlenby_user_presets::UserPresetStore> store);

// One read-change-write of the user preset file in a worker-pool job,
// serialised with every other access to the file in the process and run
// after the instance's earlier file work. The store then holds the list
// written, or, when `edit` refused, the list read.
using UserPresetEdit = std::function<orlenby_user_presets::Result<void>(std::vector<UserPreset>&)>;
CommandTask<orlenby_user_presets::SharedUserPresets> update_user_presets_async(
    FileJobs jobs, std::shared_ptr<orlenby_user_presets::UserPresetStore> store, UserPresetEdit edit);

// Each answers the catalog after the change (the window of it, when given) and the active preset.
CommandTask<UserPresetsState> save_user_preset(std::shared_ptr<VantrelDeviceShared> device, std::string name,
                                               std::optional<CatalogWindow> window = std::nullopt);
CommandTask<UserPresetsState> overwrite_user_preset(std::shared_ptr<VantrelDeviceShared> device, std::string preset_id,
                                                    std::optional<CatalogWindow> window = std::nullopt);
CommandTask<UserPresetsState> rename_user_preset(std::shared_ptr<VantrelDeviceShared> device, std::string preset_id,
                                                 std::string name, std::optional<CatalogWindow> window = std::nullopt);
CommandTask<UserPresetsState> delete_user_preset(std::shared_ptr<VantrelDeviceShared> device, std::string preset_id,
                                                 std::optional<CatalogWindow> window = std::nullopt);

// The catalog as list items (the window of it, when given) and the active preset.
CoreDeviceResult<UserPresetsState> user_presets_reply(VantrelDeviceShared& device,
                                                      std::optional<CatalogWindow> window = std::nullopt);

}  // namespace vantrel_pro_core_device::vantrel_device

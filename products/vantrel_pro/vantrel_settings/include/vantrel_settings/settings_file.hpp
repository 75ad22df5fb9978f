// Where the product keeps its per-user files, and the blocking reads and
// writes of "settings.json" that the device's worker-pool jobs run.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "jelt_core_device/core_device.hpp"
#include "vantrel_settings/global_settings.hpp"

namespace vantrel_settings {

inline constexpr std::string_view kProductName = "Vantrel Pro";
inline constexpr std::string_view kMakerFolder = "Orlenby";
inline constexpr std::string_view kSettingsFileName = "settings.json";
// The largest settings file read (a real one is under 1 KiB); a larger one is
// a file that cannot be read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;
inline constexpr std::string_view kUnresolvedDataDir = "The user settings directory cannot be resolved";

// APPDATA, else HOME joined with "AppData" and "Roaming". A variable that is
// unset, empty or not an absolute path counts as unset.
std::optional<std::filesystem::path> roaming_app_data_dir();
// LOCALAPPDATA, else HOME joined with "AppData" and "Local", by the same rule.
std::optional<std::filesystem::path> local_app_data_dir();

// roaming_app_data_dir() / "Orlenby" / folder_name. Touches no file.
std::optional<std::filesystem::path> product_data_dir(std::string_view folder_name);
std::optional<std::filesystem::path> settings_file_path(std::string_view folder_name);

// The "Vantrel Pro" data folder and settings file, or ErrorKind::Internal kUnresolvedDataDir.
CoreDeviceResult<std::filesystem::path> vantrel_data_dir();
CoreDeviceResult<std::filesystem::path> global_settings_path();

// The text of the settings file at `path`, as every reader of it takes it:
// a regular file only (links followed), opened without waiting (a FIFO or a
// device there is refused), at most kMaxSettingsFileBytes. A missing file is
// the system's error (see orlenby_user_files::is_not_found).
std::expected<std::string, std::error_code> read_settings_text(const std::filesystem::path& path);

// The file's record, falling back to the default record (and a warning) for
// a missing, unreadable, invalid or other-version file. Fails only when the
// data folder cannot be resolved.
CoreDeviceResult<VantrelGlobalSettings> load_global_settings();
// The same, except that a file which is there but cannot be read (a failed
// open, such as one out of descriptors; not a regular file of this user) fails
// with "Failed to read Vantrel global settings: <path>: <error>": for answers
// that tell what the file holds, where defaults would pass for it.
CoreDeviceResult<VantrelGlobalSettings> read_global_settings();
// The "diagnostics" record of load_global_settings(), its default on failure (with a warning).
VantrelDiagnosticSettings load_diagnostic_settings();

// Stores the whole record (schema version 5 only, else ErrorKind::DataLoss). The folder
// is created; the file is replaced atomically. An existing file that cannot
// be read, does not decode or holds another schema version is left as it is
// and the write refused (ErrorKind::Internal "Failed to read Vantrel global settings: <path>: <cause>").
// When another process keeps the file's update lock too long nothing is
// written (ErrorKind::Internal "Failed to lock Vantrel global settings: <lock file>: <reason>").
CoreDeviceResult<void> save_global_settings(const VantrelGlobalSettings& settings);

// One read-change-write of the file, serialised with every other write of it
// in this process and in others (orlenby_user_files::FileUpdateLock): reads the record (defaults when there is no
// file; refused as above when it cannot be used), applies `edit`, writes the result and returns it. An error of `edit`
// writes nothing.
using SettingsEdit = std::function<CoreDeviceResult<void>(VantrelGlobalSettings&)>;
CoreDeviceResult<VantrelGlobalSettings> update_global_settings(const SettingsEdit& edit);

}  // namespace vantrel_settings

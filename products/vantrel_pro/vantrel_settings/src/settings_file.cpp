/*
 * Loads, saves and edits the global settings file in the maker's folder under the user's roaming
 * application data. Loading sorts the file into missing, unusable or decoded, and mostly falls
 * back to defaults with a warning, without locking or changing the file. Writing follows a fixed
 * order: resolve the path, create the folder and take the update lock, read the current file
 * again, then write the whole record. The lock object stays in the writer's scope through the
 * write, so the read and the write form one step for other processes that honour it.
 */
#include "vantrel_settings/settings_file.hpp"

#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "foundation/log.hpp"
#include "foundation/path_text.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/seams.hpp"
#include "jelt_core_device/error_text.hpp"
#include "orlenby_user_files/replace_file.hpp"

namespace vantrel_settings {

namespace {

using orlenby_user_files::FileUpdateLock;

CoreDeviceError internal(std::string message) { return CoreDeviceError{std::move(message), ErrorKind::Internal}; }

// DataLoss sets a version mismatch apart from the Internal errors used for failed reads, decodes
// and writes.
CoreDeviceError schema_error(std::uint32_t version) {
  return CoreDeviceError{fmt::format("Unsupported Vantrel global settings schema version: {}", version),
                         ErrorKind::DataLoss};
}

// What a read of the file found.
struct Missing {};
struct Unusable {
  // The problem decides what happens next: a writer sets InvalidJson aside, refuses Unreadable,
  // and treats InvalidSchema by comparing versions. A loader can fail only on Unreadable.
  enum class Problem { Unreadable, InvalidJson, InvalidSchema } problem;
  CoreDeviceError error;  // ErrorKind::Internal for a failed read or decode, DataLoss for another schema version
  std::uint32_t schema_version = 0;  // the file's, for InvalidSchema
};
using SettingsRead = std::variant<Missing, Unusable, VantrelGlobalSettings>;

// A missing file is an ordinary result here, not an error. InvalidJson also covers well-formed
// JSON whose fields do not decode, because decode_global_settings reports both through the same
// error.
SettingsRead read_settings_file(const std::filesystem::path& path) {
  auto text = read_settings_text(path);
  if (!text) {
    if (orlenby_user_files::is_not_found(text.error())) return Missing{};
    return Unusable{Unusable::Problem::Unreadable, internal(text.error().message())};
  }
  auto settings = decode_global_settings(*text);
  if (!settings) return Unusable{Unusable::Problem::InvalidJson, internal(settings.error().to_string())};
  if (settings->schema_version != kGlobalSettingsSchemaVersion)
    return Unusable{Unusable::Problem::InvalidSchema, schema_error(settings->schema_version), settings->schema_version};
  return std::move(*settings);
}

// Renames a damaged file (a link itself, not its target), in its folder, to its name followed by
// ".corrupted-" and the wall-clock milliseconds (counted up past names
// already taken). False, with a warning, when the file stays where it is.
bool set_aside_settings_file(const std::filesystem::path& path, std::string_view reason) {
  const auto since_epoch = foundation::wall_now().time_since_epoch();
  const auto now = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which is taken as 0 so that the conversion to
  // unsigned cannot wrap.
  std::uint64_t millis = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  std::filesystem::path target;
  std::error_code ec;
  do {
    // The increment after use makes the next pass try the next number: if a name ending in
    // .corrupted-1000 is taken, .corrupted-1001 is tried. A free name matters because a rename may
    // replace an existing file.
    target = path.parent_path() /
             foundation::path_from_utf8(fmt::format("{}.corrupted-{}", foundation::utf8_of(path.filename()), millis++));
  } while (std::filesystem::exists(std::filesystem::symlink_status(target, ec)));
  // rename clears ec when it succeeds, so an error left by the search above does not count. A
  // search that could not examine the target ends the loop as well, and the rename then decides
  // the outcome.
  std::filesystem::rename(path, target, ec);
  if (ec) {
    JLOG_WARN(kLogTarget, "failed to set aside unreadable Vantrel global settings file: {} -> {}: {}",
              foundation::utf8_of(path), foundation::utf8_of(target), ec.message());
    return false;
  }
  JLOG_WARN(kLogTarget, "set aside unreadable Vantrel global settings file: {} -> {}: {}", foundation::utf8_of(path),
            foundation::utf8_of(target), reason);
  return true;
}

// The record a writer starts from; the file's lock is held. A missing file
// gives the defaults. A damaged file, or one of an older schema, is set aside
// first and gives the defaults; a file that cannot be read, or belongs to a
// newer schema, is refused, so a newer version's settings are never lost.
CoreDeviceResult<VantrelGlobalSettings> read_for_update(const std::filesystem::path& path) {
  SettingsRead read = read_settings_file(path);
  if (auto* settings = std::get_if<VantrelGlobalSettings>(&read)) return std::move(*settings);
  if (auto* unusable = std::get_if<Unusable>(&read)) {
    // If the current version were 3, a file of version 2 would be set aside and one of version 4
    // refused.
    const bool set_aside = unusable->problem == Unusable::Problem::InvalidJson ||
                           (unusable->problem == Unusable::Problem::InvalidSchema &&
                            unusable->schema_version < kGlobalSettingsSchemaVersion);
    // A failed rename also refuses the update, since the write that follows would otherwise
    // replace the damaged file and lose its contents.
    if (!set_aside || !set_aside_settings_file(path, unusable->error.message))
      return std::unexpected(internal(fmt::format("Failed to read Vantrel global settings: {}: {}",
                                                  foundation::utf8_of(path), unusable->error.message)));
  }
  // Reached when the file is missing or has just been moved away, so the writer starts from the
  // defaults.
  return VantrelGlobalSettings{};
}

// Creates the file's folder, which must be this user's and no one else's to
// write in (a wider one is narrowed), as must the maker's folder above it
// (another user's could swap this one), and takes the file's update lock,
// which other processes honour too.
CoreDeviceResult<FileUpdateLock> lock_for_update(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent folder, and there would be nothing to create or check.
  if (folder.empty()) return std::unexpected(internal("Failed to resolve Vantrel global settings directory"));
  std::filesystem::path failed;
  // On failure, failed holds the folder that caused it, which may be the one above, so the message
  // names that folder and not the requested one.
  const std::error_code ec = foundation::create_own_file_folder(folder, failed);
  if (ec)
    return std::unexpected(internal(fmt::format("Failed to create Vantrel global settings directory: {}: {}",
                                                foundation::utf8_of(failed), ec.message())));
  auto lock = FileUpdateLock::acquire(path);
  if (!lock) return std::unexpected(internal("Failed to lock Vantrel global settings: " + lock.error()));
  // Ownership of the lock passes to the caller, who must keep the object until the file has been
  // written.
  return std::move(*lock);
}

// The file's lock is held.
CoreDeviceResult<void> write_settings_file(const std::filesystem::path& path, const VantrelGlobalSettings& settings) {
  if (auto written = orlenby_user_files::write_whole_file(path, encode_global_settings(settings)); !written)
    return std::unexpected(internal(fmt::format("Failed to save Vantrel global settings: {}: {}",
                                                foundation::utf8_of(path), written.error().message())));
  return {};
}

}  // namespace

// The size limit is handed to the reader, which bounds how much of an oversized file is taken into
// memory.
std::expected<std::string, std::error_code> read_settings_text(const std::filesystem::path& path) {
  return orlenby_user_files::read_whole_file(path, kMaxSettingsFileBytes);
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  return foundation::known_folder(foundation::KnownFolder::RoamingAppData);
}
std::optional<std::filesystem::path> local_app_data_dir() {
  return foundation::known_folder(foundation::KnownFolder::LocalAppData);
}

// Builds the path without creating anything; on the writing side lock_for_update makes the
// folders. An unresolved roaming folder gives nullopt, which vantrel_data_dir and
// global_settings_path turn into an Internal error.
std::optional<std::filesystem::path> product_data_dir(std::string_view folder_name) {
  auto base = roaming_app_data_dir();
  if (!base) return std::nullopt;
  return *base / kMakerFolder / folder_name;
}

std::optional<std::filesystem::path> settings_file_path(std::string_view folder_name) {
  auto folder = product_data_dir(folder_name);
  if (!folder) return std::nullopt;
  return *folder / kSettingsFileName;
}

CoreDeviceResult<std::filesystem::path> vantrel_data_dir() {
  if (auto folder = product_data_dir(kProductName)) return *folder;
  return std::unexpected(internal(std::string(kUnresolvedDataDir)));
}

CoreDeviceResult<std::filesystem::path> global_settings_path() {
  if (auto path = settings_file_path(kProductName)) return *path;
  return std::unexpected(internal(std::string(kUnresolvedDataDir)));
}

namespace {

// Applies to a file that exists but cannot be read. Damaged content or another schema version
// gives the defaults under both choices.
enum class OnUnreadable { UseDefaults, Fail };

// A missing file gives the defaults without a warning, as on a first start. An unresolved path is
// an error whatever on_unreadable says, because there is no file to judge.
CoreDeviceResult<VantrelGlobalSettings> load_settings(OnUnreadable on_unreadable) {
  auto path = global_settings_path();
  if (!path) return std::unexpected(std::move(path).error());
  SettingsRead read = read_settings_file(*path);
  if (auto* unusable = std::get_if<Unusable>(&read)) {
    switch (unusable->problem) {
      case Unusable::Problem::Unreadable:
        // Failing here lets the caller tell a read that went wrong from settings that really are
        // at their defaults.
        if (on_unreadable == OnUnreadable::Fail) {
          return std::unexpected(internal(
              fmt::format("Failed to read Vantrel global settings: {}: {}", path->string(), unusable->error.message)));
        }
        JLOG_WARN(kLogTarget, "failed to read Vantrel global settings; using defaults: {}: {}", path->string(),
                  unusable->error.message);
        break;
      case Unusable::Problem::InvalidJson:
        JLOG_WARN(kLogTarget, "code=settings.invalid_json using_defaults=true reason={}", unusable->error.message);
        break;
      case Unusable::Problem::InvalidSchema:
        JLOG_WARN(kLogTarget, "code=settings.invalid_schema using_defaults=true reason={}",
                  jelt_core_device::display_text(unusable->error));
        break;
    }
  }
  // The unusable cases above break out of the switch, fail this test and end at the defaults
  // below.
  if (auto* settings = std::get_if<VantrelGlobalSettings>(&read)) return std::move(*settings);
  return VantrelGlobalSettings{};
}

}  // namespace

CoreDeviceResult<VantrelGlobalSettings> load_global_settings() { return load_settings(OnUnreadable::UseDefaults); }

CoreDeviceResult<VantrelGlobalSettings> read_global_settings() { return load_settings(OnUnreadable::Fail); }

// Gives the caller a usable record in each case: an error that load_global_settings passes on is
// logged and replaced by default diagnostics.
VantrelDiagnosticSettings load_diagnostic_settings() {
  auto settings = load_global_settings();
  if (settings) return settings->diagnostics;
  JLOG_WARN(kLogTarget, "failed to load Vantrel diagnostic settings: {}",
            jelt_core_device::display_text(settings.error()));
  return {};
}

CoreDeviceResult<void> save_global_settings(const VantrelGlobalSettings& settings) {
  // Checked before the disk is touched, so a record of another version neither creates folders nor
  // moves a damaged file.
  if (settings.schema_version != kGlobalSettingsSchemaVersion)
    return std::unexpected(schema_error(settings.schema_version));
  auto path = global_settings_path();
  if (!path) return std::unexpected(std::move(path).error());
  auto lock = lock_for_update(*path);
  if (!lock) return std::unexpected(std::move(lock).error());
  // The record read is dropped; the call is made for its effects. It sets a damaged or older file
  // aside and stops the save when the file is unreadable or from a newer schema.
  if (auto current = read_for_update(*path); !current) return std::unexpected(std::move(current).error());
  return write_settings_file(*path, settings);
}

// Editing happens on a record read under the lock, so changes saved by another process that
// honours the lock are kept. A caller that loaded earlier and saved the whole record would
// overwrite them.
CoreDeviceResult<VantrelGlobalSettings> update_global_settings(const SettingsEdit& edit) {
  auto path = global_settings_path();
  if (!path) return std::unexpected(std::move(path).error());
  auto lock = lock_for_update(*path);
  if (!lock) return std::unexpected(std::move(lock).error());
  auto settings = read_for_update(*path);
  if (!settings) return settings;
  // A failed edit returns before the write, so its partial changes stay in memory. A damaged file
  // may already have been set aside by then.
  if (auto edited = edit(*settings); !edited) return std::unexpected(std::move(edited).error());
  // Tested after the edit because the edit has access to the whole record, version included.
  if (settings->schema_version != kGlobalSettingsSchemaVersion)
    return std::unexpected(schema_error(settings->schema_version));
  if (auto written = write_settings_file(*path, *settings); !written)
    return std::unexpected(std::move(written).error());
  return settings;
}

}  // namespace vantrel_settings

// The user preset file: its record, reading with fallbacks, setting a damaged
// file aside, and replacing writes serialised per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "orlenby_user_presets/error.hpp"
#include "orlenby_user_presets/library.hpp"

namespace orlenby_user_presets {

inline constexpr std::string_view kFileLogTarget = "orlenby_user_presets::file";

// The largest preset file read (about 25 000 presets); a larger one is a file
// that cannot be read.
inline constexpr std::size_t kMaxUserPresetFileBytes = 16 * 1024 * 1024;

// Which product uses the library: its name in messages, its file schema
// version and the keys of its preset values.
struct UserPresetProduct {
  std::string name;
  std::uint32_t schema_version = 0;
  PresetKeys keys;
};

// A list of user presets as one read or write of the file left it; never
// changed once shared, so every reader may hold it without copying it.
using SharedUserPresets = std::shared_ptr<const std::vector<UserPreset>>;

struct UserPresetFile {
  std::uint32_t schema_version = 0;
  std::vector<UserPreset> presets;

  friend bool operator==(const UserPresetFile&, const UserPresetFile&) = default;
};

foundation::json::Result<UserPresetFile> decode_user_preset_file(std::string_view text, PresetKeys keys);
// Two-space indented, members in declaration order, no final line break.
std::string encode_user_preset_file(const UserPresetFile& file);
std::string encode_user_preset_file(std::uint32_t schema_version, const std::vector<UserPreset>& presets);

// The presets of the file, never failing: a missing file gives an empty list
// silently; a file that cannot be read gives an empty list and a warning and
// stays in place; a file that does not decode, or holds another schema
// version, is set aside (under the file's update lock; without it, it stays,
// with a warning) and gives an empty list. `order`, when given, receives the
// read's place among this process's file accesses (FileUpdateLock::order;
// without the lock, a number taken after the read).
std::vector<UserPreset> load_user_preset_file(const std::filesystem::path& path, const UserPresetProduct& product,
                                              std::uint64_t* order = nullptr);
// The same, except that a file which is there but cannot be read fails with
// ErrorKind::Internal "Failed to read <product> user presets: <path>:
// <error>": for a list shown as the file's, where an empty one would pass
// for it. A file unchanged since this process last read or wrote it gives
// the same shared list again.
Result<SharedUserPresets> read_user_preset_file(const std::filesystem::path& path, const UserPresetProduct& product,
                                                std::uint64_t* order = nullptr);

// Replaces the file with `presets`, creating its folder (and its missing
// parents) 0700. An existing file that
// cannot be read is never replaced (ErrorKind::Internal "Failed to read <product> user
// presets: <path>: <error>"); a damaged one is set aside first, and when that
// fails it is kept and the write refused. When another process keeps the
// file's update lock (FileUpdateLock) too long nothing is written (ErrorKind::Internal
// "Failed to lock <product> user presets: <lock file>: <reason>").
Result<void> save_user_preset_file(const std::filesystem::path& path, const UserPresetProduct& product,
                                   const std::vector<UserPreset>& presets);

// One read-change-write of the file, serialised with every other load, save
// and update of the same file in this process and in others: reads the list as the save
// above would, applies `edit`, writes the result and returns it. An error of
// `edit` writes nothing. Once the lock is held, `order` (when given) receives
// its FileUpdateLock::order; once the file is read, `read` (when given) the
// list it held.
using PresetListEdit = std::function<Result<void>(std::vector<UserPreset>&)>;
Result<SharedUserPresets> update_user_preset_file(const std::filesystem::path& path, const UserPresetProduct& product,
                                                  const PresetListEdit& edit, std::uint64_t* order = nullptr,
                                                  SharedUserPresets* read = nullptr);

// Renames the file (a link itself, not its target), in its folder, to its name followed by ".corrupted-" and
// the wall-clock milliseconds (counted up past names already taken), and
// warns naming the new file and `reason`. Gives the new path, or nothing when
// the file stays where it is (the failure is logged).
std::optional<std::filesystem::path> quarantine_unreadable_presets(const std::filesystem::path& path,
                                                                   const UserPresetProduct& product,
                                                                   std::string_view reason);

// Where this process last set the file at `path` aside, once: the editor tells
// the user which file holds the presets that left the library; a later call
// gives nothing until the file is set aside again.
std::optional<std::filesystem::path> take_set_aside_notice(const std::filesystem::path& path);

}  // namespace orlenby_user_presets

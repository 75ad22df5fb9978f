// User presets and the operations on a preset list: naming, ids, lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "orlenby_user_presets/error.hpp"
#include "orlenby_user_presets/values.hpp"

namespace orlenby_user_presets {

inline constexpr std::string_view kUserIdPrefix = "user:";
inline constexpr std::size_t kMaxPresetNameChars = 64;

struct UserPreset {
  std::string id;
  std::string name;
  NormalizedPresetValues values;

  friend bool operator==(const UserPreset&, const UserPreset&) = default;
};

// Members "id", "name", "values" in that order.
foundation::json::ordered_json to_json(const UserPreset& preset);
// A preset record whose values hold `keys`.
foundation::json::Result<UserPreset> decode_user_preset(const foundation::json::Value& value, PresetKeys keys);

// The name without leading and trailing Unicode white space. Empty: ErrorKind::InvalidArgument
// "Preset name must not be empty"; more than 64 code points: ErrorKind::InvalidArgument
// "Preset name must be 64 characters or fewer".
Result<std::string> validate_preset_name(std::string_view name);

// Appends {id, trimmed name, values} and gives the id: "user:" and
// `unix_millis`, counted up while that id is taken. A bad name adds nothing.
Result<std::string> new_user_preset(std::vector<UserPreset>& presets, std::string_view name,
                                    const NormalizedPresetValues& values, std::uint64_t unix_millis);

// Index of the first preset with `id`. An id without the "user:" prefix is a
// factory id: ErrorKind::InvalidArgument "Factory presets cannot be modified: <id>"; no such
// preset: ErrorKind::InvalidArgument "Unknown user preset id: <id>".
Result<std::size_t> find_user_preset_index(const std::vector<UserPreset>& presets, std::string_view id);

// Id errors come before name errors.
Result<void> rename_user_preset_entry(std::vector<UserPreset>& presets, std::string_view id, std::string_view name);
Result<void> remove_user_preset_entry(std::vector<UserPreset>& presets, std::string_view id);

// True when each value of `current` is within 1e-6 of the preset's value
// under the same key; a key the preset lacks, or a value that is not a
// number, never matches.
bool preset_values_match(const NormalizedPresetValues& preset, const NormalizedPresetValues& current) noexcept;

}  // namespace orlenby_user_presets

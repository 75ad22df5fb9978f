/*
 * Edits a list of presets in memory and converts one preset to and from JSON. The editing
 * functions change the vector the caller passes and do no file access or locking of their own.
 * Adding, renaming and removing finish their checks before touching the list, so a call that
 * returns an error leaves it as it was.
 */
#include "orlenby_user_presets/library.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/text.hpp"

namespace orlenby_user_presets {

namespace {

Error invalid_argument(std::string message) { return {ErrorKind::InvalidArgument, std::move(message)}; }

bool id_taken(const std::vector<UserPreset>& presets, std::string_view id) {
  return std::ranges::any_of(presets, [&](const UserPreset& p) { return p.id == id; });
}

}  // namespace

foundation::json::ordered_json to_json(const UserPreset& preset) {
  foundation::json::ordered_json out = foundation::json::ordered_json::object();
  // ordered_json keeps members as inserted, and encode_user_preset_file writes this same order by
  // hand, so the two must change together.
  out["id"] = preset.id;
  out["name"] = preset.name;
  out["values"] = to_json(preset.values);
  return out;
}

// Length is counted in code points after trimming: outer whitespace costs nothing, and a name of
// exactly kMaxPresetNameChars passes.
Result<std::string> validate_preset_name(std::string_view name) {
  std::string_view trimmed = foundation::text::trim_whitespace(name);
  if (trimmed.empty()) return std::unexpected(invalid_argument("Preset name must not be empty"));
  if (foundation::text::code_point_count(trimmed) > kMaxPresetNameChars)
    return std::unexpected(
        invalid_argument(fmt::format("Preset name must be {} characters or fewer", kMaxPresetNameChars)));
  return std::string(trimmed);
}

Result<std::string> new_user_preset(std::vector<UserPreset>& presets, std::string_view name,
                                    const NormalizedPresetValues& values, std::uint64_t unix_millis) {
  auto trimmed = validate_preset_name(name);
  if (!trimmed) return std::unexpected(std::move(trimmed).error());
  // The time only seeds the id. If ids ending in 1000 and 1001 are taken and unix_millis is 1000,
  // the loop settles on 1002.
  std::string id = fmt::format("{}{}", kUserIdPrefix, unix_millis);
  while (id_taken(presets, id)) id = fmt::format("{}{}", kUserIdPrefix, ++unix_millis);
  presets.push_back({id, std::move(*trimmed), values});
  return id;
}

// The prefix is checked before the search, so an id without it gives the factory error even if the
// list holds it. The index holds until the list changes.
Result<std::size_t> find_user_preset_index(const std::vector<UserPreset>& presets, std::string_view id) {
  if (!id.starts_with(kUserIdPrefix))
    return std::unexpected(invalid_argument(fmt::format("Factory presets cannot be modified: {}", id)));
  auto found = std::ranges::find_if(presets, [&](const UserPreset& p) { return p.id == id; });
  if (found == presets.end()) return std::unexpected(invalid_argument(fmt::format("Unknown user preset id: {}", id)));
  return static_cast<std::size_t>(found - presets.begin());
}

Result<void> rename_user_preset_entry(std::vector<UserPreset>& presets, std::string_view id, std::string_view name) {
  auto index = find_user_preset_index(presets, id);
  if (!index) return std::unexpected(std::move(index).error());
  auto trimmed = validate_preset_name(name);
  if (!trimmed) return std::unexpected(std::move(trimmed).error());
  presets[*index].name = std::move(*trimmed);
  return {};
}

Result<void> remove_user_preset_entry(std::vector<UserPreset>& presets, std::string_view id) {
  auto index = find_user_preset_index(presets, id);
  if (!index) return std::unexpected(std::move(index).error());
  presets.erase(presets.begin() + static_cast<std::ptrdiff_t>(*index));
  return {};
}

// Runs over the entries of `current` alone: a key missing from `preset` fails the match, extra
// keys in `preset` are ignored, and an empty `current` matches anything. The tolerance is
// absolute: 0.5 matches 0.5000005 but not 0.50001.
bool preset_values_match(const NormalizedPresetValues& preset, const NormalizedPresetValues& current) noexcept {
  return std::ranges::all_of(current.entries(), [&](const NormalizedPresetValues::Entry& entry) {
    const std::optional<double> stored = preset.get(entry.key);
    // A NaN difference fails the comparison, so it never counts as a match.
    return stored && std::fabs(*stored - entry.value) <= 1e-6;
  });
}

foundation::json::Result<UserPreset> decode_user_preset(const foundation::json::Value& value, PresetKeys keys) {
  UserPreset preset;
  auto done = foundation::json::RecordReader(value, "UserPreset")
                  .required("id", preset.id)
                  .required("name", preset.name)
                  .required("values", preset_values_field(preset.values, keys))
                  .finish();
  if (!done) return std::unexpected(std::move(done).error());
  return preset;
}

}  // namespace orlenby_user_presets

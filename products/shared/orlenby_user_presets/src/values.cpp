/*
 * Stores preset values as key and number pairs in insertion order, and converts them to and from
 * JSON. Decoding is driven by the caller's key table, and the numbers read are turned into entries
 * only once the whole record has been accepted.
 */
#include "orlenby_user_presets/values.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orlenby_user_presets {

NormalizedPresetValues::NormalizedPresetValues(PresetKeys keys, std::span<const double> values) {
  // The shorter of the two lists decides; surplus keys or values are dropped.
  const std::size_t n = std::min(keys.size(), values.size());
  entries_.reserve(n);
  // Going through set means a repeated key keeps its first position and takes its last value.
  for (std::size_t i = 0; i < n; ++i) set(keys[i].key, values[i]);
}

std::optional<double> NormalizedPresetValues::get(std::string_view key) const noexcept {
  auto found = std::ranges::find(entries_, key, &Entry::key);
  if (found == entries_.end()) return std::nullopt;
  return found->value;
}

void NormalizedPresetValues::set(std::string_view key, double value) {
  auto found = std::ranges::find(entries_, key, &Entry::key);
  if (found != entries_.end()) {
    found->value = value;
    return;
  }
  entries_.push_back({std::string(key), value});
}

foundation::json::ordered_json to_json(const NormalizedPresetValues& values) {
  foundation::json::ordered_json out = foundation::json::ordered_json::object();
  for (const NormalizedPresetValues::Entry& entry : values.entries()) out[entry.key] = entry.value;
  return out;
}

foundation::json::Result<NormalizedPresetValues> decode_preset_values(const foundation::json::Value& value,
                                                                      PresetKeys keys) {
  std::vector<double> read(keys.size());
  foundation::json::RecordReader reader(value, "NormalizedPresetValues");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].when_missing) {
      // The default goes in first, so a missing key leaves it in place.
      read[i] = *keys[i].when_missing;
      reader.optional(keys[i].key, read[i]);
    } else {
      reader.required(keys[i].key, read[i]);
    }
  }
  // Reading errors surface here, so the numbers must not be used before this check.
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done).error());
  return NormalizedPresetValues(keys, read);
}

}  // namespace orlenby_user_presets

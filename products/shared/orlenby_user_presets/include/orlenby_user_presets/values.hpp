// The normalised parameter values a preset recalls, by key, and their JSON
// form. The product names its keys; this module knows none.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"

namespace orlenby_user_presets {

// One value of a product's presets: its key and, for a key that older
// presets may lack, the value such a preset reads as (nothing: required).
struct PresetKey {
  std::string_view key;
  std::optional<double> when_missing;
};

// A product's preset keys in the order their values are written. The list
// is a product constant: it outlives everything that refers to it.
using PresetKeys = std::span<const PresetKey>;

class NormalizedPresetValues {
 public:
  struct Entry {
    std::string key;
    double value = 0.0;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  NormalizedPresetValues() = default;
  // values[i] under keys[i], in that order; the two have the same length.
  NormalizedPresetValues(PresetKeys keys, std::span<const double> values);

  // The value under `key`, or nothing.
  std::optional<double> get(std::string_view key) const noexcept;
  // Replaces the value under `key`, or adds it last.
  void set(std::string_view key, double value);

  // In the order they were first set.
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  friend bool operator==(const NormalizedPresetValues&, const NormalizedPresetValues&) = default;

 private:
  std::vector<Entry> entries_;
};

// Members in entry order; a value that is not finite is written as null.
foundation::json::ordered_json to_json(const NormalizedPresetValues& values);

// The values of `keys`, in key order, from an object of numbers (or an array
// in key order). A required key that is missing is an error; a missing
// optional key reads as its `when_missing`; unknown members are ignored.
// Values are taken as they are, without a range check.
foundation::json::Result<NormalizedPresetValues> decode_preset_values(const foundation::json::Value& value,
                                                                      PresetKeys keys);

// A RecordReader field that decodes preset values of `keys` into `out`.
inline auto preset_values_field(NormalizedPresetValues& out, PresetKeys keys) {
  return [&out, keys](const foundation::json::Value& value) -> foundation::json::Result<void> {
    auto decoded = decode_preset_values(value, keys);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    out = std::move(*decoded);
    return {};
  };
}

}  // namespace orlenby_user_presets

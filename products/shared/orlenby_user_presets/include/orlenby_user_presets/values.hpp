// The seven normalised parameter values a preset recalls, and their JSON form.
#pragma once

#include <string_view>

#include "foundation/json.hpp"

namespace orlenby_user_presets {

struct NormalizedPresetValues {
  double dry_wet = 1.0;
  double soft_clip_enable = 1.0;
  double curve = 0.5;
  double clean_below = 0.875;
  double ceiling = 1.0;
  double inflate = 0.0;
  double inflate_enable = 0.0;

  friend bool operator==(const NormalizedPresetValues&, const NormalizedPresetValues&) = default;
};

// Members in declaration order; a value that is not finite is written as null.
foundation::json::ordered_json to_json(const NormalizedPresetValues& values);

}  // namespace orlenby_user_presets

// "dry_wet", "curve", "clean_below" and "ceiling" are required; a missing
// "soft_clip_enable" reads as 1, "inflate" and "inflate_enable" as 0. Values
// are taken as they are, without a range check.
template <>
struct foundation::json::Decode<orlenby_user_presets::NormalizedPresetValues> {
  static Result<orlenby_user_presets::NormalizedPresetValues> decode(const Value& value);
};

// The product, the values and the file of one preset that the preset file
// tests of every system share.
#pragma once

#include "orlenby_user_presets/file.hpp"
#include "test_keys.hpp"

namespace orlenby_user_presets::testing {

inline const UserPresetProduct kProduct{"Vantrel Pro", 2, kKeys};
inline const NormalizedPresetValues kDrumValues = values({1.0, 1.0, 0.69, 0.875, 0.9583333333333334, 0.0, 0.0});

inline constexpr char kOnePresetFile[] = R"({
  "schema_version": 2,
  "presets": [
    {
      "id": "user:1700000000000",
      "name": "Drums",
      "values": {
        "dry_wet": 1.0,
        "soft_clip_enable": 1.0,
        "curve": 0.69,
        "clean_below": 0.875,
        "ceiling": 0.9583333333333334,
        "inflate": 0.0,
        "inflate_enable": 0.0
      }
    }
  ]
})";

}  // namespace orlenby_user_presets::testing

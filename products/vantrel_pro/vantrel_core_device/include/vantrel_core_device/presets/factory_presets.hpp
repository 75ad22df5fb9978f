// The compiled-in factory presets, the preset catalog the editor browses
// (factory presets, then user presets), and the active preset's dirty rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orlenby_user_presets/library.hpp"
#include "vantrel_core_device/state_keys/preset_keys.hpp"
#include "vantrel_core_device/state_keys/records.hpp"
#include "vantrel_parameters/core_device_error.hpp"
#include "vantrel_parameters/parameter_set.hpp"
#include "vantrel_parameters/parameter_store.hpp"

namespace vantrel_pro_core_device::presets {

using orlenby_user_presets::NormalizedPresetValues;
using orlenby_user_presets::UserPreset;
using state_keys::ActivePresetPersistentState;
using state_keys::PRESET_KEYS;

inline constexpr std::string_view kDefaultPresetId = "initial-state";

// One factory preset in the units the sound designer chose; the toggles are
// stored as "off" flags.
struct FactoryPresetRow {
  std::string_view id;
  std::string_view name;
  std::array<std::string_view, 2> tags;  // empty texts are no tag
  double dry_wet_percent;
  double curve;  // -100..100
  double clean_below_db;
  double ceiling_db;
  double inflate_percent;
  bool soft_clip_off;
  bool inflate_off;
};

inline constexpr std::array<FactoryPresetRow, 9> FACTORY_PRESETS{{
    {"initial-state", "Default Preset", {}, 100, 0, -3, 0, 0, false, true},
    {"mastering-gentle", "Mastering Gentle", {"Master", "Transparent"}, 100, 38, -3, -1, 0, false, true},
    {"mastering-aggressive", "Mastering Aggressive", {"Master", "Aggressive"}, 100, 100, -3, -2, 15, false, false},
    {"acoustic-drum-bus", "Acoustic Drum Bus", {"Drums", "Bus"}, 50, 38, -14, -12, 60, false, false},
    {"electric-drum-bus", "Electric Drum Bus", {"Drums", "Bus"}, 50, 0, -16, -14, 60, false, false},
    {"percussion-peak-control",
     "Percussion Peak Control",
     {"Percussion", "Transparent"},
     70,
     0,
     -16,
     -13,
     40,
     false,
     false},
    {"acoustic-guitar-smooth", "Acoustic Guitar Smooth", {"Guitar", "Smooth"}, 100, 0, -22, -12, 50, false, false},
    {"club-kick-impact", "Club Kick Impact", {"Drums", "Punchy"}, 100, 0, -12, -10.5, 0, false, true},
    {"bass-density", "Bass Density", {"Bass", "Warm"}, 35, 38, -16, -12, 70, false, false},
}};

enum class PresetOrigin : std::uint8_t { Factory, User };
std::string_view preset_origin_name(PresetOrigin origin) noexcept;  // "factory", "user"

struct PresetCatalogEntry {
  std::string id;
  std::string name;
  std::vector<std::string> tags;
  NormalizedPresetValues values;
  PresetOrigin origin = PresetOrigin::Factory;
  friend bool operator==(const PresetCatalogEntry&, const PresetCatalogEntry&) = default;
};

// The preset's value for parameter `id`; the parameter's default when the
// preset lacks it.
double preset_value(const NormalizedPresetValues& values, std::uint32_t id) noexcept;

// A row's normalised values, each clamped to 0..1.
NormalizedPresetValues factory_row_values(const FactoryPresetRow& row);
// Appends one factory entry per row, in row order.
void convert_factory_presets(std::span<const FactoryPresetRow> rows, std::vector<PresetCatalogEntry>& out);
std::vector<PresetCatalogEntry> factory_preset_values();

// Factory entries, then the user presets in list order (no tags, origin user).
std::vector<PresetCatalogEntry> build_preset_catalog(std::span<const UserPreset> user_presets);

// The first entry with exactly that id, or ErrorKind::InvalidArgument "Unknown preset id: <id>".
CoreDeviceResult<PresetCatalogEntry> find_catalog_preset(std::span<const PresetCatalogEntry> catalog,
                                                         std::string_view id);

// The "initial-state" factory entry as the active preset.
ActivePresetPersistentState default_preset();

// The preset parameters as the store holds them now.
NormalizedPresetValues current_preset_values(const params::ParameterStore& store);
// True when the preset's values all lie within 1e-6 of the store's cells.
bool active_preset_matches_parameters(const ActivePresetPersistentState& active, const params::ParameterStore& store);

// The parameter writes of applying a preset, in the order they are made:
// Dry/Wet, Soft Clip Enable, Curve, Clean Below, Inflate Enable, Inflate,
// Ceiling (the enables before the values they gate, the ceiling last).
std::array<std::pair<std::uint32_t, double>, params::kPresetParamCount> preset_parameter_writes(
    const NormalizedPresetValues& values) noexcept;

struct ActivePresetState {
  std::string preset_id;
  std::string name;
  bool dirty = false;
  friend bool operator==(const ActivePresetState&, const ActivePresetState&) = default;
};
ActivePresetState active_preset_state(const ActivePresetPersistentState& active, const params::ParameterStore& store);

// One entry of the list the editor receives: five named values (Ceiling,
// Clean Below, Curve, Inflate, Dry/Wet) with their "takes part" flags.
struct PresetItem {
  std::string id;
  std::string name;
  std::vector<std::string> tags;
  std::vector<params::NamedParamValue> values;
  PresetOrigin origin = PresetOrigin::Factory;
};
PresetItem preset_list_item(const PresetCatalogEntry& entry);

enum class PresetStep : std::uint8_t { Previous, Next };
// Index of the entry a step lands on: the neighbour of the active id, wrapping
// at both ends; from an id not in the catalog, next gives the first entry and
// previous the last. The catalog must not be empty.
std::size_t step_target_index(std::span<const PresetCatalogEntry> catalog, std::string_view active_id,
                              PresetStep step) noexcept;

}  // namespace vantrel_pro_core_device::presets

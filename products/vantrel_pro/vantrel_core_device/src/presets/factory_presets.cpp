/*
 * Builds the preset catalog from the factory table and the user's presets, and compares or applies
 * preset values against the live parameters. Values travel as normalized numbers: factory rows in
 * percent and dB are converted once, user presets are copied as they are, and both end up as the
 * same catalog entry type. Lookup, stepping and list display then work on those entries alone.
 * Nothing here writes to the parameter store; preset_parameter_writes only returns the id and
 * value pairs to write.
 */
#include "vantrel_core_device/presets/factory_presets.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/fatal.hpp"

namespace vantrel_pro_core_device::presets {

namespace {

namespace pid = params::param_id;
using params::clamp01;

// The preset parameters in the order applying a preset writes them.
constexpr std::array<std::uint32_t, params::kPresetParamCount> kWriteOrder{
    pid::kDryWet,        pid::kSoftClipEnable, pid::kCurve,  pid::kCleanBelow,
    pid::kInflateEnable, pid::kInflate,        pid::kCeiling};
// Adding a parameter to PRESET_PARAMS without placing it in kWriteOrder, or listing one twice,
// stops the build here.
static_assert(std::ranges::is_permutation(kWriteOrder, params::PRESET_PARAMS),
              "applying a preset writes each preset parameter once");

// Preset values from one value per parameter id.
NormalizedPresetValues values_by_id(const std::array<double, params::kParamCount>& by_id) {
  // Value i is paired with PRESET_KEYS[i] but picked through PRESET_PARAMS[i], so the two tables
  // have to stay in the same order.
  std::array<double, params::kPresetParamCount> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = by_id[params::PRESET_PARAMS[i]];
  return NormalizedPresetValues(PRESET_KEYS, values);
}

}  // namespace

std::string_view preset_origin_name(PresetOrigin origin) noexcept {
  return origin == PresetOrigin::User ? "user" : "factory";
}

// A key missing from the values yields the parameter's default. The id indexes PARAMETERS without
// a range check, so it must be a valid parameter id.
double preset_value(const NormalizedPresetValues& values, std::uint32_t id) noexcept {
  return values.get(params::PARAMETERS[id].preset.key).value_or(params::param_default_value(id));
}

NormalizedPresetValues factory_row_values(const FactoryPresetRow& row) {
  // A preset parameter the row does not set keeps its default.
  std::array<double, params::kParamCount> by_id{};
  for (std::size_t id = 0; id < by_id.size(); ++id) by_id[id] = params::param_default_value(id);
  by_id[pid::kDryWet] = clamp01(row.dry_wet_percent / 100.0);
  // The row stores the switch inverted, as "off", so a row that leaves the flag false has soft
  // clip enabled.
  by_id[pid::kSoftClipEnable] = row.soft_clip_off ? 0.0 : 1.0;
  // Maps a signed percentage onto 0 to 1 with zero in the middle: -50 gives (-0.5 + 1) * 0.5 =
  // 0.25, and 0 gives 0.5.
  by_id[pid::kCurve] = clamp01((row.curve / 100.0 + 1.0) * 0.5);
  by_id[pid::kCleanBelow] = params::normalized_from_unit(params::PARAMETERS[pid::kCleanBelow], row.clean_below_db);
  by_id[pid::kCeiling] = params::normalized_from_unit(params::PARAMETERS[pid::kCeiling], row.ceiling_db);
  by_id[pid::kInflate] = clamp01(row.inflate_percent / 100.0);
  by_id[pid::kInflateEnable] = row.inflate_off ? 0.0 : 1.0;
  return values_by_id(by_id);
}

void convert_factory_presets(std::span<const FactoryPresetRow> rows, std::vector<PresetCatalogEntry>& out) {
  for (const FactoryPresetRow& row : rows) {
    PresetCatalogEntry entry{
        std::string(row.id), std::string(row.name), {}, factory_row_values(row), PresetOrigin::Factory};
    // Empty tags are dropped, so an entry may carry fewer tags than its row has slots.
    for (std::string_view tag : row.tags)
      if (!tag.empty()) entry.tags.emplace_back(tag);
    out.push_back(std::move(entry));
  }
}

std::vector<PresetCatalogEntry> factory_preset_values() {
  std::vector<PresetCatalogEntry> out;
  out.reserve(FACTORY_PRESETS.size());
  convert_factory_presets(FACTORY_PRESETS, out);
  return out;
}

// Factory entries come first, then user presets in the order given. Searches take the first match,
// so a factory preset wins if a user preset has the same id.
std::vector<PresetCatalogEntry> build_preset_catalog(std::span<const UserPreset> user_presets) {
  std::vector<PresetCatalogEntry> out;
  out.reserve(FACTORY_PRESETS.size() + user_presets.size());
  convert_factory_presets(FACTORY_PRESETS, out);
  for (const UserPreset& preset : user_presets)
    out.push_back({preset.id, preset.name, {}, preset.values, PresetOrigin::User});
  return out;
}

CoreDeviceResult<PresetCatalogEntry> find_catalog_preset(std::span<const PresetCatalogEntry> catalog,
                                                         std::string_view id) {
  auto found = std::ranges::find_if(catalog, [&](const PresetCatalogEntry& e) { return e.id == id; });
  if (found == catalog.end())
    return std::unexpected(device_error(ErrorKind::InvalidArgument, fmt::format("Unknown preset id: {}", id)));
  // Returns a copy, which lets default_preset search a temporary catalog and keep the result after
  // that catalog is gone.
  return *found;
}

ActivePresetPersistentState default_preset() {
  auto entry = find_catalog_preset(factory_preset_values(), kDefaultPresetId);
  if (!entry) foundation::fatal("Default Preset must exist in the factory catalog");
  return {std::move(entry->id), std::move(entry->name), entry->values};
}

NormalizedPresetValues current_preset_values(const params::ParameterStore& store) {
  std::array<double, params::kParamCount> by_id{};
  for (std::uint32_t id = 0; id < by_id.size(); ++id) by_id[id] = store.value(id);
  return values_by_id(by_id);
}

bool active_preset_matches_parameters(const ActivePresetPersistentState& active, const params::ParameterStore& store) {
  return orlenby_user_presets::preset_values_match(active.values, current_preset_values(store));
}

// Every preset parameter gets a write. One that the preset lacks is set to its default instead of
// keeping its current value.
std::array<std::pair<std::uint32_t, double>, params::kPresetParamCount> preset_parameter_writes(
    const NormalizedPresetValues& values) noexcept {
  std::array<std::pair<std::uint32_t, double>, params::kPresetParamCount> writes{};
  for (std::size_t i = 0; i < writes.size(); ++i) writes[i] = {kWriteOrder[i], preset_value(values, kWriteOrder[i])};
  return writes;
}

ActivePresetState active_preset_state(const ActivePresetPersistentState& active, const params::ParameterStore& store) {
  // The last field is true once the store no longer matches the values kept with the active
  // preset.
  return {active.preset_id, active.name, !active_preset_matches_parameters(active, store)};
}

PresetItem preset_list_item(const PresetCatalogEntry& entry) {
  const auto value = [&](std::uint32_t id) { return preset_value(entry.values, id); };
  // Normalized switches count as on from 0.5 upward. The result is passed along with the
  // parameters that depend on the switch: clean below and curve follow soft clip, inflate follows
  // its own enable, while ceiling and dry/wet are fixed at 1.
  const std::uint8_t soft_clip = value(pid::kSoftClipEnable) >= 0.5 ? 1 : 0;
  const std::uint8_t inflate = value(pid::kInflateEnable) >= 0.5 ? 1 : 0;
  const std::array<params::NamedParamEntry, 5> entries{{
      {pid::kCeiling, value(pid::kCeiling), 1},
      {pid::kCleanBelow, value(pid::kCleanBelow), soft_clip},
      {pid::kCurve, value(pid::kCurve), soft_clip},
      {pid::kInflate, value(pid::kInflate), inflate},
      {pid::kDryWet, value(pid::kDryWet), 1},
  }};
  return {entry.id, entry.name, entry.tags, params::named_param_values(entries), entry.origin};
}

std::size_t step_target_index(std::span<const PresetCatalogEntry> catalog, std::string_view active_id,
                              PresetStep step) noexcept {
  const std::size_t n = catalog.size();
  auto found = std::ranges::find_if(catalog, [&](const PresetCatalogEntry& e) { return e.id == active_id; });
  // With an unknown active id, Next starts at the first entry and any other step at the last.
  if (found == catalog.end()) return step == PresetStep::Next ? 0 : n - 1;
  const auto i = static_cast<std::size_t>(found - catalog.begin());
  // Adding n before subtracting keeps the unsigned index from wrapping below zero. With n = 4,
  // stepping back from 0 gives (0 + 4 - 1) % 4 = 3, and Next from 3 gives 0.
  return step == PresetStep::Next ? (i + 1) % n : (i + n - 1) % n;
}

}  // namespace vantrel_pro_core_device::presets

#include "vantrel_core_device/presets/factory_presets.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/fatal.hpp"

namespace vantrel_pro_core_device::presets {

namespace {

namespace pid = params::param_id;
using params::clamp01;

}  // namespace

std::string_view preset_origin_name(PresetOrigin origin) noexcept {
  return origin == PresetOrigin::User ? "user" : "factory";
}

NormalizedPresetValues factory_row_values(const FactoryPresetRow& row) noexcept {
  return {
      .dry_wet = clamp01(row.dry_wet_percent / 100.0),
      .soft_clip_enable = row.soft_clip_off ? 0.0 : 1.0,
      .curve = clamp01((row.curve / 100.0 + 1.0) * 0.5),
      .clean_below = params::normalized_from_unit(params::PARAMETERS[pid::kCleanBelow], row.clean_below_db),
      .ceiling = params::normalized_from_unit(params::PARAMETERS[pid::kCeiling], row.ceiling_db),
      .inflate = clamp01(row.inflate_percent / 100.0),
      .inflate_enable = row.inflate_off ? 0.0 : 1.0,
  };
}

void convert_factory_presets(std::span<const FactoryPresetRow> rows, std::vector<PresetCatalogEntry>& out) {
  for (const FactoryPresetRow& row : rows) {
    PresetCatalogEntry entry{std::string(row.id), std::string(row.name), {}, factory_row_values(row), PresetOrigin::Factory};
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

std::vector<PresetCatalogEntry> build_preset_catalog(std::span<const UserPreset> user_presets) {
  std::vector<PresetCatalogEntry> out;
  out.reserve(FACTORY_PRESETS.size() + user_presets.size());
  convert_factory_presets(FACTORY_PRESETS, out);
  for (const UserPreset& preset : user_presets) out.push_back({preset.id, preset.name, {}, preset.values, PresetOrigin::User});
  return out;
}

CoreDeviceResult<PresetCatalogEntry> find_catalog_preset(std::span<const PresetCatalogEntry> catalog, std::string_view id) {
  auto found = std::ranges::find_if(catalog, [&](const PresetCatalogEntry& e) { return e.id == id; });
  if (found == catalog.end())
    return std::unexpected(device_error(ErrorKind::InvalidArgument, fmt::format("Unknown preset id: {}", id)));
  return *found;
}

ActivePresetPersistentState default_preset() {
  auto entry = find_catalog_preset(factory_preset_values(), kDefaultPresetId);
  if (!entry) foundation::fatal("Default Preset must exist in the factory catalog");
  return {std::move(entry->id), std::move(entry->name), entry->values};
}

NormalizedPresetValues current_preset_values(const params::ParameterStore& store) noexcept {
  return {
      .dry_wet = store.value(pid::kDryWet),
      .soft_clip_enable = store.value(pid::kSoftClipEnable),
      .curve = store.value(pid::kCurve),
      .clean_below = store.value(pid::kCleanBelow),
      .ceiling = store.value(pid::kCeiling),
      .inflate = store.value(pid::kInflate),
      .inflate_enable = store.value(pid::kInflateEnable),
  };
}

bool active_preset_matches_parameters(const ActivePresetPersistentState& active,
                                      const params::ParameterStore& store) noexcept {
  return orlenby_user_presets::preset_values_match(active.values, current_preset_values(store));
}

std::array<std::pair<std::uint32_t, double>, 7> preset_parameter_writes(const NormalizedPresetValues& v) noexcept {
  return {{
      {pid::kDryWet, v.dry_wet},
      {pid::kSoftClipEnable, v.soft_clip_enable},
      {pid::kCurve, v.curve},
      {pid::kCleanBelow, v.clean_below},
      {pid::kInflateEnable, v.inflate_enable},
      {pid::kInflate, v.inflate},
      {pid::kCeiling, v.ceiling},
  }};
}

ActivePresetState active_preset_state(const ActivePresetPersistentState& active, const params::ParameterStore& store) {
  return {active.preset_id, active.name, !active_preset_matches_parameters(active, store)};
}

PresetItem preset_list_item(const PresetCatalogEntry& entry) {
  const NormalizedPresetValues& v = entry.values;
  const std::uint8_t soft_clip = v.soft_clip_enable >= 0.5 ? 1 : 0;
  const std::uint8_t inflate = v.inflate_enable >= 0.5 ? 1 : 0;
  const std::array<params::NamedParamEntry, 5> entries{{
      {pid::kCeiling, v.ceiling, 1},
      {pid::kCleanBelow, v.clean_below, soft_clip},
      {pid::kCurve, v.curve, soft_clip},
      {pid::kInflate, v.inflate, inflate},
      {pid::kDryWet, v.dry_wet, 1},
  }};
  return {entry.id, entry.name, entry.tags, params::named_param_values(entries), entry.origin};
}

std::size_t step_target_index(std::span<const PresetCatalogEntry> catalog, std::string_view active_id,
                              PresetStep step) noexcept {
  const std::size_t n = catalog.size();
  auto found = std::ranges::find_if(catalog, [&](const PresetCatalogEntry& e) { return e.id == active_id; });
  if (found == catalog.end()) return step == PresetStep::Next ? 0 : n - 1;
  const auto i = static_cast<std::size_t>(found - catalog.begin());
  return step == PresetStep::Next ? (i + 1) % n : (i + n - 1) % n;
}

}  // namespace vantrel_pro_core_device::presets

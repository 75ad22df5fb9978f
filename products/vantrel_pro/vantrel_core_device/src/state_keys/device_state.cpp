/*
 * Converts between the parameter store and the saved device state, in both directions. Saving
 * captures the store into DeviceStateKeys, then encodes each key as JSON bytes, with parameter
 * values collected separately. Restoring runs in two stages: plan_state_restore decodes and checks
 * everything into a RestorePlan, and apply_to_store copies that plan into the store. Because the
 * first stage never touches the store, a state that fails to load leaves the current settings
 * unchanged.
 */
#include "vantrel_core_device/state_keys/device_state.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vantrel_parameters/option_tables.hpp"
#include "vantrel_parameters/parameter_set.hpp"

namespace vantrel_pro_core_device::state_keys {

namespace {

using params::ParameterStore;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

CoreDeviceError data_loss(std::string message) { return device_error(ErrorKind::DataLoss, std::move(message)); }
CoreDeviceError invalid_argument(std::string message) {
  return device_error(ErrorKind::InvalidArgument, std::move(message));
}

template <typename T>
bool contains(const auto& list, T value) {
  return std::ranges::find(list, value) != list.end();
}

const std::vector<std::uint8_t>* find_key(const CustomProperties& properties, std::string_view key) {
  auto found = properties.find(std::string(key));
  return found == properties.end() ? nullptr : &found->second;
}

// Decodes the key when present; a failure is "Failed to restore <label>: <reader error>".
template <typename T, typename Decoder>
CoreDeviceResult<bool> restore_key(const CustomProperties& properties, std::string_view key, std::string_view label,
                                   Decoder decoder, T& out) {
  // A missing key returns false and a decoded one returns true. out is assigned only after a
  // successful decode, so whatever default the caller put there survives a missing key.
  const auto* bytes = find_key(properties, key);
  if (bytes == nullptr) return false;
  auto decoded = decoder(as_text(*bytes));
  if (!decoded)
    return std::unexpected(data_loss(fmt::format("Failed to restore {}: {}", label, decoded.error().to_string())));
  out = std::move(*decoded);
  return true;
}

CoreDeviceResult<void> check_oversampling(OversamplingPersistentState& s) {
  // Factors 128 and 256 are lowered to 64 in the caller's struct before the list check, so 64 is
  // the value that is checked and later applied.
  if (s.custom_factor == 128 || s.custom_factor == 256) s.custom_factor = 64;
  // The mode may have been saved as a plain number, which read_mode does not bound, so this is
  // where an index beyond the table is refused.
  if (s.mode >= params::OVERSAMPLING_MODES.size())
    return std::unexpected(invalid_argument(fmt::format("Unknown oversampling mode: {}", s.mode)));
  if (!contains(params::CUSTOM_OVERSAMPLING_FACTORS, s.custom_factor))
    return std::unexpected(invalid_argument(fmt::format("Unknown custom oversampling factor: {}", s.custom_factor)));
  if (!contains(params::IIR_FILTER_ORDERS, s.filter_order))
    return std::unexpected(invalid_argument(fmt::format("Unknown IIR filter order: {}", s.filter_order)));
  return {};
}

CoreDeviceResult<params::PhaseMode> phase_mode_code(std::string_view name) {
  if (const auto code = params::code_named<params::PhaseMode>(params::PHASE_MODES, name)) return *code;
  return std::unexpected(invalid_argument(fmt::format("Unknown phase mode: {}", name)));
}

// Defaults of a key that is missing.
DeviceStateKeys restore_defaults(VantrelMeterScale initial_meter_scale, ActivePresetPersistentState active_preset) {
  return {initial_meter_scale, restore_default_oversampling(), params::PhaseMode::Linear, std::move(active_preset),
          false};
}

}  // namespace

OversamplingPersistentState restore_default_oversampling() noexcept {
  // Mode index 1, custom factor 8, filter order 8, ADAA on and the limiter. encode_state_keys
  // leaves the key out for exactly these values, so changing one also changes what states saved
  // without the key restore to.
  return {1, 8, 8, true, StrictCeilingMode::Limiter};
}

OversamplingPersistentState oversampling_from_store(const ParameterStore& store) noexcept {
  // strict_ceiling_name later uses this mode as a table index, so it goes through known_or_off
  // before it is stored.
  return {std::to_underlying(store.oversampling_mode()), store.custom_factor(), store.filter_order(),
          store.adaa_enabled(), params::known_or_off(store.strict_ceiling_mode())};
}

DeviceStateKeys state_keys_from_store(const ParameterStore& store, VantrelMeterScale meter_scale,
                                      ActivePresetPersistentState active_preset, bool clip_bounds_linked) {
  return {meter_scale, oversampling_from_store(store), store.phase_mode(), std::move(active_preset),
          clip_bounds_linked};
}

CustomProperties encode_state_keys(const DeviceStateKeys& keys) {
  CustomProperties out;
  out.emplace(kStateMetaKey, bytes_of(encode_state_meta({})));
  out.emplace(kMeterScaleKey, bytes_of(encode_meter_scale(keys.meter_scale)));
  // Compared with the same defaults that restore_defaults uses, so leaving the key out loses
  // nothing.
  if (keys.oversampling != restore_default_oversampling())
    out.emplace(kOversamplingKey, bytes_of(encode_oversampling(keys.oversampling)));
  if (keys.phase_mode != params::PhaseMode::Linear) {
    const auto code = std::to_underlying(keys.phase_mode);
    // A code beyond the table is saved under the name of entry 1 instead of reading past the end.
    const auto name = code < params::PHASE_MODES.size() ? params::PHASE_MODES[code].name : params::PHASE_MODES[1].name;
    out.emplace(kPhaseModeKey, bytes_of(encode_phase_mode({std::string(name)})));
  }
  out.emplace(kActivePresetKey, bytes_of(encode_active_preset(keys.active_preset)));
  if (keys.clip_bounds_linked) out.emplace(kClipBoundsLinkKey, bytes_of(encode_clip_bounds_link({true})));
  return out;
}

ParamValues saved_param_values(const ParameterStore& store) {
  ParamValues out;
  // Parameters still at their default are saved too, so a later change of defaults does not alter
  // a state that has been saved.
  for (std::uint32_t id = 0; id < params::kParamCount; ++id) out.emplace(id, store.value(id));
  return out;
}

CoreDeviceResult<RestorePlan> plan_state_restore(std::uint32_t version, const ParamValues& params,
                                                 const CustomProperties& properties,
                                                 VantrelMeterScale initial_meter_scale,
                                                 ActivePresetPersistentState default_active_preset) {
  if (version != kDeviceStateVersion)
    return std::unexpected(data_loss(fmt::format("unsupported plugin state format_version: {}", version)));

  // Starts from the defaults, and each key found below overwrites its own part.
  RestorePlan plan;
  plan.keys = restore_defaults(initial_meter_scale, std::move(default_active_preset));
  const auto* meta_bytes = find_key(properties, kStateMetaKey);
  if (meta_bytes == nullptr) {
    // Without the metadata key the other state keys are ignored even if present, and the store's
    // parameters go back to their defaults. The parameter values passed in are still planned
    // further down and land on top of that reset.
    plan.reset_parameters = true;
  } else {
    auto meta = decode_state_meta(as_text(*meta_bytes));
    if (!meta)
      return std::unexpected(
          data_loss(fmt::format("Failed to restore Vantrel state metadata: {}", meta.error().to_string())));
    // Only an exact match is accepted, so raising kDeviceSchemaVersion rejects states that carry
    // the earlier number.
    if (meta->device_schema_version != kDeviceSchemaVersion)
      return std::unexpected(
          data_loss(fmt::format("Unsupported Vantrel device schema version: {}", meta->device_schema_version)));

    DeviceStateKeys& keys = plan.keys;
    auto meter = restore_key(properties, kMeterScaleKey, "meter scale", decode_meter_scale, keys.meter_scale);
    if (!meter) return std::unexpected(std::move(meter).error());

    auto oversampling =
        restore_key(properties, kOversamplingKey, "oversampling settings", decode_oversampling, keys.oversampling);
    if (!oversampling) return std::unexpected(std::move(oversampling).error());
    // Also runs when the key was missing, so the defaults themselves must pass the same checks.
    if (auto checked = check_oversampling(keys.oversampling); !checked)
      return std::unexpected(std::move(checked).error());

    // A missing key restores the mode named first in PHASE_MODES, because this name is what goes
    // through the lookup below.
    PhaseModePersistentState phase{std::string(params::PHASE_MODES[0].name)};
    auto phase_found = restore_key(properties, kPhaseModeKey, "phase mode", decode_phase_mode, phase);
    if (!phase_found) return std::unexpected(std::move(phase_found).error());
    auto phase_code = phase_mode_code(phase.value);
    if (!phase_code) return std::unexpected(std::move(phase_code).error());
    keys.phase_mode = *phase_code;

    ClipBoundsLinkPersistentState link;
    auto link_found = restore_key(properties, kClipBoundsLinkKey, "clip bounds link", decode_clip_bounds_link, link);
    if (!link_found) return std::unexpected(std::move(link_found).error());
    keys.clip_bounds_linked = link.linked;

    auto active =
        restore_key(properties, kActivePresetKey, "active preset state", decode_active_preset, keys.active_preset);
    if (!active) return std::unexpected(std::move(active).error());
  }

  plan.params.reserve(params.size());
  for (const auto& [id, value] : params) {
    auto row = params::param_index(id);
    // A single unknown parameter id fails the whole restore; it is not skipped.
    if (!row) return std::unexpected(std::move(row).error());
    // Clamped like every other write; a value that is not finite keeps the default.
    const double stored = std::isfinite(value) ? params::sanitize_normalized(*row, value).value_or(0.0)
                                               : params::param_default_value(*row);
    plan.params.emplace_back(id, stored);
  }
  return plan;
}

// Copies oversampling, phase mode and parameter values only. The meter scale, active preset and
// clip bounds link stay in plan.keys for the caller to take.
void apply_to_store(const RestorePlan& plan, ParameterStore& store) noexcept {
  // The reset has to come before the planned values are written at the end, or it would wipe them
  // out.
  if (plan.reset_parameters)
    for (std::uint32_t id = 0; id < params::kParamCount; ++id) store.set_value(id, params::param_default_value(id));
  const OversamplingPersistentState& o = plan.keys.oversampling;
  store.set_custom_factor(o.custom_factor);
  store.set_filter_order(o.filter_order);
  // The mode is converted without a check here, relying on check_oversampling having bounded it
  // while the plan was built.
  store.set_oversampling_mode(params::OversamplingMode{o.mode});
  store.set_adaa_enabled(o.adaa_enabled);
  store.set_strict_ceiling_mode(o.strict_ceiling);
  store.set_phase_mode(plan.keys.phase_mode);
  for (const auto& [id, value] : plan.params) store.set_value(id, value);
}

}  // namespace vantrel_pro_core_device::state_keys

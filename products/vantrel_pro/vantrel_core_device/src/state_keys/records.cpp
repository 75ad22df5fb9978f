/*
 * Reads and writes the JSON text stored under each device state key. Most decoders go through
 * read_record, which parses the text, lets a lambda name the required fields and reports the first
 * failure as an error result. Encoders write option values by name where a table has one, while
 * some readers also accept numbers or booleans in their place. Checks of whether a decoded
 * oversampling value is supported are left to the restore step in device_state.cpp.
 */
#include "vantrel_core_device/state_keys/records.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vantrel_core_device/state_keys/preset_keys.hpp"
#include "vantrel_parameters/option_tables.hpp"

namespace vantrel_pro_core_device::state_keys {

namespace {

namespace json = foundation::json;

// A string is matched against the mode names and gives its position, so the name at index 2 reads
// as 2. Anything else is decoded as a number and returned without a range check.
json::Result<std::uint32_t> read_mode(const json::Value& value) {
  if (value.kind() != json::Value::Kind::String) return json::decode<std::uint32_t>(value);
  std::array<json::EnumName<std::uint32_t>, params::OVERSAMPLING_MODES.size()> names;
  for (std::uint32_t i = 0; i < names.size(); ++i) names[i] = {params::OVERSAMPLING_MODES[i].name, i};
  auto mode = json::enum_from_name<std::uint32_t>(value.as_string(), names);
  // The name lookup is given only the text, so the position in the JSON is attached to its error
  // here.
  if (!mode) mode.error().at(value.end());
  return mode;
}

template <typename T, typename ReadFields>
json::Result<T> read_record(std::string_view text, std::string_view name, ReadFields read_fields) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  T record;
  json::RecordReader reader(*value, name);
  read_fields(reader, record);
  // read_fields returns nothing, so finish() is the one place where a missing or malformed field
  // reaches the caller. Without this check a partly filled record would be returned as valid.
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done).error());
  return record;
}

std::string compact(const json::ordered_json& value) { return json::write(value); }

}  // namespace

// The mode is used directly as an index into STRICT_CEILING_MODES, so callers must pass one that
// the table holds.
std::string_view strict_ceiling_name(StrictCeilingMode mode) noexcept {
  return params::STRICT_CEILING_MODES[static_cast<std::size_t>(mode)].name;
}

// Accepts two forms: a boolean, where true means HardClip and false means Off, or a mode name. The
// limiter can therefore be selected only by name, and other kinds such as numbers or null are
// errors.
json::Result<StrictCeilingMode> read_strict_ceiling_mode(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Bool:
      return value.as_bool() ? StrictCeilingMode::HardClip : StrictCeilingMode::Off;
    case json::Value::Kind::String:
      if (const auto mode = params::code_named<StrictCeilingMode>(params::STRICT_CEILING_MODES, value.as_string()))
        return *mode;
      return std::unexpected(
          json::Error::custom(fmt::format("unknown strict ceiling mode: {}", value.as_string())).at(value.end()));
    default:
      return std::unexpected(
          json::Error::custom("data did not match any variant of untagged enum Stored").at(value.end()));
  }
}

json::Result<VantrelPersistentStateMeta> decode_state_meta(std::string_view text) {
  return read_record<VantrelPersistentStateMeta>(text, "VantrelPersistentStateMeta", [](auto& r, auto& m) {
    r.required("device_schema_version", m.device_schema_version);
  });
}

json::Result<VantrelMeterScale> decode_meter_scale(std::string_view text) {
  return json::read<VantrelMeterScale>(text);
}

json::Result<OversamplingPersistentState> decode_oversampling(std::string_view text) {
  return read_record<OversamplingPersistentState>(text, "OversamplingPersistentState", [](auto& r, auto& s) {
    // Mode and strict ceiling use their own readers because their JSON form differs from the
    // stored field: a name or number becomes an index, and a name or boolean becomes an enum
    // value.
    r.required("mode",
               [&s](const json::Value& v) -> json::Result<void> {
                 auto mode = read_mode(v);
                 if (!mode) return std::unexpected(std::move(mode).error());
                 s.mode = *mode;
                 return {};
               })
        .required("custom_factor", s.custom_factor)
        .required("filter_order", s.filter_order)
        .required("adaa_enabled", s.adaa_enabled)
        .required("strict_ceiling", [&s](const json::Value& v) -> json::Result<void> {
          auto mode = read_strict_ceiling_mode(v);
          if (!mode) return std::unexpected(std::move(mode).error());
          s.strict_ceiling = *mode;
          return {};
        });
  });
}

json::Result<PhaseModePersistentState> decode_phase_mode(std::string_view text) {
  return read_record<PhaseModePersistentState>(text, "PhaseModePersistentState",
                                               [](auto& r, auto& s) { r.required("value", s.value); });
}

json::Result<ClipBoundsLinkPersistentState> decode_clip_bounds_link(std::string_view text) {
  return read_record<ClipBoundsLinkPersistentState>(text, "ClipBoundsLinkPersistentState",
                                                    [](auto& r, auto& s) { r.required("linked", s.linked); });
}

// The values are read against PRESET_KEYS, the same key list that factory presets are built with.
json::Result<ActivePresetPersistentState> decode_active_preset(std::string_view text) {
  return read_record<ActivePresetPersistentState>(text, "ActivePresetPersistentState", [](auto& r, auto& s) {
    r.required("preset_id", s.preset_id)
        .required("name", s.name)
        .required("values", orlenby_user_presets::preset_values_field(s.values, PRESET_KEYS));
  });
}

std::string encode_state_meta(const VantrelPersistentStateMeta& meta) {
  json::ordered_json out = json::ordered_json::object();
  out["device_schema_version"] = meta.device_schema_version;
  return compact(out);
}

// Written as a bare JSON value with no surrounding object, which is why decode_meter_scale does
// not use read_record.
std::string encode_meter_scale(VantrelMeterScale scale) { return compact(vantrel_settings::meter_scale_name(scale)); }

std::string encode_oversampling(const OversamplingPersistentState& state) {
  json::ordered_json out = json::ordered_json::object();
  if (state.mode < params::OVERSAMPLING_MODES.size()) {
    out["mode"] = params::OVERSAMPLING_MODES[state.mode].name;
  } else {
    // An index without a name is kept as a number. read_mode can read it back, but
    // check_oversampling then refuses it on restore.
    out["mode"] = state.mode;
  }
  out["custom_factor"] = state.custom_factor;
  out["filter_order"] = state.filter_order;
  out["adaa_enabled"] = state.adaa_enabled;
  out["strict_ceiling"] = strict_ceiling_name(state.strict_ceiling);
  return compact(out);
}

std::string encode_phase_mode(const PhaseModePersistentState& state) {
  json::ordered_json out = json::ordered_json::object();
  out["value"] = state.value;
  return compact(out);
}

std::string encode_clip_bounds_link(const ClipBoundsLinkPersistentState& state) {
  json::ordered_json out = json::ordered_json::object();
  out["linked"] = state.linked;
  return compact(out);
}

std::string encode_active_preset(const ActivePresetPersistentState& state) {
  json::ordered_json out = json::ordered_json::object();
  out["preset_id"] = state.preset_id;
  out["name"] = state.name;
  out["values"] = orlenby_user_presets::to_json(state.values);
  return compact(out);
}

}  // namespace vantrel_pro_core_device::state_keys

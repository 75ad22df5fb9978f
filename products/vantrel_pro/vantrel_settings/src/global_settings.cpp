/*
 * Converts the global settings record between JSON text and VantrelGlobalSettings, and names and
 * parses its enumerations. Decoding gives a record reader a target or a callback for each key; a
 * callback checks its value before storing it, and a failure makes the whole decode fail. Encoding
 * writes the same keys back, and one set of name tables serves both directions, so the two must be
 * changed together. The schema version is carried through but not judged here, which leaves that
 * check to the caller.
 */
#include "vantrel_settings/global_settings.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantrel_settings {

namespace {

namespace json = foundation::json;

// The returned callback holds references to the target field and the name table, so both must be
// alive when it runs; decode_global_settings uses it up within one expression. A failed lookup
// leaves the field as it was.
template <typename E, std::size_t N>
json::RecordReader::FieldFn enum_field(E& out, const std::array<EnumName<E>, N>& names) {
  return [&out, &names](const json::Value& v) -> json::Result<void> {
    auto decoded = json::decode_enum<E>(v, std::span<const EnumName<E>>(names));
    if (!decoded) return std::unexpected(std::move(decoded).error());
    out = *decoded;
    return {};
  };
}

// One JSON value carries three states: null is NotAsked, true is Granted and false is Refused. A
// value of another kind is an error rather than a refusal. consent_json is the inverse and must
// stay so.
json::Result<void> read_consent(const json::Value& v, CrashReportingConsent& out) {
  if (v.is_null()) {
    out = CrashReportingConsent::NotAsked;
    return {};
  }
  if (v.kind() != json::Value::Kind::Bool) return std::unexpected(json::invalid_type(v, "a boolean or null"));
  out = v.as_bool() ? CrashReportingConsent::Granted : CrashReportingConsent::Refused;
  return {};
}

json::ordered_json consent_json(CrashReportingConsent consent) {
  switch (consent) {
    case CrashReportingConsent::Granted:
      return true;
    case CrashReportingConsent::Refused:
      return false;
    case CrashReportingConsent::NotAsked:
      break;
  }
  // NotAsked breaks out of the switch to here, so an unanswered question is written as null and
  // reads back as unanswered.
  return nullptr;
}

}  // namespace

// The same table decodes the name, so changing an entry also changes which existing files are
// accepted.
std::string_view language_name(VantrelLanguage value) noexcept {
  return json::enum_name<VantrelLanguage>(value, kLanguageNames);
}
std::string_view meter_scale_name(VantrelMeterScale value) noexcept {
  return json::enum_name<VantrelMeterScale>(value, kMeterScaleNames);
}
std::string_view hover_help_name(VantrelHoverHelp value) noexcept {
  return json::enum_name<VantrelHoverHelp>(value, kHoverHelpNames);
}

std::string loudness_reference_message() {
  return fmt::format("Loudness reference must be between {} and {} LUFS", kLoudnessReferenceMinLufs,
                     kLoudnessReferenceMaxLufs);
}

// Names just the first two entries of kFramesPerSecond, so a third rate would need this text
// changed too.
std::string frame_rate_message() {
  return fmt::format("Frame rate must be {} or {}", kFramesPerSecond[0], kFramesPerSecond[1]);
}

std::expected<float, std::string> validate_loudness_reference(float value) {
  // Both limits are themselves accepted; NaN and the infinities are turned away by isfinite.
  if (std::isfinite(value) && value >= kLoudnessReferenceMinLufs && value <= kLoudnessReferenceMaxLufs) return value;
  return std::unexpected(loudness_reference_message());
}

json::Result<VantrelGlobalSettings> decode_global_settings(std::string_view text) {
  auto value = json::parse(text, {.skip_byte_order_mark = true});
  if (!value) return std::unexpected(std::move(value).error());
  VantrelGlobalSettings s;
  // Fills a local record and copies it to s once finish succeeds, so a bad consent value leaves
  // s.diagnostics untouched.
  auto diagnostics = [&s](const json::Value& v) -> json::Result<void> {
    VantrelDiagnosticSettings d;
    auto done = json::RecordReader(v, "VantrelDiagnosticSettings")
                    .optional("crash_reporting_consent",
                              [&d](const json::Value& c) { return read_consent(c, d.crash_reporting_consent); })
                    .finish();
    if (!done) return done;
    s.diagnostics = d;
    return {};
  };
  // The file holds the rate as a plain number. A number that frame_rate_of does not map to a rate
  // becomes an error placed at the end of the value.
  auto frame_rate = [&s](const json::Value& v) -> json::Result<void> {
    auto fps = json::decode<std::uint32_t>(v);
    if (!fps) return std::unexpected(std::move(fps).error());
    const auto rate = frame_rate_of(*fps);
    if (!rate) return std::unexpected(json::Error::custom(frame_rate_message()).at(v.end()));
    s.frame_rate = *rate;
    return {};
  };
  auto loudness_reference = [&s](const json::Value& v) -> json::Result<void> {
    auto reference = json::decode<std::optional<float>>(v);
    if (!reference) return std::unexpected(std::move(reference).error());
    // An empty optional skips the range test and is stored as no reference, which
    // encode_global_settings writes as null.
    if (*reference && !validate_loudness_reference(**reference))
      return std::unexpected(json::Error::custom(loudness_reference_message()).at(v.end()));
    s.loudness_reference = *reference;
    return {};
  };
  // schema_version is the one required key, so an object without it fails to decode instead of
  // passing for some version.
  auto done = json::RecordReader(*value, "VantrelGlobalSettings")
                  .required("schema_version", s.schema_version)
                  .optional("preset_change_snap_adjust_enabled", s.preset_change_snap_adjust_enabled)
                  .optional("language", enum_field(s.language, kLanguageNames))
                  .optional("frame_rate", frame_rate)
                  .optional("hover_help", enum_field(s.hover_help, kHoverHelpNames))
                  .optional("meter_scale", enum_field(s.meter_scale, kMeterScaleNames))
                  .optional("loudness_reference", loudness_reference)
                  .optional("diagnostics", diagnostics)
                  .optional("monitor_loudness_match_enabled", s.monitor_loudness_match_enabled)
                  .optional(kEnableGuiBridgeKey, s.enable_gui_bridge)
                  .finish();
  if (!done) return std::unexpected(std::move(done).error());
  return s;
}

std::string encode_global_settings(const VantrelGlobalSettings& s) {
  // An ordered object keeps insertion order, so the order of these assignments is the order of the
  // keys in the file.
  json::ordered_json out = json::ordered_json::object();
  out["schema_version"] = s.schema_version;
  out["preset_change_snap_adjust_enabled"] = s.preset_change_snap_adjust_enabled;
  out["language"] = language_name(s.language);
  out["frame_rate"] = frames_per_second(s.frame_rate);
  out["hover_help"] = hover_help_name(s.hover_help);
  out["meter_scale"] = meter_scale_name(s.meter_scale);
  out["loudness_reference"] =
      s.loudness_reference ? json::ordered_json(json::f32_value(*s.loudness_reference)) : json::ordered_json(nullptr);
  json::ordered_json diagnostics = json::ordered_json::object();
  diagnostics["crash_reporting_consent"] = consent_json(s.diagnostics.crash_reporting_consent);
  out["diagnostics"] = std::move(diagnostics);
  out["monitor_loudness_match_enabled"] = s.monitor_loudness_match_enabled;
  // Written only when set, so saving a record without this value does not add the key to the file.
  if (s.enable_gui_bridge) out[kEnableGuiBridgeKey] = *s.enable_gui_bridge;
  return json::write_pretty(out);
}

json::Result<VantrelLanguage> parse_language_code(std::string_view code) {
  return json::enum_from_name<VantrelLanguage>(code, kLanguageNames);
}

// Drops the JSON error and reports an invalid parameter that quotes the rejected code.
CoreDeviceResult<VantrelLanguage> parse_language(std::string_view code) {
  auto language = parse_language_code(code);
  if (!language)
    return std::unexpected(CoreDeviceError::invalid_parameter(fmt::format("Unsupported Vantrel language: {}", code)));
  return *language;
}

}  // namespace vantrel_settings

namespace foundation::json {

// Uses the same table as the meter_scale key of the settings record, so a scale decoded on its own
// accepts the same spellings.
Result<vantrel_settings::VantrelMeterScale> Decode<vantrel_settings::VantrelMeterScale>::decode(const Value& value) {
  using vantrel_settings::kMeterScaleNames;
  using vantrel_settings::VantrelMeterScale;
  return decode_enum<VantrelMeterScale>(value, std::span<const EnumName<VantrelMeterScale>>(kMeterScaleNames));
}

}  // namespace foundation::json

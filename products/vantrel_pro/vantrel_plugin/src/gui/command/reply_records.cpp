#include "vantrel_plugin/gui/command/reply_records.hpp"

#include <cmath>
#include <span>

#include "foundation/json.hpp"
#include "vantrel_core_device/telemetry/telemetry_json.hpp"

namespace vantrel_pro_plugin::gui::command {

namespace {

namespace fj = foundation::json;

template <typename T>
Json array_of(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(reply_json(item));
  return out;
}

// The reader's message without a position: the member is not text the page wrote as a document.
Reason reason(const fj::Error& error) { return error.message(); }

template <typename E, std::size_t N>
std::expected<E, Reason> read_enum(const Json& value, const std::array<fj::EnumName<E>, N>& names) {
  auto read = fj::decode_enum<E>(fj::from_nlohmann(value), std::span<const fj::EnumName<E>>(names));
  if (!read) return std::unexpected(reason(read.error()));
  return *read;
}

}  // namespace

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json reply_json(const params::OptionPair& option) { return Json{{"value", option.value}, {"label", option.label}}; }

Json reply_json(const params::PhaseModeState& state) {
  return Json{{"value", state.value}, {"options", array_of(state.options)}};
}

Json reply_json(const params::OversamplingState& state) {
  return Json{{"mode", state.mode},
              {"custom_factor", state.custom_factor},
              {"effective_factor", state.effective_factor},
              {"filter_order", state.filter_order},
              {"adaa_enabled", state.adaa_enabled},
              {"strict_ceiling", state.strict_ceiling}};
}

Json reply_json(const params::OversamplingMetadata& metadata) {
  return Json{{"modes", array_of(metadata.modes)},
              {"custom_factors", metadata.custom_factors},
              {"filter_orders", metadata.filter_orders},
              {"strict_ceiling_options", array_of(metadata.strict_ceiling_options)},
              {"default_state", reply_json(metadata.default_state)}};
}

Json reply_json(const commands::OversamplingEditState& state) {
  return Json{{"state", reply_json(state.state)}, {"metadata", reply_json(state.metadata)}};
}

Json reply_json(const commands::ClipBoundsLinkState& state) { return Json{{"linked", state.linked}}; }

Json reply_json(const commands::MonitorState& state) {
  return Json{{"mode", state.mode}, {"loudness_match", state.loudness_match}};
}

Json reply_json(const commands::TelemetryState& state) { return vantrel_pro_core_device::telemetry::to_json(state); }

Json reply_json(const params::NamedParamValue& value) {
  return Json{{"label", value.name},
              {"text", value.text},
              {"normalized", finite_or_null(value.value)},
              {"active", value.flag != 0}};
}

Json reply_json(const presets::PresetItem& item) {
  return Json{{"id", item.id},
              {"name", item.name},
              {"tags", item.tags},
              {"values", array_of(item.values)},
              {"origin", presets::preset_origin_name(item.origin)}};
}

Json reply_json(const commands::PresetCatalog& catalog) {
  Json out{{"presets", array_of(catalog.presets)}};
  if (catalog.offset) out["offset"] = *catalog.offset;
  if (catalog.total) out["total"] = *catalog.total;
  if (catalog.set_aside) out["set_aside"] = *catalog.set_aside;
  if (catalog.revision) out["revision"] = *catalog.revision;
  return out;
}

Json reply_json(const presets::ActivePresetState& state) {
  return Json{{"preset_id", state.preset_id}, {"name", state.name}, {"dirty", state.dirty}};
}

Json reply_json(const commands::ActivePresetReply& reply) { return Json{{"active", reply_json(reply.active)}}; }

Json reply_json(const commands::UserPresetsState& state) {
  return Json{{"catalog", reply_json(state.catalog)}, {"active", reply_json(state.active)}};
}

Json reply_json(settings::VantrelMeterScale scale) { return settings::meter_scale_name(scale); }
Json reply_json(settings::VantrelHoverHelp hover_help) { return settings::hover_help_name(hover_help); }
Json reply_json(settings::VantrelLanguage language) { return settings::language_name(language); }
Json reply_json(commands::FrameRate rate) { return settings::frames_per_second(rate); }

Json reply_json(const commands::LanguageSettingsState& state) {
  Json supported = Json::array();
  for (const auto language : state.supported_languages) supported.push_back(reply_json(language));
  return Json{{"language", reply_json(state.language)}, {"supported_languages", std::move(supported)}};
}

Json reply_json(const commands::LoudnessReferenceValue& value) {
  return value.lufs ? finite_or_null(static_cast<double>(*value.lufs)) : Json(nullptr);
}

Json reply_json(const commands::DiagnosticSettingsState& state) {
  Json consent = nullptr;
  switch (state.crash_reporting_consent) {
    case settings::CrashReportingConsent::Granted:
      consent = true;
      break;
    case settings::CrashReportingConsent::Refused:
      consent = false;
      break;
    case settings::CrashReportingConsent::NotAsked:
      break;
  }
  return Json{{"crash_reporting_consent", std::move(consent)}};
}

Json reply_json(const commands::PresetChangeSnapAdjustState& state) {
  return Json{{"preset_change_snap_adjust_enabled", state.preset_change_snap_adjust_enabled}};
}

Json reply_json(commands::EmptyReply) { return nullptr; }

Json reply_json(const vantrel_pro_core_device::vantrel_device::ProjectStateSnapshot& snapshot) {
  return Json{{"phase_mode", reply_json(snapshot.phase_mode)},
              {"oversampling", reply_json(snapshot.oversampling)},
              {"active_preset", reply_json(snapshot.active_preset)},
              {"clip_bounds_link", reply_json(commands::ClipBoundsLinkState{snapshot.clip_bounds_link})},
              {"meter_scale", reply_json(snapshot.meter_scale)}};
}

// ---- Readers ------------------------------------------------------------------------------

std::expected<settings::VantrelMeterScale, Reason> read_meter_scale(const Json& value) {
  return read_enum(value, settings::kMeterScaleNames);
}

std::expected<settings::VantrelHoverHelp, Reason> read_hover_help(const Json& value) {
  return read_enum(value, settings::kHoverHelpNames);
}

std::expected<commands::FrameRate, Reason> read_frame_rate(const Json& value) {
  auto fps = fj::decode<std::uint32_t>(fj::from_nlohmann(value));
  if (!fps) return std::unexpected(reason(fps.error()));
  if (const auto rate = settings::frame_rate_of(*fps)) return *rate;
  return std::unexpected(Reason(settings::frame_rate_message()));
}

std::expected<std::optional<float>, Reason> read_loudness_reference(const Json& value) {
  if (value.is_null()) return std::nullopt;
  auto lufs = fj::decode<float>(fj::from_nlohmann(value));
  if (!lufs) return std::unexpected(reason(lufs.error()));
  auto checked = settings::validate_loudness_reference(*lufs);
  if (!checked) return std::unexpected(std::move(checked).error());
  return *checked;
}

std::expected<std::optional<std::uint64_t>, Reason> read_telemetry_cursor(const Json& value) {
  if (value.is_null()) return std::nullopt;
  auto cursor = fj::decode<std::uint64_t>(fj::from_nlohmann(value));
  if (!cursor) return std::unexpected(reason(cursor.error()));
  return *cursor;
}

}  // namespace vantrel_pro_plugin::gui::command

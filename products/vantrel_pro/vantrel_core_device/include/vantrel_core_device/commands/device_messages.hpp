// The product device commands as both ends see them: one request payload
// type per command, the reply payload types, and the command table that ties
// a name to its two types. The editor builds requests from these types and
// the device decodes them with the same types, so type identities match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_core_device/commands/device_payload.hpp"
#include "vantrel_core_device/presets/factory_presets.hpp"
#include "vantrel_dsp/telemetry/atomic_telemetry.hpp"
#include "vantrel_parameters/option_tables.hpp"
#include "vantrel_settings/global_settings.hpp"

namespace vantrel_pro_core_device::commands {

// ---- Reply payload types ----------------------------------------------------------

using presets::ActivePresetState;
using presets::PresetItem;
using presets::PresetStep;
using telemetry::TelemetryState;
using vantrel_settings::CrashReportingConsent;
using vantrel_settings::VantrelHoverHelp;
using vantrel_settings::VantrelLanguage;
using vantrel_settings::VantrelMeterScale;
using FrameRate = vantrel_settings::VantrelFrameRate;
using params::PhaseModeState;

struct OversamplingEditState {
  params::OversamplingState state;
  params::OversamplingMetadata metadata;
};

struct ClipBoundsLinkState {
  bool linked = false;
  friend bool operator==(const ClipBoundsLinkState&, const ClipBoundsLinkState&) = default;
};

// "off", "bypass" or "delta".
struct MonitorState {
  std::string_view mode;
  bool loudness_match = true;
  friend bool operator==(const MonitorState&, const MonitorState&) = default;
};

// Same fields as ActivePresetState, another type: the reply of apply and step.
struct ActivePresetReply {
  ActivePresetState active;
  friend bool operator==(const ActivePresetReply&, const ActivePresetReply&) = default;
};

// A part of the catalog that a reply carries: at most `limit` entries from
// `offset`. The editor asks for a large library in parts, and after a change
// for the part it touched, so that no reply outgrows what the road to the page
// carries (a library the reader accepts lists at over 8 MiB).
struct CatalogWindow {
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  friend bool operator==(const CatalogWindow&, const CatalogWindow&) = default;
};

// Without a window: every entry. With one: its entries, where they begin and
// how many the whole catalog holds.
struct PresetCatalog {
  std::vector<PresetItem> presets;
  std::optional<std::size_t> offset{};
  std::optional<std::size_t> total{};
  // A listing's note of the user preset file that was set aside since the
  // last listing (it could not be read): where it is now.
  std::optional<std::string> set_aside{};
  // The user preset list's revision in this instance (it moves whenever the
  // list changes), so that the editor lists the catalog again only when it changed.
  std::optional<std::uint64_t> revision{};
};

struct UserPresetsState {
  PresetCatalog catalog;
  ActivePresetState active;
};

struct LanguageSettingsState {
  VantrelLanguage language = VantrelLanguage::System;
  std::vector<VantrelLanguage> supported_languages;
  friend bool operator==(const LanguageSettingsState&, const LanguageSettingsState&) = default;
};

// Absent while the user has not decided (CrashReportingConsent::NotAsked).
struct DiagnosticSettingsState {
  CrashReportingConsent crash_reporting_consent = CrashReportingConsent::NotAsked;
  friend bool operator==(const DiagnosticSettingsState&, const DiagnosticSettingsState&) = default;
};

struct PresetChangeSnapAdjustState {
  bool preset_change_snap_adjust_enabled = true;
  friend bool operator==(const PresetChangeSnapAdjustState&, const PresetChangeSnapAdjustState&) = default;
};

// In LUFS; none: no reference.
struct LoudnessReferenceValue {
  std::optional<float> lufs{};
  friend bool operator==(const LoudnessReferenceValue&, const LoudnessReferenceValue&) = default;
};
using LoudnessReference = LoudnessReferenceValue;

// The reply of commands that report nothing.
struct EmptyReply {};

// ---- Request payload types ----------------------------------------------------------

struct GetTelemetryRequest {
  std::optional<std::uint64_t> after_seq{};  // sequence of the last snapshot the page holds
};
struct SetTelemetryVisibleRequest {
  bool visible = false;
};
struct ResetTelemetryMaximaRequest {};
struct ResetIntegratedLoudnessRequest {};

struct GetMonitorRequest {};
struct SetMonitorModeRequest {
  std::string mode;
};
struct SetMonitorLoudnessMatchRequest {
  bool enabled = false;
};

struct GetPhaseModeRequest {};
struct SetPhaseModeRequest {
  std::string phase_mode;
};

struct GetClipBoundsLinkRequest {};
struct SetClipBoundsLinkRequest {
  bool linked = false;
};

struct GetOversamplingRequest {};
// Absent fields keep the device's current value.
struct OversamplingSettingsRequest {
  std::string mode;
  std::optional<std::uint32_t> custom_factor{};
  std::optional<std::uint32_t> filter_order{};
  std::optional<bool> adaa_enabled{};
  std::optional<std::string> strict_ceiling{};
};
using SetOversamplingRequest = OversamplingSettingsRequest;

struct GetActivePresetRequest {};
struct ApplyPresetRequest {
  std::string preset_id;
};
struct StepActivePresetRequest {
  PresetStep step = PresetStep::Next;
};
// The commands that answer a catalog may ask for a window of it.
struct ListPresetsRequest {
  std::optional<CatalogWindow> window{};
};

struct SaveUserPresetRequest {
  std::string name;
  std::optional<CatalogWindow> window{};
};
struct OverwriteUserPresetRequest {
  std::string preset_id;
  std::optional<CatalogWindow> window{};
};
struct RenameUserPresetRequest {
  std::string preset_id;
  std::string name;
  std::optional<CatalogWindow> window{};
};
struct DeleteUserPresetRequest {
  std::string preset_id;
  std::optional<CatalogWindow> window{};
};

struct GetLanguageSettingsRequest {};
// The device parses the text (exact, case-sensitive).
struct SetLanguageSettingsRequest {
  std::string language;
};
struct GetFrameRateRequest {};
struct SetFrameRateRequest {
  FrameRate frame_rate = FrameRate::Fps30;
};
struct GetHoverHelpRequest {};
struct SetHoverHelpRequest {
  VantrelHoverHelp hover_help = VantrelHoverHelp::Shown;
};
struct GetMeterScaleRequest {};
struct SetMeterScaleRequest {
  VantrelMeterScale meter_scale = VantrelMeterScale::Dbfs;
};
struct GetLoudnessReferenceRequest {};
// Checked by the editor: finite, -36..0.
struct SetLoudnessReferenceRequest {
  std::optional<float> loudness_reference{};
};
struct GetDiagnosticSettingsRequest {};
struct SetDiagnosticSettingsRequest {
  CrashReportingConsent crash_reporting_consent = CrashReportingConsent::NotAsked;
};
struct GetPresetChangeSnapAdjustRequest {};
struct PresetChangeSnapAdjustSettingsRequest {
  bool preset_change_snap_adjust_enabled = true;
};
using SetPresetChangeSnapAdjustSettingsRequest = PresetChangeSnapAdjustSettingsRequest;

struct GenerateSupportFileRequest {};
struct OpenHelpDocumentRequest {
  std::string locale = "en";
  std::optional<std::string> section{};
};
struct OpenProductPageRequest {};

// ---- The command table ----------------------------------------------------------------

// X(command, Tag, request type, reply type), for the commands whose reply has content.
#define VANTREL_CONTENT_REPLY_COMMANDS(X)                                                                             \
  X(get_telemetry, GetTelemetry, GetTelemetryRequest, TelemetryState)                                                 \
  X(get_monitor, GetMonitor, GetMonitorRequest, MonitorState)                                                         \
  X(set_monitor_mode, SetMonitorMode, SetMonitorModeRequest, MonitorState)                                            \
  X(set_monitor_loudness_match, SetMonitorLoudnessMatch, SetMonitorLoudnessMatchRequest, MonitorState)                \
  X(get_phase_mode, GetPhaseMode, GetPhaseModeRequest, PhaseModeState)                                                \
  X(set_phase_mode, SetPhaseMode, SetPhaseModeRequest, PhaseModeState)                                                \
  X(get_clip_bounds_link, GetClipBoundsLink, GetClipBoundsLinkRequest, ClipBoundsLinkState)                           \
  X(set_clip_bounds_link, SetClipBoundsLink, SetClipBoundsLinkRequest, ClipBoundsLinkState)                           \
  X(get_oversampling, GetOversampling, GetOversamplingRequest, OversamplingEditState)                                 \
  X(set_oversampling, SetOversampling, OversamplingSettingsRequest, OversamplingEditState)                            \
  X(get_active_preset, GetActivePreset, GetActivePresetRequest, ActivePresetState)                                    \
  X(apply_preset, ApplyPreset, ApplyPresetRequest, ActivePresetReply)                                                 \
  X(step_active_preset, StepActivePreset, StepActivePresetRequest, ActivePresetReply)                                 \
  X(list_presets, ListPresets, ListPresetsRequest, PresetCatalog)                                                     \
  X(save_user_preset, SaveUserPreset, SaveUserPresetRequest, UserPresetsState)                                        \
  X(overwrite_user_preset, OverwriteUserPreset, OverwriteUserPresetRequest, UserPresetsState)                         \
  X(rename_user_preset, RenameUserPreset, RenameUserPresetRequest, UserPresetsState)                                  \
  X(delete_user_preset, DeleteUserPreset, DeleteUserPresetRequest, UserPresetsState)                                  \
  X(get_language_settings, GetLanguageSettings, GetLanguageSettingsRequest, LanguageSettingsState)                    \
  X(set_language_settings, SetLanguageSettings, SetLanguageSettingsRequest, LanguageSettingsState)                    \
  X(get_frame_rate, GetFrameRate, GetFrameRateRequest, FrameRate)                                                     \
  X(set_frame_rate, SetFrameRate, SetFrameRateRequest, FrameRate)                                                     \
  X(get_hover_help, GetHoverHelp, GetHoverHelpRequest, VantrelHoverHelp)                                              \
  X(set_hover_help, SetHoverHelp, SetHoverHelpRequest, VantrelHoverHelp)                                              \
  X(get_meter_scale, GetMeterScale, GetMeterScaleRequest, VantrelMeterScale)                                          \
  X(set_meter_scale, SetMeterScale, SetMeterScaleRequest, VantrelMeterScale)                                          \
  X(get_loudness_reference, GetLoudnessReference, GetLoudnessReferenceRequest, LoudnessReferenceValue)                \
  X(set_loudness_reference, SetLoudnessReference, SetLoudnessReferenceRequest, LoudnessReferenceValue)                \
  X(get_diagnostic_settings, GetDiagnosticSettings, GetDiagnosticSettingsRequest, DiagnosticSettingsState)            \
  X(set_diagnostic_settings, SetDiagnosticSettings, SetDiagnosticSettingsRequest, DiagnosticSettingsState)            \
  X(get_preset_change_snap_adjust, GetPresetChangeSnapAdjust, GetPresetChangeSnapAdjustRequest,                       \
    PresetChangeSnapAdjustState)                                                                                      \
  X(set_preset_change_snap_adjust_settings, SetPresetChangeSnapAdjustSettings, PresetChangeSnapAdjustSettingsRequest, \
    PresetChangeSnapAdjustState)

// The commands that reply with EmptyReply.
#define VANTREL_EMPTY_REPLY_COMMANDS(X)                                                             \
  X(set_telemetry_visible, SetTelemetryVisible, SetTelemetryVisibleRequest, EmptyReply)             \
  X(reset_telemetry_maxima, ResetTelemetryMaxima, ResetTelemetryMaximaRequest, EmptyReply)          \
  X(reset_integrated_loudness, ResetIntegratedLoudness, ResetIntegratedLoudnessRequest, EmptyReply) \
  X(generate_support_file, GenerateSupportFile, GenerateSupportFileRequest, EmptyReply)             \
  X(open_help_document, OpenHelpDocument, OpenHelpDocumentRequest, EmptyReply)                      \
  X(open_product_page, OpenProductPage, OpenProductPageRequest, EmptyReply)

#define VANTREL_DEVICE_COMMANDS(X) VANTREL_CONTENT_REPLY_COMMANDS(X) VANTREL_EMPTY_REPLY_COMMANDS(X)

// One tag type per command: its name and its two payload types.
namespace command {
#define VANTREL_COMMAND_TAG(snake, Tag, RequestType, ResponseType) \
  struct Tag {                                                     \
    static constexpr std::string_view name = "vantrel." #snake;    \
    using Request = RequestType;                                   \
    using Response = ResponseType;                                 \
  };
VANTREL_DEVICE_COMMANDS(VANTREL_COMMAND_TAG)
#undef VANTREL_COMMAND_TAG
}  // namespace command

// A request of `Command` carrying `payload`, expecting the command's reply type.
template <typename Command>
DeviceRequest make_request(typename Command::Request payload) {
  return {Command::name, DevicePayload::box(std::move(payload)), payload_type_id<typename Command::Response>};
}

}  // namespace vantrel_pro_core_device::commands

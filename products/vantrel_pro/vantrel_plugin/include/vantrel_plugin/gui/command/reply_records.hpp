// The JSON the page receives for each reply record, and the readers of the
// typed command arguments. Values are built in memory as sorted maps, so the
// writer emits members in ascending byte order of their names; every member
// is written, absent optionals and non-finite floats as null, floats widened
// to double. The foundation writer gives every float a fraction (-14.0).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantrel_core_device/commands/device_messages.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"

namespace vantrel_pro_plugin::gui::command {

using Json = nlohmann::json;
namespace commands = vantrel_pro_core_device::commands;
namespace params = vantrel_pro_core_device::params;
namespace presets = vantrel_pro_core_device::presets;
namespace settings = vantrel_settings;

// ---- Converters ------------------------------------------------------------------------

Json reply_json(const params::OptionPair& option);  // a ChoiceOption {value, label}
Json reply_json(const params::PhaseModeState& state);
Json reply_json(const params::OversamplingState& state);
Json reply_json(const params::OversamplingMetadata& metadata);
Json reply_json(const commands::OversamplingEditState& state);
Json reply_json(const commands::ClipBoundsLinkState& state);
Json reply_json(const commands::MonitorState& state);
Json reply_json(const commands::TelemetryState& state);
Json reply_json(const params::NamedParamValue& value);  // a ParamValueView
Json reply_json(const presets::PresetItem& item);
Json reply_json(const commands::PresetCatalog& catalog);
Json reply_json(const presets::ActivePresetState& state);
Json reply_json(const commands::ActivePresetReply& reply);
Json reply_json(const commands::UserPresetsState& state);
Json reply_json(settings::VantrelMeterScale scale);
Json reply_json(settings::VantrelHoverHelp hover_help);
Json reply_json(settings::VantrelLanguage language);
Json reply_json(commands::FrameRate rate);  // the bare integer 30 or 60
Json reply_json(const commands::LanguageSettingsState& state);
Json reply_json(const commands::LoudnessReferenceValue& value);  // a bare number, or null
Json reply_json(const commands::DiagnosticSettingsState& state);
Json reply_json(const commands::PresetChangeSnapAdjustState& state);
Json reply_json(commands::EmptyReply);  // null
// The "state" of the project-restored event.
Json reply_json(const vantrel_pro_core_device::vantrel_device::ProjectStateSnapshot& snapshot);

// A double as a JSON number, or null when it is not finite.
Json finite_or_null(double value);

// ---- Typed argument readers -------------------------------------------------------------
// Each takes the member's value (null for an absent member) and gives the
// typed value or the reason the command puts into its own template.

using Reason = std::string;

// "dbfs" or "lufs", or a one-member map of that name to null ({"lufs": null}).
std::expected<settings::VantrelMeterScale, Reason> read_meter_scale(const Json& value);
// "shown" or "hidden", in the same two forms.
std::expected<settings::VantrelHoverHelp, Reason> read_hover_help(const Json& value);
// An integer 30 or 60; another u32 gives "Frame rate must be 30 or 60".
std::expected<commands::FrameRate, Reason> read_frame_rate(const Json& value);
// Null for none, else any number rounded to f32 and within -36..0 LUFS.
std::expected<std::optional<float>, Reason> read_loudness_reference(const Json& value);
// Null for none, else an integer within u64.
std::expected<std::optional<std::uint64_t>, Reason> read_telemetry_cursor(const Json& value);

}  // namespace vantrel_pro_plugin::gui::command

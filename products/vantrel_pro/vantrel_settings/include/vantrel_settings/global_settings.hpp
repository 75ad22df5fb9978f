// The per-user global settings record ("settings.json") and its JSON codec.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "jelt_core_device/core_device.hpp"

namespace vantrel_settings {

// The device interface's error and result: the device hands them on as its own.
using jelt_core_device::CoreDeviceError;
using jelt_core_device::CoreDeviceResult;
using jelt_core_device::ErrorKind;

// The target the settings' log lines have always carried (log targets are
// visible behaviour), kept when the settings left the product core's module.
inline constexpr std::string_view kLogTarget = "vantrel_pro_core_device::settings";
inline constexpr std::uint32_t kGlobalSettingsSchemaVersion = 5;
// The key of the browser bridge switch, which the bridge reads from the file itself.
inline constexpr std::string_view kEnableGuiBridgeKey = "enable_gui_bridge";

enum class VantrelLanguage : std::uint8_t { System, En, Ja, De, Fr, Es, ZhHans };
enum class VantrelMeterScale : std::uint8_t { Dbfs, Lufs };
enum class VantrelHoverHelp : std::uint8_t { Shown, Hidden };
enum class VantrelFrameRate : std::uint8_t { Fps30, Fps60 };
enum class CrashReportingConsent : std::uint8_t { NotAsked, Granted, Refused };

using foundation::json::EnumName;
inline constexpr std::array<EnumName<VantrelLanguage>, 7> kLanguageNames{{
    {"system", VantrelLanguage::System},
    {"en", VantrelLanguage::En},
    {"ja", VantrelLanguage::Ja},
    {"de", VantrelLanguage::De},
    {"fr", VantrelLanguage::Fr},
    {"es", VantrelLanguage::Es},
    {"zh-Hans", VantrelLanguage::ZhHans},
}};
inline constexpr std::array<EnumName<VantrelMeterScale>, 2> kMeterScaleNames{{
    {"dbfs", VantrelMeterScale::Dbfs},
    {"lufs", VantrelMeterScale::Lufs},
}};
inline constexpr std::array<EnumName<VantrelHoverHelp>, 2> kHoverHelpNames{{
    {"shown", VantrelHoverHelp::Shown},
    {"hidden", VantrelHoverHelp::Hidden},
}};

std::string_view language_name(VantrelLanguage value) noexcept;
std::string_view meter_scale_name(VantrelMeterScale value) noexcept;
std::string_view hover_help_name(VantrelHoverHelp value) noexcept;
// Frames per second by frame-rate code (the page offers these).
inline constexpr std::array<std::uint32_t, 2> kFramesPerSecond{30, 60};
static_assert(kFramesPerSecond.size() == static_cast<std::size_t>(VantrelFrameRate::Fps60) + 1);
constexpr std::uint32_t frames_per_second(VantrelFrameRate rate) noexcept {
  return kFramesPerSecond[rate == VantrelFrameRate::Fps60 ? 1 : 0];
}
// The frame rate of `fps` frames per second, none when it is not one of kFramesPerSecond.
constexpr std::optional<VantrelFrameRate> frame_rate_of(std::uint32_t fps) noexcept {
  for (std::size_t code = 0; code < kFramesPerSecond.size(); ++code)
    if (kFramesPerSecond[code] == fps) return static_cast<VantrelFrameRate>(code);
  return std::nullopt;
}

struct VantrelDiagnosticSettings {
  CrashReportingConsent crash_reporting_consent = CrashReportingConsent::NotAsked;
  friend bool operator==(const VantrelDiagnosticSettings&, const VantrelDiagnosticSettings&) = default;
};

// Defaults are those of a missing key; the default record has schema version 5.
struct VantrelGlobalSettings {
  std::uint32_t schema_version = kGlobalSettingsSchemaVersion;
  bool preset_change_snap_adjust_enabled = true;
  VantrelLanguage language = VantrelLanguage::System;
  VantrelFrameRate frame_rate = VantrelFrameRate::Fps30;
  VantrelHoverHelp hover_help = VantrelHoverHelp::Shown;
  VantrelMeterScale meter_scale = VantrelMeterScale::Dbfs;
  std::optional<float> loudness_reference = -14.0f;  // none: no reference (null)
  VantrelDiagnosticSettings diagnostics;
  bool monitor_loudness_match_enabled = true;
  std::optional<bool> enable_gui_bridge;  // none: key left out

  friend bool operator==(const VantrelGlobalSettings&, const VantrelGlobalSettings&) = default;
};

// Reads the whole text: "schema_version" required, other keys defaulted,
// unknown keys skipped, repeated keys and trailing text refused, and the
// frame-rate and loudness-reference checks. The schema version is not judged here.
foundation::json::Result<VantrelGlobalSettings> decode_global_settings(std::string_view text);
// Two-space indented, keys in declaration order, "enable_gui_bridge" only when set.
std::string encode_global_settings(const VantrelGlobalSettings& settings);

// One of the seven spellings, or the reader's unknown-variant error.
foundation::json::Result<VantrelLanguage> parse_language_code(std::string_view code);
// As above, as an ErrorKind::InvalidArgument error "Unsupported Vantrel language: <code>".
CoreDeviceResult<VantrelLanguage> parse_language(std::string_view code);

// The loudness reference's range in LUFS, both ends allowed (the page reads them too).
inline constexpr float kLoudnessReferenceMinLufs = -36.0f;
inline constexpr float kLoudnessReferenceMaxLufs = 0.0f;
// "Loudness reference must be between <min> and <max> LUFS", the range above.
std::string loudness_reference_message();
// "Frame rate must be <a> or <b>", the rates of kFramesPerSecond.
std::string frame_rate_message();
// The value when finite and within the range above, else loudness_reference_message().
std::expected<float, std::string> validate_loudness_reference(float value);

}  // namespace vantrel_settings

template <>
struct foundation::json::Decode<vantrel_settings::VantrelMeterScale> {
  static Result<vantrel_settings::VantrelMeterScale> decode(const Value& value);
};

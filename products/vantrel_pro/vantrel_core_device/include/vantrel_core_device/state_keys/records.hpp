// The records stored under the device's custom state keys, and their compact
// JSON codecs. Decoders take the key's bytes; the whole text must be one value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "orlenby_user_presets/values.hpp"
#include "vantrel_parameters/modes.hpp"
#include "vantrel_settings/global_settings.hpp"

namespace vantrel_pro_core_device::state_keys {

inline constexpr std::string_view kStateMetaKey = "vantrel.state-meta";
inline constexpr std::string_view kMeterScaleKey = "vantrel.meter-scale";
inline constexpr std::string_view kOversamplingKey = "vantrel.oversampling";
inline constexpr std::string_view kPhaseModeKey = "vantrel.phase-mode";
inline constexpr std::string_view kActivePresetKey = "vantrel.active-preset";
inline constexpr std::string_view kClipBoundsLinkKey = "vantrel.clip-bounds-link";

inline constexpr std::uint32_t kDeviceSchemaVersion = 4;

using orlenby_user_presets::NormalizedPresetValues;
using vantrel_settings::VantrelMeterScale;

using params::StrictCeilingMode;

struct VantrelPersistentStateMeta {
  std::uint32_t device_schema_version = kDeviceSchemaVersion;
  friend bool operator==(const VantrelPersistentStateMeta&, const VantrelPersistentStateMeta&) = default;
};

// The three numbers are the store's codes; the decoder takes any u32 and the
// restore checks them. "mode" is written as its name ("quality") and read from
// a name or from the code.
struct OversamplingPersistentState {
  std::uint32_t mode = 1;
  std::uint32_t custom_factor = 8;
  std::uint32_t filter_order = 8;
  bool adaa_enabled = true;
  StrictCeilingMode strict_ceiling = StrictCeilingMode::Limiter;
  friend bool operator==(const OversamplingPersistentState&, const OversamplingPersistentState&) = default;
};

struct PhaseModePersistentState {
  std::string value;
  friend bool operator==(const PhaseModePersistentState&, const PhaseModePersistentState&) = default;
};

struct ClipBoundsLinkPersistentState {
  bool linked = false;
  friend bool operator==(const ClipBoundsLinkPersistentState&, const ClipBoundsLinkPersistentState&) = default;
};

struct ActivePresetPersistentState {
  std::string preset_id;
  std::string name;
  NormalizedPresetValues values;
  friend bool operator==(const ActivePresetPersistentState&, const ActivePresetPersistentState&) = default;
};

std::string_view strict_ceiling_name(StrictCeilingMode mode) noexcept;

// A spelling ("off", "hard_clip", "limiter"), or true (hard clip) / false
// (off) from older states. Another text: "unknown strict ceiling mode: <text>";
// another value: "data did not match any variant of untagged enum Stored".
foundation::json::Result<StrictCeilingMode> read_strict_ceiling_mode(const foundation::json::Value& value);

inline std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

foundation::json::Result<VantrelPersistentStateMeta> decode_state_meta(std::string_view text);
foundation::json::Result<VantrelMeterScale> decode_meter_scale(std::string_view text);
foundation::json::Result<OversamplingPersistentState> decode_oversampling(std::string_view text);
foundation::json::Result<PhaseModePersistentState> decode_phase_mode(std::string_view text);
foundation::json::Result<ClipBoundsLinkPersistentState> decode_clip_bounds_link(std::string_view text);
foundation::json::Result<ActivePresetPersistentState> decode_active_preset(std::string_view text);

// Compact JSON, fields in declaration order.
std::string encode_state_meta(const VantrelPersistentStateMeta& meta);
std::string encode_meter_scale(VantrelMeterScale scale);
std::string encode_oversampling(const OversamplingPersistentState& state);
std::string encode_phase_mode(const PhaseModePersistentState& state);
std::string encode_clip_bounds_link(const ClipBoundsLinkPersistentState& state);
std::string encode_active_preset(const ActivePresetPersistentState& state);

}  // namespace vantrel_pro_core_device::state_keys

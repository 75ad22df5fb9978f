// The ten host parameters: table, descriptors, value texts and text parsing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device::params {

enum class ParamKind : std::uint8_t { Decibel = 0, Percent = 1, Bipolar = 2, Toggle = 3 };

// How presets hold a parameter: the key of its value (empty: presets do not
// recall it), the value's place among a preset's values as they are written,
// and whether a stored preset must have it (one without it reads as the
// parameter's default).
struct PresetMember {
  std::string_view key;
  std::uint8_t position = 0;
  bool required = false;
};

// One parameter, declared once. Ranges and defaults are in the unit the user
// sees: dB, percent, -100..+100 for Bipolar, 0/1 for Toggle. The host and
// the store hold the normalised value 0..1 (linear over the range); the
// processor maps it with unit_from_normalized and the kind's own reading.
struct ParamDecl {
  std::uint32_t id;
  std::string_view name;
  ParamKind kind;
  double min;
  double max;
  double default_value;
  bool host_bypass;  // flagged to the host as its bypass switch
  PresetMember preset;
};

// Parameter ids: the index of each parameter in PARAMETERS.
namespace param_id {
inline constexpr std::uint32_t kInputGain = 0;
inline constexpr std::uint32_t kOutputGain = 1;
inline constexpr std::uint32_t kBypass = 2;
inline constexpr std::uint32_t kDryWet = 3;
inline constexpr std::uint32_t kCleanBelow = 4;
inline constexpr std::uint32_t kCeiling = 5;
inline constexpr std::uint32_t kInflate = 6;
inline constexpr std::uint32_t kInflateEnable = 7;
inline constexpr std::uint32_t kSoftClipEnable = 8;
inline constexpr std::uint32_t kCurve = 9;
}  // namespace param_id

// The ten parameters in id order.
// clang-format off
inline constexpr std::array PARAMETERS{
    ParamDecl{param_id::kInputGain, "Input Gain", ParamKind::Decibel, -24.0, 12.0, 0.0, false, {}},
    ParamDecl{param_id::kOutputGain, "Output Gain", ParamKind::Decibel, -24.0, 12.0, 0.0, false, {}},
    ParamDecl{param_id::kBypass, "Bypass", ParamKind::Toggle, 0.0, 1.0, 0.0, true, {}},
    ParamDecl{param_id::kDryWet, "Dry/Wet", ParamKind::Percent, 0.0, 100.0, 100.0, false, {"dry_wet", 0, true}},
    ParamDecl{param_id::kCleanBelow, "Clean Below", ParamKind::Decibel, -24.0, 0.0, -3.0, false,
              {"clean_below", 3, true}},
    ParamDecl{param_id::kCeiling, "Ceiling", ParamKind::Decibel, -24.0, 0.0, 0.0, false, {"ceiling", 4, true}},
    ParamDecl{param_id::kInflate, "Inflate", ParamKind::Percent, 0.0, 100.0, 0.0, false, {"inflate", 5, false}},
    ParamDecl{param_id::kInflateEnable, "Inflate Enable", ParamKind::Toggle, 0.0, 1.0, 0.0, false,
              {"inflate_enable", 6, false}},
    ParamDecl{param_id::kSoftClipEnable, "Soft Clip Enable", ParamKind::Toggle, 0.0, 1.0, 1.0, false,
              {"soft_clip_enable", 1, false}},
    ParamDecl{param_id::kCurve, "Curve", ParamKind::Bipolar, -100.0, 100.0, 0.0, false, {"curve", 2, true}},
};
// clang-format on

inline constexpr std::size_t kParamCount = PARAMETERS.size();

consteval bool ids_are_indices() {
  for (std::size_t i = 0; i < PARAMETERS.size(); ++i) {
    if (PARAMETERS[i].id != i) return false;
  }
  return true;
}
static_assert(ids_are_indices(), "PARAMETERS is indexed by parameter id");

inline constexpr std::size_t kPresetParamCount = [] {
  std::size_t n = 0;
  for (const ParamDecl& p : PARAMETERS) n += p.preset.key.empty() ? 0 : 1;
  return n;
}();

// Ids of the parameters presets recall, in the order their values are written.
inline constexpr std::array<std::uint32_t, kPresetParamCount> PRESET_PARAMS = [] {
  std::array<std::uint32_t, kPresetParamCount> ids{};
  std::array<bool, kPresetParamCount> taken{};
  for (const ParamDecl& p : PARAMETERS) {
    if (p.preset.key.empty()) continue;
    // A position outside 0..count-1, or taken twice, stops the compilation here.
    if (p.preset.position >= kPresetParamCount || taken[p.preset.position])
      throw "preset positions are 0..count-1, each once";
    taken[p.preset.position] = true;
    ids[p.preset.position] = p.id;
  }
  return ids;
}();

// 0..1 clamp that maps NaN (and -0) to 0.
constexpr double clamp01(double x) noexcept {
  if (!(x > 0.0)) return 0.0;
  return x < 1.0 ? x : 1.0;
}

// A normalised value in the parameter's unit (dB for Decibel), and back. The
// arithmetic is fixed: the processor's gains and the value texts depend on it.
constexpr double unit_from_normalized(const ParamDecl& p, double x) noexcept { return (p.max - p.min) * x + p.min; }
constexpr double normalized_from_unit(const ParamDecl& p, double db) noexcept {
  return clamp01((db - p.min) / (p.max - p.min));
}

// Where the knee starts, on the Clean Below scale: Clean Below while Soft Clip
// Enable is on; otherwise the Ceiling's level, so the curve clips plainly there.
constexpr double knee_start_value(double clean_below, double soft_clip_enable, double ceiling) noexcept {
  if (soft_clip_enable >= 0.5) return clean_below;
  return normalized_from_unit(PARAMETERS[param_id::kCleanBelow],
                              unit_from_normalized(PARAMETERS[param_id::kCeiling], clamp01(ceiling)));
}

struct ParamDescriptor {
  std::string name;
  std::string default_text;
  std::optional<std::vector<std::string>> value_labels;
  std::optional<std::uint32_t> step_count;
  double default_value = 0.0;
  std::uint32_t id = 0;
  std::uint8_t automation = 0;  // 2 automatable, 4 automatable host bypass
};

struct NamedParamEntry {
  std::size_t id;
  double value;
  std::uint8_t flag;
};

struct NamedParamValue {
  std::string name;
  std::string text;
  double value;
  std::uint8_t flag;
};

// The id itself when it names a parameter; other ids give ErrorKind::InvalidArgument
// "Unknown parameter id: {}".
CoreDeviceResult<std::size_t> param_index(std::uint32_t id);

// Normalised default (what the descriptor and the store start from).
double param_default_value(std::size_t id) noexcept;

ParamDescriptor param_info(std::size_t id);

// Descriptors of all ten parameters in id order.
std::vector<ParamDescriptor> param_descriptors();

// Text of a normalised value. A value that is not a number shows as the
// range's lower end (toggles show "Off").
std::string param_value_to_text(std::size_t id, double x);

// Normalised value of a typed text; a text that is not a number ("nan") is
// refused like any other invalid text.
CoreDeviceResult<double> param_text_to_value(std::size_t id, std::string_view text);

std::vector<NamedParamValue> named_param_values(std::span<const NamedParamEntry> entries);

// The one rule every writer of a parameter value follows (the editor, the
// host's events and flushes, a restored state): a toggle holds 1 from 0.5 up
// and 0 below (NaN included); any other parameter is clamped to 0..1, so an
// infinity lands on a bound. A NaN for those answers nothing.
std::optional<double> sanitize_normalized(std::size_t id, double x) noexcept;

}  // namespace vantrel_pro_core_device::params

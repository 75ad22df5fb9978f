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

// One row of the parameter table. Fields a kind does not use are zero.
struct ParamRow {
  ParamKind kind;
  bool toggle_default_on;   // Toggle only
  bool host_bypass;         // Toggle only
  double min_db;            // Decibel only
  double max_db;            // Decibel only
  double default_db;        // Decibel only
  double default_normalized;  // Percent and Bipolar only
  std::string_view name;
  std::uint32_t id;
};

inline constexpr std::size_t kParamCount = 10;

// Parameter ids.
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

inline constexpr std::array<ParamRow, kParamCount> PARAMETER_TABLE{{
    {ParamKind::Decibel, false, false, -24.0, 12.0, 0.0, 0.0, "Input Gain", 0},
    {ParamKind::Decibel, false, false, -24.0, 12.0, 0.0, 0.0, "Output Gain", 1},
    {ParamKind::Bipolar, false, false, 0.0, 0.0, 0.0, 0.5, "Curve", 9},
    {ParamKind::Decibel, false, false, -24.0, 0.0, -3.0, 0.0, "Clean Below", 4},
    {ParamKind::Decibel, false, false, -24.0, 0.0, 0.0, 0.0, "Ceiling", 5},
    {ParamKind::Percent, false, false, 0.0, 0.0, 0.0, 1.0, "Dry/Wet", 3},
    {ParamKind::Toggle, false, true, 0.0, 0.0, 0.0, 0.0, "Bypass", 2},
    {ParamKind::Percent, false, false, 0.0, 0.0, 0.0, 0.0, "Inflate", 6},
    {ParamKind::Toggle, false, false, 0.0, 0.0, 0.0, 0.0, "Inflate Enable", 7},
    {ParamKind::Toggle, true, false, 0.0, 0.0, 0.0, 0.0, "Soft Clip Enable", 8},
}};

// Row of each id 0..9.
inline constexpr std::array<std::uint8_t, kParamCount> PARAM_ROW_BY_ID{0, 1, 6, 5, 3, 4, 7, 8, 9, 2};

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
  std::size_t row;
  double value;
  std::uint8_t flag;
};

struct NamedParamValue {
  std::string name;
  std::string text;
  double value;
  std::uint8_t flag;
};

// Row of a parameter id; ids above 9 give kind 2 "Unknown parameter id: {}".
CoreDeviceResult<std::size_t> param_row(std::uint32_t id);

// Normalised default of a row (what the descriptor and the store start from).
double param_default_value(std::size_t row) noexcept;

ParamDescriptor param_info(std::size_t row);

// Descriptors of all ten parameters in id order.
std::vector<ParamDescriptor> param_descriptors();

// Text of a normalised value. A value that is not a number shows as the
// range's lower end (toggles show "Off").
std::string param_value_to_text(std::size_t row, double x);

// Normalised value of a typed text; a text that is not a number ("nan") is
// refused like any other invalid text.
CoreDeviceResult<double> param_text_to_value(std::size_t row, std::string_view text);

std::vector<NamedParamValue> named_param_values(std::span<const NamedParamEntry> entries);

// Clamps a normalised value into 0..1 the way the store holds it: toggles
// become exactly 0 or 1. Answers nothing for a value that is not finite.
std::optional<double> sanitize_normalized(std::size_t row, double x) noexcept;

// 0..1 clamp that maps NaN to 0.
constexpr double clamp01(double x) noexcept {
  if (!(x >= 0.0)) return 0.0;
  return x > 1.0 ? 1.0 : x;
}

}  // namespace vantrel_pro_core_device::params

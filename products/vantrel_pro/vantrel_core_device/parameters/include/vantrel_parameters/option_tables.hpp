// Vocabularies of the processing settings that are not host parameters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device::params {

struct OversamplingModeRow {
  std::string_view name;
  std::string_view label;  // empty for "custom", which the editor is not offered
  std::uint32_t factor;    // 0 for "custom": the factor comes from the custom factor
};

inline constexpr std::array<OversamplingModeRow, 6> OVERSAMPLING_MODES{{
    {"off", "1x (Off)", 1},
    {"balanced", "4x (Eco)", 4},
    {"quality", "16x (Default)", 16},
    {"custom", "", 0},
    {"ultra", "32x (High CPU)", 32},
    {"maximum", "64x (Very High CPU)", 64},
}};

inline constexpr std::uint32_t kModeCustom = 3;
inline constexpr std::array<std::uint32_t, 4> CUSTOM_OVERSAMPLING_FACTORS{2, 8, 32, 64};
inline constexpr std::array<std::uint32_t, 4> IIR_FILTER_ORDERS{6, 8, 10, 12};

inline constexpr std::array<std::string_view, 2> PHASE_MODE_NAMES{"linear_phase", "minimum_phase"};
inline constexpr std::array<std::string_view, 3> STRICT_CEILING_NAMES{"off", "hard_clip", "limiter"};

struct OptionPair {
  std::string value;
  std::string label;
  friend bool operator==(const OptionPair&, const OptionPair&) = default;
};

struct OversamplingState {
  std::string mode;
  std::uint32_t custom_factor = 8;
  std::uint32_t effective_factor = 16;
  std::uint32_t filter_order = 8;
  bool adaa_enabled = true;
  std::string strict_ceiling;
  friend bool operator==(const OversamplingState&, const OversamplingState&) = default;
};

struct OversamplingMetadata {
  std::vector<OptionPair> modes;
  std::vector<std::uint32_t> custom_factors;
  std::vector<std::uint32_t> filter_orders;
  std::vector<OptionPair> strict_ceiling_options;
  OversamplingState default_state;
};

struct PhaseModeState {
  std::string value;
  std::vector<OptionPair> options;
};

std::vector<OptionPair> phase_mode_options();
std::vector<OptionPair> strict_ceiling_options();
OversamplingState default_oversampling_state();
OversamplingMetadata oversampling_mode_options();

// Exact, case-sensitive match of the six names; otherwise kind 2
// "Unknown oversampling mode: {}".
CoreDeviceResult<std::uint32_t> parse_oversampling_mode(std::string_view name);

std::uint32_t oversampling_factor_for_mode(std::uint32_t mode, std::uint32_t custom_factor) noexcept;

}  // namespace vantrel_pro_core_device::params

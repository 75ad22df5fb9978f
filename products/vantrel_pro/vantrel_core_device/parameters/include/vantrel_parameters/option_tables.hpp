// Vocabularies of the processing settings that are not host parameters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_parameters/core_device_error.hpp"
#include "vantrel_parameters/modes.hpp"

namespace vantrel_pro_core_device::params {

// Holds its own copies of the texts, so a list of pairs can be changed or kept without touching
// the constant mode tables.
struct OptionPair {
  std::string value;
  std::string label;
  friend bool operator==(const OptionPair&, const OptionPair&) = default;
};

// The mode and ceiling are held by name, both empty until filled in. The effective factor is
// separate from the custom factor: "quality" runs at 16 even while the custom factor is 8.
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

// Each call builds a new list in mode-code order, so a pair's index is its code: 1 is
// "minimum_phase".
std::vector<OptionPair> phase_mode_options();
std::vector<OptionPair> strict_ceiling_options();
OversamplingState default_oversampling_state();
// The mode list is shorter than the code table, so its indexes are not mode codes.
OversamplingMetadata oversampling_mode_options();

// Exact, case-sensitive match of the six names; otherwise ErrorKind::InvalidArgument
// "Unknown oversampling mode: {}".
CoreDeviceResult<OversamplingMode> parse_oversampling_mode(std::string_view name);

}  // namespace vantrel_pro_core_device::params

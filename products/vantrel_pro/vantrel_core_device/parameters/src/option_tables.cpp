/*
 * Turns the constant mode tables into owned lists for a user interface and reads a mode name back
 * into its code. Both directions use the same rows, so an offered name can be parsed again.
 */
#include "vantrel_parameters/option_tables.hpp"

#include <fmt/format.h>

namespace vantrel_pro_core_device::params {

namespace {

template <std::size_t N>
std::vector<OptionPair> options_of(const std::array<ModeRow, N>& modes) {
  std::vector<OptionPair> options;
  for (const ModeRow& mode : modes) options.push_back({std::string(mode.name), std::string(mode.label)});
  return options;
}

}  // namespace

std::vector<OptionPair> phase_mode_options() { return options_of(PHASE_MODES); }

std::vector<OptionPair> strict_ceiling_options() { return options_of(STRICT_CEILING_MODES); }

// Written as literals in field order: the 16 must stay equal to the factor of the "quality" row,
// and the first 8 to kDefaultCustomFactor.
OversamplingState default_oversampling_state() { return OversamplingState{"quality", 8, 16, 8, true, "limiter"}; }

OversamplingMetadata oversampling_mode_options() {
  OversamplingMetadata meta;
  for (const OversamplingModeRow& row : OVERSAMPLING_MODES) {
    // The empty label leaves out "custom", so "ultra" is at index 3 here although its code is 4.
    if (!row.label.empty()) meta.modes.push_back({std::string(row.name), std::string(row.label)});
  }
  meta.custom_factors.assign(CUSTOM_OVERSAMPLING_FACTORS.begin(), CUSTOM_OVERSAMPLING_FACTORS.end());
  meta.filter_orders.assign(IIR_FILTER_ORDERS.begin(), IIR_FILTER_ORDERS.end());
  meta.strict_ceiling_options = strict_ceiling_options();
  meta.default_state = default_oversampling_state();
  return meta;
}

CoreDeviceResult<OversamplingMode> parse_oversampling_mode(std::string_view name) {
  // The code is the row's index, so reordering rows changes what a name means. "custom" is
  // accepted although it is not listed.
  if (const auto mode = code_named<OversamplingMode>(OVERSAMPLING_MODES, name)) return *mode;
  return std::unexpected(device_error(ErrorKind::InvalidArgument, fmt::format("Unknown oversampling mode: {}", name)));
}

}  // namespace vantrel_pro_core_device::params

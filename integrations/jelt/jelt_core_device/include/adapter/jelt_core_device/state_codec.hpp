// The persistent state blob: compact JSON with the parameter values as the
// bit patterns of their doubles and the custom properties as byte arrays.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "jelt_core_device/core_device.hpp"

namespace jelt_core_device::state {

inline constexpr std::uint32_t kFormatVersion = 1;

// Writes the blob: members "format_version", "device_state_version",
// "params", "custom_properties" in this order, no white space.
std::vector<std::uint8_t> encode_persistent_state(const PersistentDeviceState& state);

enum class DecodeFailure : std::uint8_t {
  Malformed,                 // neither envelope could be read
  UnsupportedFormatVersion,  // the current envelope with a format version other than 1
  InvalidParamValue,         // an older-envelope value that is not a number
};

struct DecodeError {
  DecodeFailure failure = DecodeFailure::Malformed;
  std::string message;  // the reader's description
};

// Reads the current envelope, or else the older one. Nothing partial is ever returned.
std::expected<PersistentDeviceState, DecodeError> decode_persistent_state(std::span<const std::uint8_t> bytes);

}  // namespace jelt_core_device::state

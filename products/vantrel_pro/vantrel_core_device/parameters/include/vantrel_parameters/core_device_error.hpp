// The device-operation error and the activation limits of the audio stages.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "jelt_core_device/core_device.hpp"

namespace vantrel_pro_core_device {

using jelt_core_device::CoreDeviceError;
using jelt_core_device::CoreDeviceResult;
using jelt_core_device::ErrorKind;

// A device-operation error of `kind`.
inline CoreDeviceError device_error(ErrorKind kind, std::string message) {
  return CoreDeviceError{std::move(message), kind};
}

// Highest sample rate the stages accept: their delay lines and windows grow
// with the rate, so an absurd rate would only end in a failed allocation.
inline constexpr double kMaxSampleRate = 10'000'000.0;
// Longest block the stages accept.
inline constexpr std::uint64_t kMaxBlockLength = 1u << 24;

// Checks an activation request before anything is built: the rate must be
// finite, at least 1 Hz and at most kMaxSampleRate, the block length 1 to
// kMaxBlockLength, so every duration derived from them is finite.
// Errors are ErrorKind::InvalidArgument with "Invalid sample rate: {}" or "Invalid maximum block length: {}".
CoreDeviceResult<void> check_activation(double sample_rate, std::uint64_t max_block_length);

}  // namespace vantrel_pro_core_device

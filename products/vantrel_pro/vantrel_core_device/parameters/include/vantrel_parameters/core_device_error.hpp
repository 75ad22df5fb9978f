// The device-operation error and the activation limits of the audio stages.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "jelt_core_device/core_device.hpp"

namespace vantrel_pro_core_device {

// Error kinds of device operations: the values of CoreDeviceError::kind.
enum class ErrorKind : std::uint8_t {
  Cancelled = 0,
  Unknown = 1,
  InvalidArgument = 2,
  DeadlineExceeded = 3,
  NotFound = 4,
  AlreadyExists = 5,
  PermissionDenied = 6,
  ResourceExhausted = 7,
  FailedPrecondition = 8,
  Aborted = 9,
  OutOfRange = 10,
  Unimplemented = 11,
  Internal = 12,
  Unavailable = 13,
  DataLoss = 14,
  Unauthenticated = 15,
};

using jelt_core_device::CoreDeviceError;
using jelt_core_device::CoreDeviceResult;

// A device-operation error of `kind`.
inline CoreDeviceError device_error(ErrorKind kind, std::string message) {
  return CoreDeviceError{std::move(message), std::to_underlying(kind)};
}
constexpr ErrorKind error_kind(const CoreDeviceError& error) noexcept { return static_cast<ErrorKind>(error.kind); }

// Highest sample rate the stages accept: their delay lines and windows grow
// with the rate, so an absurd rate would only end in a failed allocation.
inline constexpr double kMaxSampleRate = 10'000'000.0;
// Longest block the stages accept.
inline constexpr std::uint64_t kMaxBlockLength = 1u << 24;

// Checks an activation request before anything is built: the rate must be
// finite, at least 1 Hz and at most kMaxSampleRate, the block length 1 to
// kMaxBlockLength, so every duration derived from them is finite.
// Errors are kind 2 with "Invalid sample rate: {}" or "Invalid maximum block length: {}".
CoreDeviceResult<void> check_activation(double sample_rate, std::uint64_t max_block_length);

}  // namespace vantrel_pro_core_device

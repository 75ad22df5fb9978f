/*
 * Refuses out-of-range activation requests, testing the rate before the block length and reporting
 * only the first failure.
 */
#include <fmt/format.h>

#include <cmath>

#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device {

CoreDeviceResult<void> check_activation(double sample_rate, std::uint64_t max_block_length) {
  // A rate of exactly kMaxSampleRate passes.
  if (!std::isfinite(sample_rate) || !(sample_rate >= 1.0) || sample_rate > kMaxSampleRate) {
    return std::unexpected(
        device_error(ErrorKind::InvalidArgument, fmt::format("Invalid sample rate: {}", sample_rate)));
  }
  // 1 and 16777216 pass; 0 and 16777217 are refused.
  if (max_block_length == 0 || max_block_length > kMaxBlockLength) {
    return std::unexpected(
        device_error(ErrorKind::InvalidArgument, fmt::format("Invalid maximum block length: {}", max_block_length)));
  }
  return {};
}

}  // namespace vantrel_pro_core_device

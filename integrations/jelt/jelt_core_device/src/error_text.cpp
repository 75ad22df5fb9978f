#include "jelt_core_device/error_text.hpp"

#include <array>

#include <fmt/format.h>

namespace jelt_core_device {

std::string_view error_kind_name(std::uint8_t kind) noexcept {
  static constexpr std::array<std::string_view, 16> kNames{
      "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",   "NOT_FOUND",
      "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",
      "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",         "DATA_LOSS",
      "UNAUTHENTICATED"};
  return kind < kNames.size() ? kNames[kind] : "UNKNOWN";
}

std::string display_text(const CoreDeviceError& error) {
  return fmt::format("[{}] {}", error_kind_name(error.kind), error.message);
}

}  // namespace jelt_core_device

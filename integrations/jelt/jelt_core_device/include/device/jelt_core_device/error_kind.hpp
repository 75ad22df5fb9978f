// The kinds of device errors, declared once for the framework, the device,
// its preset library and the editor's command road. A kind travels with a
// message; the editor shows it by name ("[INVALID_ARGUMENT] missing parameter value").
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace jelt_core_device {

enum class ErrorKind : std::uint8_t {
  Cancelled = 0,
  Unknown = 1,
  InvalidArgument = 2,  // the one kind the framework tells apart: the host sees "invalid parameter"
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

// "CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", ... in the enum's order;
// "UNKNOWN" for a value outside it.
constexpr std::string_view error_kind_name(ErrorKind kind) noexcept {
  constexpr std::array<std::string_view, 16> kNames{
      "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",   "NOT_FOUND",
      "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",
      "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",         "DATA_LOSS",
      "UNAUTHENTICATED"};
  const auto index = std::to_underlying(kind);
  return index < kNames.size() ? kNames[index] : "UNKNOWN";
}
static_assert(error_kind_name(ErrorKind::Unauthenticated) == "UNAUTHENTICATED", "one name per kind, in order");

}  // namespace jelt_core_device

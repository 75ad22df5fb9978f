// Errors of the preset library: a device error kind and a message.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "jelt_core_device/error_kind.hpp"

namespace orlenby_user_presets {

inline constexpr std::string_view kLogTarget = "orlenby_user_presets";

using jelt_core_device::ErrorKind;

struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace orlenby_user_presets

// Errors of the preset library: a kind code shared with the device framework's
// error kinds, and a message.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orlenby_user_presets {

inline constexpr std::string_view kLogTarget = "orlenby_user_presets";

enum class ErrorKind : std::uint8_t {
  InvalidArgument = 2,
  Internal = 12,
};

struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace orlenby_user_presets

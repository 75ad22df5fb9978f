// The rules by which product commands read their arguments: the members next
// to "type" in the command object, read in place by name. An absent member
// and a member of the wrong JSON type are alike for the required rules; every
// failure is ErrorKind::InvalidArgument with the rule's text. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_plugin::gui::command {

using vantrel_pro_core_device::CoreDeviceError;
using vantrel_pro_core_device::CoreDeviceResult;

// Kind 2 with `message`.
CoreDeviceError invalid_argument(std::string message);

// The member's value, or null when the command has no such member.
const nlohmann::json& member_or_null(const nlohmann::json& command, std::string_view member);

// A string, else `message`.
CoreDeviceResult<std::string> required_string_arg(const nlohmann::json& command, std::string_view member,
                                                  std::string_view message);
// true or false, else `message` (null included).
CoreDeviceResult<bool> required_bool_arg(const nlohmann::json& command, std::string_view member,
                                         std::string_view message);
// Absent, or an integer within u32: "<member> must be an unsigned integer" for
// any other value, "<member> is out of range" above 4294967295.
CoreDeviceResult<std::optional<std::uint32_t>> optional_u32_arg(const nlohmann::json& command, std::string_view member);
// Absent, or a string: "<member> must be a string" otherwise (null included).
CoreDeviceResult<std::optional<std::string>> optional_string_arg(const nlohmann::json& command,
                                                                 std::string_view member);
// The flag when the member is a boolean; anything else counts as not given.
std::optional<bool> lenient_bool_arg(const nlohmann::json& command, std::string_view member);
// The text when the member is a string; anything else counts as not given.
std::optional<std::string> lenient_string_arg(const nlohmann::json& command, std::string_view member);
// The text when the member is a string, else `fallback`.
std::string string_arg_or(const nlohmann::json& command, std::string_view member, std::string_view fallback);

// The value a typed reader gave, or ErrorKind::InvalidArgument: the command's text before the
// reader's reason ("Invalid meter scale: " and the reason).
template <typename T>
CoreDeviceResult<T> typed_arg(std::expected<T, std::string> read, std::string_view message_before_reason) {
  if (!read) return std::unexpected(invalid_argument(std::string(message_before_reason) + read.error()));
  return std::move(*read);
}

}  // namespace vantrel_pro_plugin::gui::command

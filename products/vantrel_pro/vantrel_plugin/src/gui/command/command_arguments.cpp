/*
 * Reads single members out of a JSON command and turns wrong input into an invalid-argument error
 * or an empty value. The required readers fail when the member is absent or of the wrong type, the
 * optional ones accept absence but not a wrong type, and the lenient ones treat both as absent.
 * They all look the member up through find_member, so a command that is not an object behaves like
 * one without members.
 */
#include "vantrel_plugin/gui/command/command_arguments.hpp"

#include <limits>

#include <fmt/format.h>

namespace vantrel_pro_plugin::gui::command {

namespace {

using Json = nlohmann::json;

const Json& null_json() {
  // Static because member_or_null returns a reference to it, which has to outlive the call.
  static const Json null;
  return null;
}

// The member, or none when it is absent (or the command is not an object).
const Json* find_member(const Json& command, std::string_view member) {
  if (!command.is_object()) return nullptr;
  const auto found = command.find(member);
  return found == command.end() ? nullptr : &*found;
}

}  // namespace

CoreDeviceError invalid_argument(std::string message) {
  return vantrel_pro_core_device::device_error(vantrel_pro_core_device::ErrorKind::InvalidArgument, std::move(message));
}

// An absent member and an explicit null look the same to the caller. The reference may point into
// the command, so the command must outlive it.
const Json& member_or_null(const Json& command, std::string_view member) {
  const Json* found = find_member(command, member);
  return found ? *found : null_json();
}

CoreDeviceResult<std::string> required_string_arg(const Json& command, std::string_view member,
                                                  std::string_view message) {
  const Json* found = find_member(command, member);
  if (!found || !found->is_string()) return std::unexpected(invalid_argument(std::string(message)));
  return found->get_ref<const std::string&>();
}

CoreDeviceResult<bool> required_bool_arg(const Json& command, std::string_view member, std::string_view message) {
  const Json* found = find_member(command, member);
  if (!found || !found->is_boolean()) return std::unexpected(invalid_argument(std::string(message)));
  return found->get<bool>();
}

CoreDeviceResult<std::optional<std::uint32_t>> optional_u32_arg(const Json& command, std::string_view member) {
  const Json* found = find_member(command, member);
  // Only absence gives an empty value: an explicit null is a present member and ends in the type
  // error below.
  if (!found) return std::nullopt;
  // Parsed text holds non-negative integers as unsigned; values built in code may hold them signed.
  const bool non_negative_integer =
      found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0);
  if (non_negative_integer) {
    const auto value = found->get<std::uint64_t>();
    // Checked in 64 bits before narrowing: 4294967295 passes, while 4294967296 is refused instead
    // of wrapping to 0. A value of -1 or 2.0 never gets here and is reported as not an unsigned
    // integer.
    if (value > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(invalid_argument(fmt::format("{} is out of range", member)));
    return static_cast<std::uint32_t>(value);
  }
  return std::unexpected(invalid_argument(fmt::format("{} must be an unsigned integer", member)));
}

CoreDeviceResult<std::optional<std::string>> optional_string_arg(const Json& command, std::string_view member) {
  const Json* found = find_member(command, member);
  if (!found) return std::nullopt;
  if (!found->is_string()) return std::unexpected(invalid_argument(fmt::format("{} must be a string", member)));
  return found->get_ref<const std::string&>();
}

std::optional<bool> lenient_bool_arg(const Json& command, std::string_view member) {
  const Json* found = find_member(command, member);
  if (!found || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::string> lenient_string_arg(const Json& command, std::string_view member) {
  const Json* found = find_member(command, member);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get_ref<const std::string&>();
}

// A member of the wrong type also yields the fallback, so this reader cannot report an error.
std::string string_arg_or(const Json& command, std::string_view member, std::string_view fallback) {
  return lenient_string_arg(command, member).value_or(std::string(fallback));
}

}  // namespace vantrel_pro_plugin::gui::command

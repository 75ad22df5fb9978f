/*
 * Formats a device error for display, putting its kind's name before the message.
 */
#include "jelt_core_device/error_text.hpp"

#include <fmt/format.h>

namespace jelt_core_device {

std::string display_text(const CoreDeviceError& error) {
  return fmt::format("[{}] {}", error_kind_name(error.kind), error.message);
}

}  // namespace jelt_core_device

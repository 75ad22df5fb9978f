// The display text of a core device error: its kind's name in square
// brackets, a space and the message ("[INVALID_ARGUMENT] missing parameter value").
#pragma once

#include <string>
#include <string_view>

#include "jelt_core_device/core_device.hpp"

namespace jelt_core_device {

// "CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", ... by kind number; "UNKNOWN" past 15.
std::string_view error_kind_name(std::uint8_t kind) noexcept;
std::string display_text(const CoreDeviceError& error);

}  // namespace jelt_core_device

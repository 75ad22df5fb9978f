// The display text of a core device error: its kind's name in square
// brackets, a space and the message ("[INVALID_ARGUMENT] missing parameter value").
#pragma once

#include <string>

#include "jelt_core_device/core_device.hpp"

namespace jelt_core_device {

std::string display_text(const CoreDeviceError& error);

}  // namespace jelt_core_device

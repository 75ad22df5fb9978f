// The system's side of the launcher: launcher_posix.cpp or launcher_windows.cpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "foundation/launcher.hpp"

namespace foundation {

// Hands `target` to the handler the user's system has chosen for it; blocks
// at most about kOpenerAnswerLimit. The error is a text.
std::expected<void, std::string> open_with_system_handler(std::string_view target);

}  // namespace foundation

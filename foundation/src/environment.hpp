// The process's environment as the system holds it, read as UTF-8 text: the
// default of the environment seam (foundation/seams.hpp). One source per
// system: environment_posix.cpp, environment_windows.cpp. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace foundation::detail {

// The variable's value, or nothing when unset.
std::optional<std::string> system_env_var(std::string_view name);

}  // namespace foundation::detail

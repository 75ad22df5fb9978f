// The running process's facts as each system tells them
// (process_facts_posix.cpp, process_facts_windows.cpp). Any thread.
#pragma once

#include <optional>
#include <string>

namespace jelt_quor_gui::host_identity::os {

// The full path of the process's executable, as UTF-8 on Windows and as the
// system's bytes elsewhere; nothing when the system does not tell.
std::optional<std::string> read_executable_path();

// The system version as up to three dot-separated numbers; nothing when the
// system does not tell.
std::optional<std::string> read_os_version();

}  // namespace jelt_quor_gui::host_identity::os

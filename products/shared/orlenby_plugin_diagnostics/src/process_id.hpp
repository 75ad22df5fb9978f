// The running process's id, as each system tells it (process_id_posix.cpp,
// process_id_windows.cpp). Any thread.
#pragma once

#include <cstdint>

namespace orlenby_plugin_diagnostics {

std::uint64_t current_process_id() noexcept;

}  // namespace orlenby_plugin_diagnostics

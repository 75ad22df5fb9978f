/*
 * Takes the process id from Win32, whose 32-bit value widens without loss.
 */
#include <windows.h>

#include "process_id.hpp"

namespace orlenby_plugin_diagnostics {

std::uint64_t current_process_id() noexcept { return GetCurrentProcessId(); }

}  // namespace orlenby_plugin_diagnostics

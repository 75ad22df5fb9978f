/*
 * Takes the process id from POSIX and widens it to 64 bits.
 */
#include <unistd.h>

#include "process_id.hpp"

namespace orlenby_plugin_diagnostics {

std::uint64_t current_process_id() noexcept { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace orlenby_plugin_diagnostics

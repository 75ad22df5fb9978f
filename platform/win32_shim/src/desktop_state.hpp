// Shared pieces of the desktop part of the stand-in.
#pragma once

#include <string>

namespace win32_shim::detail {

// Hands a line to the test's call observer, if any.
void observe(const std::string& line);
void reset_drops();
// Registers the functions GetProcAddress serves for the system modules (once).
void register_optional_functions();

}  // namespace win32_shim::detail

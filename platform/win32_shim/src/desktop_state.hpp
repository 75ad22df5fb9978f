// Shared pieces of the desktop part of the stand-in.
#pragma once

#include <string>

namespace win32_shim::detail {

// Hands a line to the test's call observer, if any.
void observe(const std::string& line);
void reset_drops();

}  // namespace win32_shim::detail

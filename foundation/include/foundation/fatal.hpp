// Unrecoverable failures: print a fixed text and abort.
#pragma once

#include <string_view>

namespace foundation {

// Writes `text` and a line break to standard error, then aborts the process.
[[noreturn]] void fatal(std::string_view text) noexcept;

// Checks a construction-time invariant: fatal("assertion failed: " + expression) when false.
#define FOUNDATION_ASSERT(condition)                                        \
  do {                                                                      \
    if (!(condition)) ::foundation::fatal("assertion failed: " #condition); \
  } while (false)

}  // namespace foundation

// What the event processors read from the running process and system, as
// each system tells it (processors_posix.cpp, processors_windows.cpp). Any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crash_report/crash_report.hpp"

namespace crash_report::os {

// A symbol's C++ name; the name itself when it is not a mangled one
// (processors.cpp).
std::string demangle(const char* name);

// The calling thread's stack, oldest call first; a frame names its function
// (demangled) and its module file where the system can tell. On Windows the
// stack starts at the client's caller; elsewhere frame_postprocessor drops
// the client's own frames by their names.
Stacktrace capture_stacktrace();

// Every module loaded in the process.
std::vector<DebugImage> loaded_images();

struct SystemFacts {
  OsContext os;
  RuntimeContext runtime;
  DeviceContext device;  // its name is the computer's
};
// Nothing when the system does not tell.
std::optional<SystemFacts> system_facts();

}  // namespace crash_report::os

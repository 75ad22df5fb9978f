// What the tests expect of the system they run on (system_test_posix.cpp,
// system_test_windows.cpp).
#pragma once

#include <array>

namespace crash_report {

// The system's name in a report's os context.
extern const char* const kSystemName;
// The format of its loaded modules in a report: "elf" or "pe".
extern const char* const kImageType;

// Whether the process's HTTP library is loaded now.
bool http_library_loaded();

// Library files that do not load: a name found nowhere, then a path into a
// folder that does not exist; and the failure the log says for the last.
extern const std::array<const char*, 2> kAbsentHttpLibraryFiles;
extern const char* const kLastAbsentHttpLibraryFailure;

}  // namespace crash_report

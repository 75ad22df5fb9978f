#include <windows.h>

#include "system_test.hpp"

namespace crash_report {

const char* const kImageType = "pe";
const char* const kSystemName = "Windows";

bool http_library_loaded() { return GetModuleHandleW(L"winhttp.dll") != nullptr; }

// A name the system's folder does not hold; a path is taken as it is.
const std::array<const char*, 2> kAbsentHttpLibraryFiles{"vantrel-absent-http.dll", "C:\\nowhere\\winhttp.dll"};
const char* const kLastAbsentHttpLibraryFailure = "C:\\nowhere\\winhttp.dll: cannot be loaded (system error 126)";

}  // namespace crash_report

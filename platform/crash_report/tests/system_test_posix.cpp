/*
 * The Linux values and the library check that the shared tests compare against.
 */
#include <dlfcn.h>

#include "system_test.hpp"

namespace crash_report {

const char* const kImageType = "elf";
const char* const kSystemName = "Linux";

bool http_library_loaded() {
  // RTLD_NOLOAD yields a handle only if the library is already loaded, so asking does not load it;
  // dlclose gives back the reference.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) ::dlclose(library);
  return library != nullptr;
}

const std::array<const char*, 2> kAbsentHttpLibraryFiles{"libvantrel-absent-http.so.4", "/nowhere/libcurl.so"};
const char* const kLastAbsentHttpLibraryFailure =
    "/nowhere/libcurl.so: cannot open shared object file: No such file or directory";

}  // namespace crash_report

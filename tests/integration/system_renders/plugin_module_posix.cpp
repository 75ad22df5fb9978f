/*
 * Opens the library with dlopen, resolving its symbols at once, and returns the address of its
 * clap_entry, or nullptr with the reason in why.
 */
#include <dlfcn.h>

#include "plugin_module.hpp"

namespace system_renders {

const clap_plugin_entry_t* load_clap_entry(const std::filesystem::path& file, std::string& why) {
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    why = ::dlerror();
    return nullptr;
  }
  const void* entry = ::dlsym(module, "clap_entry");
  if (entry == nullptr) why = "no clap_entry";
  return static_cast<const clap_plugin_entry_t*>(entry);
}

}  // namespace system_renders

#include <windows.h>

#include <fmt/format.h>

#include "plugin_module.hpp"

namespace system_renders {

const clap_plugin_entry_t* load_clap_entry(const std::filesystem::path& file, std::string& why) {
  // The library's own folder is searched for what it loads, as a host loads a
  // plug-in.
  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    why = fmt::format("LoadLibraryExW failed (error {})", ::GetLastError());
    return nullptr;
  }
  const auto entry = reinterpret_cast<const clap_plugin_entry_t*>(::GetProcAddress(module, "clap_entry"));
  if (entry == nullptr) why = "no clap_entry";
  return entry;
}

}  // namespace system_renders

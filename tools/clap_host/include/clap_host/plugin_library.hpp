// (Namespace clap_host_tool: `clap_host` is the ABI's host struct.)
// Loading a plug-in library as a host does: open the file, find
// `clap_entry`, check its version and initialise it with the file's path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "clap_abi/clap.hpp"

namespace clap_host_tool {

class PluginLibrary {
 public:
  // Opens the library and calls the entry's init. The error says what failed.
  static std::expected<PluginLibrary, std::string> load(const std::filesystem::path& path);

  PluginLibrary(PluginLibrary&& other) noexcept;
  PluginLibrary& operator=(PluginLibrary&& other) noexcept;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  // Calls the entry's deinit and closes the library.
  ~PluginLibrary();

  const clap_plugin_entry& entry() const noexcept { return *entry_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  const void* factory(const char* id) const noexcept { return entry_->get_factory(id); }
  template <typename Factory>
  const Factory* factory_as(const char* id) const noexcept {
    return static_cast<const Factory*>(factory(id));
  }

 private:
  PluginLibrary(void* handle, const clap_plugin_entry* entry, std::filesystem::path path) noexcept
      : handle_(handle), entry_(entry), path_(std::move(path)) {}
  void close() noexcept;

  void* handle_ = nullptr;
  const clap_plugin_entry* entry_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace clap_host_tool

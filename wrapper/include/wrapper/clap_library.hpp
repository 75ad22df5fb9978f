// The wrapper kit's plug-in library loader: finds an entry (in the loader's
// own module, or in a separate file), initialises it, asks it for every
// factory the kit knows and lists its plug-ins.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clap_abi/clap.hpp"

namespace wrapper {

inline constexpr std::string_view kLogTarget = "wrapper";

class ClapLibrary {
 public:
  // The entry of the module that contains this code. The result exists
  // also when no usable entry was found; `self_contained()` tells.
  static std::unique_ptr<ClapLibrary> self_contained_lookup();

  // Opens a separate plug-in file and initialises its entry.
  static std::expected<std::unique_ptr<ClapLibrary>, std::string> load(const std::filesystem::path& path);

  // An entry already in memory (a statically linked plug-in). Its init runs
  // when the entry declares a usable version.
  static std::unique_ptr<ClapLibrary> from_entry(const clap_plugin_entry* entry, std::string path);

  ~ClapLibrary();
  ClapLibrary(const ClapLibrary&) = delete;
  ClapLibrary& operator=(const ClapLibrary&) = delete;

  const clap_plugin_entry* entry() const noexcept { return entry_; }
  const std::string& path() const noexcept { return path_; }
  bool initialised() const noexcept { return initialised_; }
  // The loader found its own module's entry and at least one plug-in.
  bool self_contained() const noexcept { return self_contained_; }
  // Opened by path (or handed over in memory) and initialised.
  bool loaded() const noexcept { return !own_module_ && initialised_; }

  // Factory slots, in the order they are asked for.
  const clap_plugin_factory* plugin_factory = nullptr;
  const clap_plugin_factory_as_vst3* vst3_info = nullptr;
  const clap_plugin_factory_as_auv2* auv2_info = nullptr;
  const clap_plugin_factory_as_auv2* auv2_legacy_info = nullptr;
  const clap_plugin_factory_as_aax* aax_info = nullptr;
  const void* ara_factory = nullptr;
  const jelt_plugin_main_thread_hook_factory* main_thread_hook = nullptr;
  const void* preset_discovery = nullptr;

  // Descriptors of a usable interface version, in factory order, with
  // their factory index.
  struct Plugin {
    std::uint32_t index;
    const clap_plugin_descriptor* descriptor;
  };
  const std::vector<Plugin>& plugins() const noexcept { return plugins_; }

 private:
  ClapLibrary(const clap_plugin_entry* entry, std::string path, void* handle, bool own_module) noexcept
      : entry_(entry), path_(std::move(path)), handle_(handle), own_module_(own_module) {}

  // Init, then the factory queries and the plug-in list.
  void open_entry();
  void query_factories();
  void list_plugins();

  const clap_plugin_entry* entry_ = nullptr;
  std::string path_;
  void* handle_ = nullptr;  // from dlopen; null for the own module or an entry in memory
  bool own_module_ = false;
  bool initialised_ = false;
  bool self_contained_ = false;
  std::vector<Plugin> plugins_;
};

}  // namespace wrapper

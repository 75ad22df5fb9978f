/*
 * Opens a CLAP entry and collects what it offers. The entry comes from the module this code is
 * part of, from a shared library at a path, or from the caller, and all three ways meet in
 * open_entry(). That initialises the entry, then asks for its factories, then lists the plug-ins,
 * which are read through the plug-in factory just found. The destructor goes the other way: deinit
 * first, then the module handle.
 */
#include "wrapper/clap_library.hpp"

#include <dlfcn.h>

#include <utility>

#include <fmt/format.h>

#include "foundation/log.hpp"

namespace wrapper {
namespace {

// An address inside this module, for finding the module.
void own_module_marker() {}

// When absolute() fails it returns an empty path, and the path is then used as it was given.
std::string absolute_path(const char* path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? std::string(path) : absolute.string();
}

}  // namespace

// The result is not null even when no entry is found; it is then an empty library with
// self_contained_ false.
std::unique_ptr<ClapLibrary> ClapLibrary::self_contained_lookup() {
  const clap_plugin_entry* entry = nullptr;
  std::string path;
  Dl_info own{};
  // The marker's address belongs to whichever binary this code was linked into, so the lookup
  // finds that binary and not the program that loaded it.
  if (dladdr(reinterpret_cast<const void*>(&own_module_marker), &own) != 0 && own.dli_fname != nullptr) {
    path = absolute_path(own.dli_fname);
    // The module is in use while this code runs: the handle is given back at
    // once and the module's reference count is left as it was.
    if (void* module = dlopen(own.dli_fname, RTLD_NOW | RTLD_NOLOAD)) {
      void* symbol = dlsym(module, "clap_entry");
      Dl_info found{};
      // Only an entry defined by this module itself, not one of its dependencies.
      if (symbol != nullptr && dladdr(symbol, &found) != 0 && found.dli_fbase == own.dli_fbase) {
        entry = static_cast<const clap_plugin_entry*>(symbol);
      }
      dlclose(module);
    }
  }
  if (entry == nullptr) JLOG_DEBUG(kLogTarget, "self-contained lookup: no clap_entry in {}", path);

  std::unique_ptr<ClapLibrary> library(new ClapLibrary(entry, std::move(path), nullptr, true));
  library->open_entry();
  // Settled only after the entry was opened, because an entry that lists no usable plug-in does
  // not count as self-contained.
  library->self_contained_ = entry != nullptr && !library->plugins_.empty();
  return library;
}

std::expected<std::unique_ptr<ClapLibrary>, std::string> ClapLibrary::load(const std::filesystem::path& path) {
  const std::string absolute = absolute_path(path.c_str());
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return std::unexpected(fmt::format("cannot open {}: {}", absolute, reason ? reason : "unknown error"));
  }
  const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
  if (entry == nullptr) {
    // No library object owns the handle yet, so it is closed by hand here.
    dlclose(handle);
    return std::unexpected(fmt::format("{} does not export clap_entry", absolute));
  }
  std::unique_ptr<ClapLibrary> library(new ClapLibrary(entry, absolute, handle, false));
  library->open_entry();
  if (!library->initialised()) {
    // The message reads the version from the entry, which lies in the loaded module. It is built
    // before the library object goes out of scope and closes the handle.
    return std::unexpected(entry->clap_version.major == 0
                               ? fmt::format("{} has the unusable interface version 0.{}.{}", absolute,
                                             entry->clap_version.minor, entry->clap_version.revision)
                               : fmt::format("{}: entry init failed", absolute));
  }
  return library;
}

// There is no module handle here, so the caller must keep the entry valid for the object's
// lifetime; the destructor may still call its deinit.
std::unique_ptr<ClapLibrary> ClapLibrary::from_entry(const clap_plugin_entry* entry, std::string path) {
  std::unique_ptr<ClapLibrary> library(new ClapLibrary(entry, std::move(path), nullptr, false));
  library->open_entry();
  return library;
}

ClapLibrary::~ClapLibrary() {
  // deinit is called only after a successful init, and before dlclose, which may unmap the entry's
  // code.
  if (initialised_ && entry_->deinit != nullptr) entry_->deinit();
  if (handle_ != nullptr) dlclose(handle_);
}

void ClapLibrary::open_entry() {
  // An entry with major version 0 is left alone entirely: its init is not called, and initialised_
  // stays false.
  if (entry_ == nullptr || entry_->clap_version.major == 0 || entry_->init == nullptr) return;
  if (!entry_->init(path_.c_str())) {
    JLOG_WARN(kLogTarget, "entry init failed path={}", path_);
    return;
  }
  initialised_ = true;
  query_factories();
  list_plugins();
}

void ClapLibrary::query_factories() {
  if (entry_->get_factory == nullptr) return;
  const auto get = [this](const char* id) { return entry_->get_factory(id); };

  plugin_factory = static_cast<const clap_plugin_factory*>(get(CLAP_PLUGIN_FACTORY_ID));
  vst3_info = static_cast<const clap_plugin_factory_as_vst3*>(get(CLAP_PLUGIN_FACTORY_INFO_VST3_V1));
  // The older id is asked only when the newer one gave null, so a newer answer is not overwritten.
  if (vst3_info == nullptr) {
    vst3_info = static_cast<const clap_plugin_factory_as_vst3*>(get(CLAP_PLUGIN_FACTORY_INFO_VST3));
  }
  auv2_info = static_cast<const clap_plugin_factory_as_auv2*>(get(CLAP_PLUGIN_FACTORY_INFO_AUV2));
  auv2_legacy_info = static_cast<const clap_plugin_factory_as_auv2*>(get(CLAP_PLUGIN_FACTORY_INFO_AUV2_LEGACY));
  aax_info = static_cast<const clap_plugin_factory_as_aax*>(get(CLAP_PLUGIN_FACTORY_INFO_AAX));
  ara_factory = get(CLAP_ARA_FACTORY_ID);
  main_thread_hook =
      static_cast<const jelt_plugin_main_thread_hook_factory*>(get(JELT_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID));
  preset_discovery = get(CLAP_PRESET_DISCOVERY_FACTORY_ID);
  if (preset_discovery == nullptr) preset_discovery = get(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT);

  // An entry that answers every id with one struct offers none of the extras.
  if (static_cast<const void*>(plugin_factory) == static_cast<const void*>(vst3_info)) {
    // If the hook were kept, entering and leaving it would run functions of the plug-in factory.
    // Two null answers also compare equal, so an entry with neither factory ends up without a hook
    // too.
    main_thread_hook = nullptr;
    vst3_info = nullptr;
    auv2_info = nullptr;
    auv2_legacy_info = nullptr;
    ara_factory = nullptr;
    preset_discovery = nullptr;
  }
}

void ClapLibrary::list_plugins() {
  if (plugin_factory == nullptr || plugin_factory->get_plugin_count == nullptr ||
      plugin_factory->get_plugin_descriptor == nullptr) {
    return;
  }
  const std::uint32_t count = plugin_factory->get_plugin_count(plugin_factory);
  for (std::uint32_t index = 0; index < count; ++index) {
    const clap_plugin_descriptor* descriptor = plugin_factory->get_plugin_descriptor(plugin_factory, index);
    // The factory's own index is stored, not the position in the list: usable, null, usable gives
    // the indices 0 and 2.
    if (descriptor != nullptr && descriptor->clap_version.major != 0) plugins_.push_back({index, descriptor});
  }
}

}  // namespace wrapper

/*
 * Opens a CLAP plug-in's shared library and owns both its handle and its initialised entry. load
 * builds the object only once the symbol lookup, version check and init have all succeeded; each
 * earlier failure closes the handle and returns a message. Moving transfers both pointers, and
 * close undoes the steps in reverse order.
 */
#include "clap_host/plugin_library.hpp"

#include <dlfcn.h>

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace clap_host_tool {

std::expected<PluginLibrary, std::string> PluginLibrary::load(const std::filesystem::path& path) {
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  // An absolute path contains a slash, so dlopen does not search the library directories. RTLD_NOW
  // makes unresolved symbols fail here instead of at a later call.
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // The loader's reason starts with the path already.
    const char* error = dlerror();
    std::string_view reason = error != nullptr ? std::string_view(error) : std::string_view("unknown error");
    if (const std::string prefix = absolute.string() + ": "; reason.starts_with(prefix))
      reason.remove_prefix(prefix.size());
    return std::unexpected(fmt::format("cannot open {}: {}", absolute.string(), reason));
  }
  const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
  if (entry == nullptr) {
    dlclose(handle);
    return std::unexpected(fmt::format("{} does not export clap_entry", absolute.string()));
  }
  if (!clap_version_is_compatible(entry->clap_version)) {
    dlclose(handle);
    return std::unexpected(fmt::format("{} has the incompatible plug-in interface version {}.{}.{}", absolute.string(),
                                       entry->clap_version.major, entry->clap_version.minor,
                                       entry->clap_version.revision));
  }
  // After a failed init there is nothing to deinit, so only the handle is closed.
  if (!entry->init(absolute.c_str())) {
    dlclose(handle);
    return std::unexpected(fmt::format("{}: entry init failed", absolute.string()));
  }
  return PluginLibrary(handle, entry, absolute);
}

// The source is left with null pointers, so its destructor releases nothing.
PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      path_(std::move(other.path_)) {}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
  // Without this test, self-assignment would close the library and leave the object empty.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

PluginLibrary::~PluginLibrary() { close(); }

void PluginLibrary::close() noexcept {
  // deinit is code inside the library, so it must run before dlclose. Clearing the pointers
  // afterwards lets a repeated close do nothing.
  if (entry_ != nullptr) entry_->deinit();
  if (handle_ != nullptr) dlclose(handle_);
  entry_ = nullptr;
  handle_ = nullptr;
}

}  // namespace clap_host_tool

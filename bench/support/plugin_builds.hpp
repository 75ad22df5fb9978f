// The shipped plug-in as the benchmarks that run it through clap_entry load
// it: its settings, presets and log go to a scratch folder, not the user's;
// with VANTREL_BASELINE_PLUGIN naming another build's vantrel-pro.clap, that
// build's cases run beside the shipped one's (named with the suffix
// "/baseline"). Main thread, before the benchmarks run.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "clap_host/plugin_library.hpp"

namespace bench_support {

// Points the plug-in's folders (HOME, APPDATA, LOCALAPPDATA, JELT_LOG_DIR)
// into a new folder named from `prefix` (for mkdtemp, "...-XXXXXX"), with
// JELT_LOG at warn unless set; the folder goes with it.
class ScratchEnvironment {
 public:
  explicit ScratchEnvironment(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    setenv("HOME", path_.c_str(), 1);
    setenv("APPDATA", (path_ / "Roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (path_ / "Local").c_str(), 1);
    setenv("JELT_LOG_DIR", (path_ / "Logs").c_str(), 1);
    setenv("JELT_LOG", "warn", 0);
  }
  ~ScratchEnvironment() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchEnvironment(const ScratchEnvironment&) = delete;
  ScratchEnvironment& operator=(const ScratchEnvironment&) = delete;

 private:
  std::filesystem::path path_;
};

using RegisterCases = std::function<void(const clap_host_tool::PluginLibrary* library, const std::string& suffix)>;

// Sets up the scratch folder (named from `scratch_prefix`), loads the plug-in
// at `shipped_path` and the baseline build if one is named, and registers
// each one's cases with `register_cases`. The builds stay loaded and the
// scratch folder in use until the process ends. False when the shipped
// plug-in did not load; a build that does not load says why on standard error.
inline bool register_plugin_builds(const char* shipped_path, const char* scratch_prefix,
                                   const RegisterCases& register_cases) {
  using clap_host_tool::PluginLibrary;
  static ScratchEnvironment scratch(scratch_prefix);
  static std::unique_ptr<PluginLibrary> shipped, baseline;
  const auto load = [&](std::unique_ptr<PluginLibrary>& build, const char* path, const std::string& suffix) {
    auto loaded = PluginLibrary::load(path);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return false;
    }
    build = std::make_unique<PluginLibrary>(std::move(*loaded));
    register_cases(build.get(), suffix);
    return true;
  };
  if (!load(shipped, shipped_path, "")) return false;
  if (const char* path = std::getenv("VANTREL_BASELINE_PLUGIN"); path != nullptr && *path != '\0') {
    (void)load(baseline, path, "/baseline");
  }
  return true;
}

}  // namespace bench_support

// The wrapper kit's VST3 class factory over one plug-in library: an audio
// module class per plug-in, the ARA main factory class when the library
// offers ARA, and the plug-in compatibility class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/clap_as_vst3.hpp"

namespace wrapper {

class ClapLibrary;

inline constexpr std::string_view kAudioModuleClass = "Audio Module Class";
inline constexpr std::string_view kAraMainFactoryClass = "ARA Main Factory Class";
inline constexpr std::string_view kPluginCompatibilityClass = "Plugin Compatibility Class";

struct ClassInfo {
  std::string category;
  std::string name;
  std::uint32_t plugin_index = 0;  // audio modules only
};

// The objects of the two classes that are not audio modules.
class AraMainFactory final : public Vst3Object {
 public:
  explicit AraMainFactory(const void* ara_factory) noexcept : ara_factory(ara_factory) {}
  const void* ara_factory;
};
class PluginCompatibility final : public Vst3Object {};

class ClassFactory {
 public:
  explicit ClassFactory(ClapLibrary& library);

  std::int32_t countClasses() const noexcept { return static_cast<std::int32_t>(classes_.size()); }
  const ClassInfo* getClassInfo(std::int32_t index) const noexcept;

  // The object of class `index`, or null when there is none or the library
  // is neither loaded nor self-contained. An audio module enters the
  // library's main-thread hook as it is created.
  std::unique_ptr<Vst3Object> createInstance(std::int32_t index);

 private:
  ClapLibrary& library_;
  std::vector<ClassInfo> classes_;
};

}  // namespace wrapper

/*
 * Builds a list of classes once from an opened library and creates objects by their position in
 * it. Audio modules come first, one for each listed plug-in, then the ARA class if the library
 * offers it, and the compatibility class last. The factory holds only a reference to the library,
 * and the audio modules go on using that library, so it must outlive them all.
 */
#include "wrapper/class_factory.hpp"

#include "wrapper/clap_library.hpp"

namespace wrapper {

ClassFactory::ClassFactory(ClapLibrary& library) : library_(library) {
  for (std::uint32_t i = 0; i < library.plugins().size(); ++i) {
    const clap_plugin_descriptor* descriptor = library.plugins()[i].descriptor;
    // The number stored is the position in plugins(), which is what the ClapAsVst3 constructor
    // checks and uses.
    classes_.push_back({std::string(kAudioModuleClass), descriptor->name ? descriptor->name : "", i});
  }
  if (library.ara_factory != nullptr) classes_.push_back({std::string(kAraMainFactoryClass), "ARA Factory", 0});
  classes_.push_back({std::string(kPluginCompatibilityClass), "Compatibility", 0});
}

const ClassInfo* ClassFactory::getClassInfo(std::int32_t index) const noexcept {
  return index >= 0 && index < countClasses() ? &classes_[static_cast<std::size_t>(index)] : nullptr;
}

std::unique_ptr<Vst3Object> ClassFactory::createInstance(std::int32_t index) {
  const ClassInfo* info = getClassInfo(index);
  if (info == nullptr) return nullptr;
  if (info->category == kAudioModuleClass) {
    if (!library_.loaded() && !library_.self_contained()) return nullptr;
    auto object = std::make_unique<ClapAsVst3>(library_, info->plugin_index);
    // Entered only once the object exists, so a constructor that throws leaves no hook to undo.
    object->main_thread_hook_scope().assign(&library_);
    return object;
  }
  if (info->category == kAraMainFactoryClass) return std::make_unique<AraMainFactory>(library_.ara_factory);
  return std::make_unique<PluginCompatibility>();
}

}  // namespace wrapper

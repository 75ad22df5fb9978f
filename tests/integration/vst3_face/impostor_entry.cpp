// Another plug-in library, loaded into a host's global scope before the
// bundle: its `clap_entry` is the one a global symbol lookup finds first.
#include <clap/clap.h>

#include <cstring>

namespace {

const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr};
const clap_plugin_descriptor_t kDescriptor{
    CLAP_VERSION, "com.someone-else.impostor", "Impostor", "Someone Else", "", "", "", "1.0.0", "", kFeatures};

uint32_t plugin_count(const clap_plugin_factory_t*) { return 1; }
const clap_plugin_descriptor_t* descriptor(const clap_plugin_factory_t*, uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
const clap_plugin_t* create(const clap_plugin_factory_t*, const clap_host_t*, const char*) { return nullptr; }
const clap_plugin_factory_t kFactory{plugin_count, descriptor, create};

bool init(const char*) { return true; }
void deinit() {}
const void* get_factory(const char* id) { return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default")))
const clap_plugin_entry_t clap_entry{CLAP_VERSION, init, deinit, get_factory};

// A plug-in library over the plug-in framework and its test product,
// exporting `clap_entry` and two controls for the tests.
#include "adapter_plugin.hpp"

#include <memory>
#include <string_view>

#include "jelt_clap_adapter/abi/entry_callbacks.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/host_proxy/host_proxies.hpp"
#include "jelt_clap_adapter/testing/test_product.hpp"

namespace {

using jelt_clap_adapter::abi::EntryState;
using jelt_clap_adapter::abi::FactoryWithEntry;
using jelt_clap_adapter::abi::NeverDestroyed;
using jelt_clap_adapter::testing::TestEntryHooks;
using jelt_clap_adapter::testing::TestScript;

// The member order matters: the hooks are built from the script and the entry from the hooks. The
// factory stays empty until it is first asked for.
struct Library {
  std::shared_ptr<TestScript> script = std::make_shared<TestScript>();
  TestEntryHooks hooks{script};
  EntryState entry{hooks};
  FactoryWithEntry<clap_plugin_factory_t> factory{};
};

// Built on first use. The entry and the exported controls share this one object, which is how the
// controls reach the script and the counts of the product the entry serves.
Library& library() {
  static NeverDestroyed<Library> value;
  return value.value;
}

// The entry's plug-in factory, creating instances through the framework.
const clap_plugin_factory_t* plugin_factory() {
  // A null entry pointer marks the copy as not yet filled. The copy is made once, so callers keep
  // getting the same address, and create_plugin is replaced in the copy only.
  Library& l = library();
  if (l.factory.entry == nullptr) {
    l.factory = l.entry.tables().plugin_factory;
    l.factory.factory.create_plugin = jelt_clap_adapter::abi::create_plugin;
  }
  return &l.factory.factory;
}

}  // namespace

// The plug-in factory id is answered with the adjusted copy; other ids go to the framework. The
// symbol must stay exported under this name, because ClapLibrary::load looks it up.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry{
    .clap_version = kClapVersion,
    .init = [](const char* path) noexcept { return library().entry.init(path); },
    .deinit = []() noexcept { library().entry.deinit(); },
    .get_factory = [](const char* id) noexcept -> const void* {
      if (id != nullptr && std::string_view(id) == CLAP_PLUGIN_FACTORY_ID) return plugin_factory();
      return library().entry.get_factory(id);
    },
};

// Does nothing while the script has no context or the context has no lifecycle.
extern "C" __attribute__((visibility("default"))) void adapter_plugin_request_latency(std::uint32_t latency) {
  auto& context = library().script->context;
  if (context && context->lifecycle) context->lifecycle->request_latency_change(latency);
}

// Both pointers are written without a check, so neither may be null.
extern "C" __attribute__((visibility("default"))) void adapter_plugin_hook_counts(int* attached, int* detached) {
  *attached = library().hooks.attached.load();
  *detached = library().hooks.detached.load();
}

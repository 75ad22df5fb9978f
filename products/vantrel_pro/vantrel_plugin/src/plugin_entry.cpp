// The library's one export.
#include "clap_abi/core.hpp"
#include "jelt_clap_adapter/abi/entry_callbacks.hpp"
#include "vantrel_plugin/entry_hooks.hpp"

namespace {

jelt_clap_adapter::abi::EntryState& entry_state() {
  // Constructed on the first call; later calls return the same object.
  static jelt_clap_adapter::abi::NeverDestroyed<jelt_clap_adapter::abi::EntryState> state(
      vantrel_pro_plugin::entry_hooks::entry_hooks());
  return state.value;
}

}  // namespace

// CLAP's entry functions receive no context pointer, so the state accessor is bound as a template
// argument.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry =
    jelt_clap_adapter::abi::make_plugin_entry<entry_state>();

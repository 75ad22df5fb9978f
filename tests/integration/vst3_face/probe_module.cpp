// One library carrying both faces: the product's entry and the wrapper kit
// model, which finds that entry in its own module.
#include <cstring>

#include "foundation/thread_id.hpp"
#include "jelt_clap_adapter/abi/entry_callbacks.hpp"
#include "orlenby_plugin_diagnostics/main_thread.hpp"
#include "probe_report.hpp"
#include "vantrel_plugin/entry_hooks.hpp"
#include "wrapper/clap_library.hpp"
#include "wrapper/class_factory.hpp"

namespace {

// Built on the first call and the same object afterwards, so the entry made from this function and
// the init count read by the probe refer to one state.
jelt_clap_adapter::abi::EntryState& entry_state() {
  static jelt_clap_adapter::abi::NeverDestroyed<jelt_clap_adapter::abi::EntryState> state(
      vantrel_pro_plugin::entry_hooks::entry_hooks());
  return state.value;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry =
    jelt_clap_adapter::abi::make_plugin_entry<entry_state>();

extern "C" __attribute__((visibility("default"))) void vst3_face_probe_run(Vst3FaceProbeReport* report) {
  *report = {};
  auto library = wrapper::ClapLibrary::self_contained_lookup();
  report->entry_found = library->entry() == &clap_entry;
  report->self_contained = library->self_contained();
  report->plugin_count = static_cast<std::uint32_t>(library->plugins().size());
  // Copies at most 1023 characters; the report was zeroed above, so the last byte still ends a
  // longer path.
  std::strncpy(report->path, library->path().c_str(), sizeof report->path - 1);
  // The null check comes first so that two missing hooks do not count as a match.
  report->hook_is_entrys = library->main_thread_hook != nullptr &&
                           library->main_thread_hook == clap_entry.get_factory(JELT_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID);
  report->init_count_while_open = entry_state().init_count();

  auto& diagnostics = orlenby_plugin_diagnostics::client::main_thread_diagnostics();
  const auto creator = foundation::current_thread_id();
  std::size_t step = 0;
  // Fills the next slot of both arrays and moves on. They have four slots, one for each call
  // below, so a fifth step needs larger arrays.
  const auto record = [&] {
    report->attach_count[step] = diagnostics.attach_count();
    report->main_thread_is_creator[step] = diagnostics.expected_main_thread() == creator;
    ++step;
  };
  {
    wrapper::ClassFactory factory(*library);
    auto first = factory.createInstance(0);
    record();
    auto second = factory.createInstance(0);
    record();
    first.reset();
    record();
    second.reset();
    record();
  }
  // Read after both audio modules are gone, so problems reported during their destruction count
  // too.
  report->reported_problems = static_cast<std::uint32_t>(diagnostics.reported_codes().size());
}

/*
 * Answers the plug-in library's entry calls: it supplies the log settings, forwards main-thread
 * notices to the diagnostics client and hands out the product factory. Init clears the main-thread
 * diagnostics, and deinit has nothing to undo. The hooks object and the factory are each built on
 * first request and shared by later calls.
 */
#include "vantrel_plugin/entry_hooks.hpp"

#include "orlenby_plugin_diagnostics/main_thread.hpp"
#include "vantrel_plugin/factory.hpp"
#include "vantrel_plugin/product_constants.hpp"

namespace vantrel_pro_plugin::entry_hooks {

namespace diagnostics = orlenby_plugin_diagnostics::client;
using jelt_clap_adapter::plugin_interface::EntryInfo;
using jelt_clap_adapter::plugin_interface::PluginStatus;

namespace {
// Logs go to the default folder (JELT_LOG_DIR overrides it).
constexpr EntryInfo kEntryInfo{
    .location = {.kind = jelt_log::LogLocationKind::Default, .path = ""},
    .name = constants::kPluginName,
};
}  // namespace

const EntryInfo* VantrelEntryHooks::entry_info() { return &kEntryInfo; }

PluginStatus VantrelEntryHooks::on_entry_init(std::optional<std::string_view>) {
  diagnostics::reset_main_thread_diagnostics();
  return {};
}

void VantrelEntryHooks::on_entry_deinit() {}

void VantrelEntryHooks::on_main_thread_attached() { diagnostics::on_main_thread_attached(); }

void VantrelEntryHooks::on_main_thread_detached() { diagnostics::on_main_thread_detached(); }

jelt_clap_adapter::plugin_interface::ProductFactory* VantrelEntryHooks::plugin_factory() {
  // Allocated once and never deleted, so no destructor runs at static teardown. Each call returns
  // the same pointer, which the caller does not own.
  static factory::VantrelProductFactory* const product_factory = new factory::VantrelProductFactory();
  return product_factory;
}

VantrelEntryHooks& entry_hooks() {
  static VantrelEntryHooks* const hooks = new VantrelEntryHooks();
  return *hooks;
}

}  // namespace vantrel_pro_plugin::entry_hooks

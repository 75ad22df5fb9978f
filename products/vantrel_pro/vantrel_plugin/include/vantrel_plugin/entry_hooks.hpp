// The product's process-wide entry hooks: log configuration, main-thread
// bookkeeping and the product factory.
#pragma once

#include <string_view>

#include "jelt_clap_adapter/interface/plugin_core.hpp"

namespace vantrel_pro_plugin::entry_hooks {

inline constexpr std::string_view kLogTarget = "vantrel_pro_plugin::entry_hooks";

class VantrelEntryHooks final : public jelt_clap_adapter::plugin_interface::EntryHooks {
 public:
  const jelt_clap_adapter::plugin_interface::EntryInfo* entry_info() override;
  jelt_clap_adapter::plugin_interface::PluginStatus on_entry_init(std::optional<std::string_view> plugin_path) override;
  void on_entry_deinit() override;
  void on_main_thread_attached() override;
  void on_main_thread_detached() override;
  jelt_clap_adapter::plugin_interface::ProductFactory* plugin_factory() override;
};

// The one process-wide hooks object.
VantrelEntryHooks& entry_hooks();

}  // namespace vantrel_pro_plugin::entry_hooks

// The product's answer to the plug-in entry: one plug-in, its static
// descriptor, and the construction of its plug-in core.
#pragma once

#include <optional>
#include <string_view>

#include "jelt_clap_adapter/interface/plugin_core.hpp"

namespace vantrel_pro_plugin::factory {

inline constexpr std::string_view kLogTarget = "vantrel_pro_plugin::factory";

// The static descriptor of the one plug-in.
const jelt_clap_adapter::descriptor::PluginDescriptor& plugin_descriptor();

// The two AAX port configurations, "Mono" and "Stereo".
std::uint32_t aax_port_configuration_count();
const jelt_clap_adapter::descriptor::AaxPortConfiguration* aax_port_configuration(std::uint32_t index);

class VantrelProductFactory final : public jelt_clap_adapter::plugin_interface::ProductFactory {
 public:
  std::uint32_t plugin_count() override;
  std::optional<jelt_clap_adapter::plugin_interface::PluginDescriptor> descriptor(std::uint32_t index) override;
  std::unique_ptr<jelt_clap_adapter::plugin_interface::PluginCore> create_plugin_core(
      std::string_view plugin_id, jelt_clap_adapter::plugin_interface::PluginCreateContext context) override;
};

}  // namespace vantrel_pro_plugin::factory

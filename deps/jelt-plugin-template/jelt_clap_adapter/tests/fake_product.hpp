// A configurable product for the entry tests.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>

#include "jelt_clap_adapter/interface/plugin_core.hpp"

namespace jelt_clap_adapter::testing {

using descriptor::PluginDescriptor;
using descriptor::PluginFeature;

// Has static storage, so a descriptor can refer to the list for the whole run.
inline constexpr std::array<PluginFeature, 3> kFeatures = {PluginFeature::AudioEffect, PluginFeature::Distortion,
                                                           PluginFeature::Stereo};

// Goes with no_configuration below: the count says two, but each index gives null.
inline std::uint32_t two_configurations() { return 2; }
inline const descriptor::AaxPortConfiguration* no_configuration(std::uint32_t) { return nullptr; }

// Fills the general, VST3, AU and AAX fields with distinct values, so that a field copied to the
// wrong place shows up in a comparison.
inline PluginDescriptor full_descriptor() {
  PluginDescriptor d;
  d.id = "com.example.test";
  d.name = "Test";
  d.vendor = "Example";
  d.url = "https://example.com/";
  d.manual_url = "https://example.com/manual";
  d.support_url = "https://example.com/support";
  d.version = "2.3.4";
  d.description = "A test plug-in";
  d.features = kFeatures;
  d.vst3_subcategories = "Fx|Dynamics";
  // Gives the bytes 0xA0 to 0xAF in order, so a swapped or shifted byte is visible.
  for (std::size_t i = 0; i < 16; ++i) d.vst3_component_id[i] = static_cast<std::uint8_t>(0xA0 + i);
  d.au_manufacturer_name = "Example";
  d.au_manufacturer_code = {'E', 'x', 'm', 'p'};
  d.au_type = {'a', 'u', 'f', 'x'};
  d.au_subtype = {'T', 's', 't', '1'};
  // The packed version is built from the same 2, 3, 4 as the "2.3.4" above; change both together.
  d.aax = descriptor::AaxDescriptor{.name = "Test AAX",
                                    .port_configuration_count = two_configurations,
                                    .port_configuration = no_configuration,
                                    .extra_text = std::nullopt,
                                    .packed_version = descriptor::pack_version(2, 3, 4),
                                    .category = 66,
                                    .manufacturer_id = 1,
                                    .product_id = 2,
                                    .sidechain = false};
  return d;
}

class FakeFactory : public plugin_interface::ProductFactory {
 public:
  // Public so that a test can edit, add or clear entries; the count and the lookups follow the
  // list as it stands at the call.
  std::vector<PluginDescriptor> descriptors{full_descriptor()};
  std::uint32_t plugin_count() override { return static_cast<std::uint32_t>(descriptors.size()); }
  std::optional<PluginDescriptor> descriptor(std::uint32_t index) override {
    if (index >= descriptors.size()) return std::nullopt;
    return descriptors[index];
  }
  // Gives null for any id, so this product can be listed but has no core to create an instance
  // from.
  std::unique_ptr<plugin_interface::PluginCore> create_plugin_core(std::string_view,
                                                                   plugin_interface::PluginCreateContext) override {
    return nullptr;
  }
};

class FakeHooks : public plugin_interface::EntryHooks {
 public:
  FakeFactory factory;
  // No entry information: the tests leave the process-wide file logger alone.
  const plugin_interface::EntryInfo* info = nullptr;
  // The counters are atomic so that hooks can be called from several threads at once. The path
  // fields below are not, so they need calls that do not overlap.
  std::atomic<int> entry_info_calls{0};
  std::atomic<int> init_calls{0};
  std::atomic<int> deinit_calls{0};
  std::atomic<int> attached{0};
  std::atomic<int> detached{0};
  std::atomic<int> factory_calls{0};
  std::optional<std::string> last_path;
  // Tells whether the latest init call had a path. last_path alone cannot, since a call without
  // one leaves the earlier text in place.
  bool last_path_present = false;
  // Runs inside on_entry_init; its answer is the hook's answer.
  std::function<plugin_interface::PluginStatus()> init_behaviour = [] { return plugin_interface::PluginStatus{}; };
  bool factory_throws = false;

  const plugin_interface::EntryInfo* entry_info() override {
    ++entry_info_calls;
    return info;
  }
  plugin_interface::PluginStatus on_entry_init(std::optional<std::string_view> path) override {
    // Counted, and the path stored, before init_behaviour runs, so an init that fails or throws is
    // still recorded.
    ++init_calls;
    last_path_present = path.has_value();
    // Copied into a string because the view may not outlast the call.
    if (path) last_path = std::string(*path);
    return init_behaviour();
  }
  void on_entry_deinit() override { ++deinit_calls; }
  void on_main_thread_attached() override { ++attached; }
  void on_main_thread_detached() override { ++detached; }
  plugin_interface::ProductFactory* plugin_factory() override {
    // Counted before the throw, so failed requests are included.
    ++factory_calls;
    if (factory_throws) throw std::runtime_error("factory broke");
    return &factory;
  }
};

}  // namespace jelt_clap_adapter::testing

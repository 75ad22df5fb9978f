// The fixture of the tests that load the shipped plug-in through `clap_entry`:
// the library, loaded once per suite, and a fresh instance per use.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "foundation/lock_order.hpp"
#include "product_harness.hpp"

namespace product_harness {

class DevicePlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Settings, presets and the log go to the program's scratch home.
    home_ = program_home().path();
    // Named locks are witnessed from the library's load on: a lock order
    // inversion ends the program, naming both locks.
    setenv(foundation::lock_order::kVariable, "1", 1);
    auto loaded = clap_host_tool::PluginLibrary::load(VANTREL_PLUGIN_PATH);
    ASSERT_TRUE(loaded) << loaded.error();
    library_ = new clap_host_tool::PluginLibrary(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }

  static std::unique_ptr<clap_host_tool::HostedPlugin> instance() {
    auto created = clap_host_tool::HostedPlugin::create(*library_);
    EXPECT_TRUE(created) << (created ? "" : created.error());
    return created ? std::move(*created) : nullptr;
  }

  static Blob saved(const clap_host_tool::HostedPlugin& plugin) {
    auto bytes = plugin.save_state();
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    return bytes ? decode(*bytes) : Blob{};
  }

  static std::uint32_t latency_after_activation(clap_host_tool::HostedPlugin& plugin, double sample_rate) {
    EXPECT_TRUE(plugin.activate(sample_rate, 256));
    const auto latency = plugin.latency();
    plugin.deactivate();
    return latency.value_or(0xFFFFFFFFu);
  }

  static inline std::filesystem::path home_;
  static inline clap_host_tool::PluginLibrary* library_ = nullptr;
};

}  // namespace product_harness

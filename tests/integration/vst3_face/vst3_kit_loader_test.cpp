// The wrapper kit's VST3 face without an entry of its own finds the CLAP file
// named after its bundle in the folders CLAP_PATH lists, and serves it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pluginterfaces/vst/ivstcomponent.h"
#include "product_harness.hpp"
#include "public.sdk/source/vst/hosting/module.h"

namespace {

TEST(SeparateClapFile, IsFoundThroughClapPath) {
  product_harness::ScratchHome home("vantrel-vst3-kit-loader");
  // Only a folder CLAP_PATH names holds the plug-in, under the bundle's name.
  const std::filesystem::path folder = home.path() / "clap folder";
  std::filesystem::create_directories(folder);
  // The plug-in, with the stand-ins it loads from its own folder.
  const std::filesystem::path plugin(VANTREL_PLUGIN_PATH);
  std::filesystem::copy_file(plugin, folder / "vst3-kit-loader.clap");
  for (const char* stand_in : {"libvantrel-win32.so", "libvantrel-webview2.so"}) {
    std::filesystem::copy_file(plugin.parent_path() / stand_in, folder / stand_in);
  }
  setenv("CLAP_PATH", ("/nonexistent:" + folder.string()).c_str(), 1);

  std::string error;
  auto module = VST3::Hosting::Module::create(VST3_KIT_LOADER_BUNDLE_PATH, error);
  ASSERT_TRUE(module) << error;
  const auto& factory = module->getFactory();
  EXPECT_EQ(factory.info().vendor(), "Orlenby");
  const auto classes = factory.classInfos();
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes.front().name(), "Vantrel Pro");
  auto component = factory.createInstance<Steinberg::Vst::IComponent>(classes.front().ID());
  ASSERT_TRUE(component);
  component = nullptr;
}

}  // namespace

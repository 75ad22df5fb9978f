// Loads the Windows plug-in library as a host does (LoadLibraryExW, then
// clap_entry alone) and checks its entry, its factory and what an instance
// offers: the audio side's extensions, and no editor (the library declines it
// until its web view is built against the real WebView2 SDK, so hosts show
// their generic controls).
#include <windows.h>

#include <clap/clap.h>
#include <gtest/gtest.h>

#include <string>

#include "windows_plugin.hpp"

namespace {

using vantrel_entry_tests::kNullHost;
using vantrel_entry_tests::kPluginId;
using vantrel_entry_tests::kPluginPath;

const clap_plugin_entry* load_entry() {
  static HMODULE module = ::LoadLibraryExW(kPluginPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<const clap_plugin_entry*>(::GetProcAddress(module, "clap_entry"));
}

std::string plugin_path_utf8() { return vantrel_entry_tests::utf8_of(kPluginPath); }

TEST(WindowsPluginEntry, InitAndDeinitBalanceAndTheFactoryDescribesTheProduct) {
  const clap_plugin_entry* entry = load_entry();
  ASSERT_NE(entry, nullptr) << "LoadLibraryExW or clap_entry failed";
  EXPECT_EQ(entry->clap_version.major, 1u);
  const std::string path = plugin_path_utf8();
  ASSERT_TRUE(entry->init(path.c_str()));
  ASSERT_TRUE(entry->init(path.c_str()));
  entry->deinit();
  const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  ASSERT_NE(factory, nullptr);  // still one init open
  EXPECT_EQ(entry->get_factory("clap.plugin-factory "), nullptr);
  ASSERT_EQ(factory->get_plugin_count(factory), 1u);
  const clap_plugin_descriptor* descriptor = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_STREQ(descriptor->id, kPluginId);
  EXPECT_STREQ(descriptor->name, "Vantrel Pro");
  entry->deinit();
}

TEST(WindowsPluginEntry, AnInstanceOffersItsAudioSideAndNoEditor) {
  const clap_plugin_entry* entry = load_entry();
  ASSERT_NE(entry, nullptr);
  const std::string path = plugin_path_utf8();
  ASSERT_TRUE(entry->init(path.c_str()));
  const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  ASSERT_NE(factory, nullptr);
  const clap_plugin* plugin = factory->create_plugin(factory, &kNullHost, kPluginId);
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(plugin->init(plugin));
  struct Case {
    const char* id;
    bool offered;
  };
  const Case cases[] = {
      {CLAP_EXT_AUDIO_PORTS, true}, {CLAP_EXT_PARAMS, true}, {CLAP_EXT_STATE, true},
      {CLAP_EXT_LATENCY, true},     {CLAP_EXT_GUI, false},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin->get_extension(plugin, c.id) != nullptr, c.offered) << c.id;
  plugin->destroy(plugin);
  entry->deinit();
}

}  // namespace

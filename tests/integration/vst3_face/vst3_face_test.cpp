// The wrapper kit model over the built product library: loaded by path as
// a separate file, and built into one library with the product's entry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "probe_report.hpp"
#include "test_support/log_folder.hpp"
#include "wrapper/class_factory.hpp"
#include "wrapper/clap_library.hpp"

namespace {

// The product writes its log under JELT_LOG_DIR: keep it out of the user's folders.
const auto* const kLogFolder = test_support::add_log_folder("vantrel-vst3-face-tests");

TEST(ProductLoadedByPath, OffersItsFactoriesAndTheMainThreadHook) {
  auto loaded = wrapper::ClapLibrary::load(VANTREL_PLUGIN_PATH);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  wrapper::ClapLibrary& library = **loaded;
  const clap_plugin_entry* entry = library.entry();
  EXPECT_TRUE(library.loaded());
  EXPECT_FALSE(library.self_contained());
  EXPECT_EQ(library.path(), std::filesystem::absolute(VANTREL_PLUGIN_PATH).string());

  ASSERT_NE(library.main_thread_hook, nullptr);
  EXPECT_EQ(library.main_thread_hook, entry->get_factory(JELT_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID));
  EXPECT_EQ(library.plugin_factory, entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  EXPECT_EQ(library.vst3_info, entry->get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
  EXPECT_NE(library.vst3_info, nullptr);
  EXPECT_NE(library.auv2_info, nullptr);
  EXPECT_NE(library.aax_info, nullptr);
  EXPECT_EQ(library.auv2_legacy_info, nullptr);
  EXPECT_EQ(library.ara_factory, nullptr);
  EXPECT_EQ(library.preset_discovery, nullptr);

  ASSERT_EQ(library.plugins().size(), 1u);
  EXPECT_STREQ(library.plugins()[0].descriptor->id, "com.orlenby.vantrel-pro");

  wrapper::ClassFactory factory(library);
  ASSERT_EQ(factory.countClasses(), 2);
  EXPECT_EQ(factory.getClassInfo(0)->category, wrapper::kAudioModuleClass);
  EXPECT_EQ(factory.getClassInfo(0)->name, "Vantrel Pro");
  auto first = factory.createInstance(0);
  auto second = factory.createInstance(0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
}

TEST(SelfContainedFace, FindsItsOwnEntryAndPairsTheProductsMainThreadRecord) {
  void* module = dlopen(VST3_FACE_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto run = reinterpret_cast<Vst3FaceProbeRun>(dlsym(module, "vst3_face_probe_run"));
  ASSERT_NE(run, nullptr);
  Vst3FaceProbeReport report{};
  run(&report);
  dlclose(module);

  EXPECT_TRUE(report.entry_found);
  EXPECT_TRUE(report.self_contained);
  EXPECT_TRUE(report.hook_is_entrys);
  EXPECT_EQ(report.plugin_count, 1u);
  EXPECT_EQ(std::filesystem::path(report.path), std::filesystem::absolute(VST3_FACE_PROBE_PATH));
  EXPECT_EQ(report.init_count_while_open, 1u);

  // Two audio modules: attached twice on the creating thread, detached
  // twice, nothing reported.
  EXPECT_EQ(report.attach_count[0], 1u);
  EXPECT_EQ(report.attach_count[1], 2u);
  EXPECT_EQ(report.attach_count[2], 1u);
  EXPECT_EQ(report.attach_count[3], 0u);
  EXPECT_TRUE(report.main_thread_is_creator[0]);
  EXPECT_TRUE(report.main_thread_is_creator[1]);
  EXPECT_TRUE(report.main_thread_is_creator[2]);
  EXPECT_FALSE(report.main_thread_is_creator[3]);  // the record is cleared with the last detach
  EXPECT_EQ(report.reported_problems, 0u);
}

}  // namespace

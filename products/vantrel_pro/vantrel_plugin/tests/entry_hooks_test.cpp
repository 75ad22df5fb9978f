/*
 * Checks the hooks that the plug-in's entry calls: the product information, the plug-in factory
 * and the main-thread notifications. The notifications act on a watchdog shared by the whole
 * process, so the test that uses it begins with an entry initialisation to clear earlier state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "orlenby_plugin_diagnostics/main_thread.hpp"
#include "vantrel_plugin/entry_hooks.hpp"

namespace vantrel_pro_plugin::entry_hooks {
namespace {

namespace diagnostics = orlenby_plugin_diagnostics::client;

TEST(VantrelEntryHooks, EntryInfoNamesTheProductWithTheDefaultLocation) {
  const auto* info = entry_hooks().entry_info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "Vantrel Pro");
  EXPECT_EQ(info->location.kind, jelt_log::LogLocationKind::Default);
}

TEST(VantrelEntryHooks, FactoryIsOneProcessWideObject) {
  auto* factory = entry_hooks().plugin_factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(entry_hooks().plugin_factory(), factory);
  EXPECT_EQ(factory->plugin_count(), 1u);
}

TEST(VantrelEntryHooks, AttachDetachAndInitDriveTheMainThreadWatchdog) {
  auto& watchdog = diagnostics::main_thread_diagnostics();
  ASSERT_TRUE(entry_hooks().on_entry_init(std::nullopt).has_value());
  entry_hooks().on_main_thread_attached();
  EXPECT_EQ(watchdog.expected_main_thread(), foundation::current_thread_id());
  // Attaching from a second thread contradicts the thread recorded above, which yields one
  // reported code. The join makes sure the report exists before it is counted.
  std::thread([] { entry_hooks().on_main_thread_attached(); }).join();
  EXPECT_EQ(watchdog.reported_codes().size(), 1u);

  // A new entry initialisation forgets the thread and the reported codes.
  ASSERT_TRUE(entry_hooks().on_entry_init("/any/path.clap").has_value());
  EXPECT_FALSE(watchdog.expected_main_thread().has_value());
  EXPECT_TRUE(watchdog.reported_codes().empty());

  // An attach and detach on the same thread is the normal course: the expected thread is forgotten
  // and no code is reported.
  entry_hooks().on_main_thread_attached();
  entry_hooks().on_main_thread_detached();
  EXPECT_FALSE(watchdog.expected_main_thread().has_value());
  EXPECT_TRUE(watchdog.reported_codes().empty());
}

}  // namespace
}  // namespace vantrel_pro_plugin::entry_hooks

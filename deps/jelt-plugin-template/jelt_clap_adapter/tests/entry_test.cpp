/*
 * Drives the plugin's entry point as a host would, with fake product hooks recording what reaches
 * the product. EntryState counts nested inits, runs the hooks on the outermost init and deinit,
 * and makes concurrent callers wait for a first init in progress. get_factory builds its factories
 * from the product's descriptors, and the later tests call through the returned C structs. Bad
 * arguments must produce a null, zero or false answer, and many of them a logged warning, which
 * LogCapture collects.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "fake_product.hpp"
#include "foundation/log_capture.hpp"
#include "jelt_clap_adapter/abi/entry_callbacks.hpp"

namespace jelt_clap_adapter::abi {
namespace {

using foundation::log::LogCapture;
using plugin_interface::PluginError;
using testing::FakeHooks;

struct EntryTest : ::testing::Test {
  // Declared before entry, which works on these same hooks; members are destroyed in reverse
  // order, so the hooks outlive it.
  FakeHooks hooks;
  EntryState entry{hooks};

  // Works without a prior init, since factory queries do not depend on the init count.
  const clap_plugin_factory* plugin_factory() {
    return static_cast<const clap_plugin_factory*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
  }
};

// The count goes 1, 2, 1, 0. The hooks run on the step from 0 to 1 and on the step back to 0, so
// the inner pair changes nothing but the count.
TEST_F(EntryTest, NestedInitsRunTheHooksOnlyAtTheOutermostLevel) {
  EXPECT_TRUE(entry.init("/plugins/test.clap"));
  EXPECT_TRUE(entry.init("/plugins/test.clap"));
  EXPECT_EQ(entry.init_count(), 2u);
  entry.deinit();
  EXPECT_EQ(hooks.deinit_calls, 0);
  entry.deinit();
  EXPECT_EQ(hooks.init_calls, 1);
  EXPECT_EQ(hooks.entry_info_calls, 1);
  EXPECT_EQ(hooks.deinit_calls, 1);
  EXPECT_EQ(hooks.last_path, "/plugins/test.clap");
  EXPECT_EQ(entry.init_count(), 0u);
}

TEST_F(EntryTest, DeinitWithoutInitDoesNothing) {
  // An unmatched deinit must leave the count at zero; otherwise the next init would not be seen as
  // the outermost one and would skip the hooks.
  entry.deinit();
  EXPECT_EQ(hooks.deinit_calls, 0);
  // A null path is accepted, and the hook is told that no path was given.
  EXPECT_TRUE(entry.init(nullptr));
  EXPECT_EQ(hooks.init_calls, 1);
  EXPECT_FALSE(hooks.last_path_present);
}

TEST_F(EntryTest, FailedInitsLeaveTheCountAtZeroAndTheNextInitRunsTheHooksAgain) {
  // The bytes FF FE are not valid UTF-8, so the path is refused before any hook runs.
  EXPECT_FALSE(entry.init("/bad/\xff\xfe.clap"));
  EXPECT_EQ(entry.init_count(), 0u);
  EXPECT_EQ(hooks.init_calls, 0);

  hooks.init_behaviour = [] { return plugin_interface::PluginStatus(std::unexpect, PluginError::invalid_state()); };
  EXPECT_FALSE(entry.init("/ok.clap"));
  EXPECT_EQ(entry.init_count(), 0u);

  hooks.init_behaviour = [] { return plugin_interface::PluginStatus{}; };
  EXPECT_TRUE(entry.init("/ok.clap"));
  // The refused hook call and the successful one make two; the malformed path added none.
  EXPECT_EQ(hooks.init_calls, 2);
  EXPECT_EQ(entry.init_count(), 1u);
}

// An exception from the product must not cross into the host's C code, so it ends as a plain false
// with the count unchanged.
TEST_F(EntryTest, ThrowingInitHookIsAFailedInit) {
  hooks.init_behaviour = []() -> plugin_interface::PluginStatus { throw std::runtime_error("boom"); };
  EXPECT_FALSE(entry.init("/ok.clap"));
  EXPECT_EQ(entry.init_count(), 0u);
}

TEST_F(EntryTest, NestedInitWaitsForTheOutcomeOfTheRunningFirstInit) {
  std::promise<void> entered;
  std::promise<void> release;
  // The hook waits on this future, which gives the test control over how long the first init stays
  // undecided.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> round{0};
  hooks.init_behaviour = [&]() -> plugin_interface::PluginStatus {
    // Only the first run blocks and fails. A later run must skip this branch, because setting the
    // promise a second time would throw.
    if (round++ == 0) {
      entered.set_value();
      released.wait();
      return std::unexpected(PluginError::invalid_state());
    }
    return {};
  };

  // The async policy forces a thread of its own. A deferred call would start only at get(), and
  // the wait on the next line would never end.
  auto first = std::async(std::launch::async, [&] { return entry.init("/a.clap"); });
  // Waiting until the hook has been entered fixes the roles: the second call is certain to find an
  // init in progress.
  entered.get_future().wait();
  auto nested = std::async(std::launch::async, [&] { return entry.init("/a.clap"); });
  // The nested init must not answer while the first is undecided.
  EXPECT_EQ(nested.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Must come before the get() calls, as neither init can finish while the hook is held.
  release.set_value();

  EXPECT_FALSE(first.get());
  EXPECT_TRUE(nested.get());  // it became the outermost init and ran the hooks itself
  EXPECT_EQ(hooks.init_calls, 2);
  EXPECT_EQ(entry.init_count(), 1u);
  entry.deinit();
  EXPECT_EQ(hooks.deinit_calls, 1);
}

// A deinit that did not wait would find the count still at zero and do nothing, and the init that
// then succeeds would never be undone.
TEST_F(EntryTest, DeinitWaitsForARunningFirstInit) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  hooks.init_behaviour = [&]() -> plugin_interface::PluginStatus {
    entered.set_value();
    released.wait();
    return {};
  };
  auto first = std::async(std::launch::async, [&] { return entry.init("/a.clap"); });
  entered.get_future().wait();
  auto deinit = std::async(std::launch::async, [&] { entry.deinit(); });
  // The time limit can only catch a deinit that returns too early. A slow thread start also looks
  // like waiting, so it cannot fail the test by mistake.
  EXPECT_EQ(deinit.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(first.get());
  deinit.get();
  EXPECT_EQ(hooks.deinit_calls, 1);  // the deinit matched the init that succeeded
  EXPECT_EQ(entry.init_count(), 0u);
}

TEST_F(EntryTest, FactoryQueriesAnswerExactlyTheKnownIds) {
  struct Case {
    const char* id;
    bool answered;
  };
  // Matching is exact: a trailing space, another version suffix or an empty id finds nothing. The
  // sidechain id is a known one but stays unanswered here, because the default descriptor does not
  // ask for a sidechain.
  const Case cases[] = {
      {"clap.plugin-factory", true},
      {"clap.plugin-factory-info-as-vst3/0", true},
      {"clap.plugin-factory-info-as-auv2.draft0", true},
      {"clap.plugin-factory-info-as-aax/1", true},
      {"com.orlenby.jelt.plugin-main-thread-hook/0", true},
      {"com.orlenby.jelt.aax-sidechain/0", false},
      {"clap.plugin-factory ", false},
      {"clap.plugin-factory-info-as-vst3/1", false},
      {"clap.plugin-factory-info-as-auv2-legacy/0", false},
      {"org.ara-audio.ara.factory/2", false},
      {"clap.preset-discovery-factory/2", false},
      {"clap.preset-discovery-factory/draft-2", false},
      {"", false},
  };
  LogCapture capture;
  for (const Case& c : cases) {
    EXPECT_EQ(entry.get_factory(c.id) != nullptr, c.answered) << c.id;
  }
  EXPECT_EQ(entry.get_factory(nullptr), nullptr);
  // Asking for an unsupported id, or passing null, is an ordinary query and must not log anything.
  EXPECT_TRUE(capture.records().empty());
  // Distinct structs for distinct ids.
  EXPECT_NE(entry.get_factory("clap.plugin-factory"), entry.get_factory("clap.plugin-factory-info-as-vst3/0"));
}

TEST_F(EntryTest, InfoFactoriesFollowWhatTheDescriptorsCarry) {
  // Changes the product's own descriptor, which must happen before the first factory query,
  // because a successful build is kept.
  auto& d = hooks.factory.descriptors.front();
  d.vst3_subcategories.reset();
  d.au_manufacturer_name.reset();
  d.aax->sidechain = true;
  EXPECT_EQ(entry.get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3), nullptr);
  EXPECT_EQ(entry.get_factory(CLAP_PLUGIN_FACTORY_INFO_AUV2), nullptr);
  auto* sidechain = static_cast<const jelt_aax_sidechain_factory*>(entry.get_factory(JELT_AAX_SIDECHAIN_FACTORY_ID));
  ASSERT_NE(sidechain, nullptr);
  // The sidechain is port 1 for plugin 0.
  EXPECT_EQ(sidechain->get_input_port_index(sidechain, 0), 1u);
}

TEST_F(EntryTest, AMalformedDescriptorFailsTheQueryAndIsRetriedLater) {
  // The length 8 covers "bad", the NUL and "name", so the embedded NUL reaches the check.
  hooks.factory.descriptors.front().name = std::string_view("bad\0name", 8);
  EXPECT_EQ(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  EXPECT_EQ(hooks.factory_calls, 1);
  hooks.factory.descriptors.front().name = "good";
  EXPECT_NE(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  // A failed build is not kept, so the second query asks the product again. After that success the
  // count stays at 2.
  EXPECT_EQ(hooks.factory_calls, 2);
  EXPECT_NE(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  EXPECT_EQ(hooks.factory_calls, 2);  // built once
}

TEST_F(EntryTest, AThrowingProductFactoryGivesNull) {
  hooks.factory_throws = true;
  EXPECT_EQ(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
}

TEST_F(EntryTest, PluginFactoryListsTheDescriptors) {
  const clap_plugin_factory* factory = plugin_factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->get_plugin_count(factory), 1u);
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 2u);
  EXPECT_STREQ(d->id, "com.example.test");
  EXPECT_STREQ(d->version, "2.3.4");
  EXPECT_STREQ(d->features[0], "audio-effect");
  EXPECT_STREQ(d->features[1], "distortion");
  EXPECT_STREQ(d->features[2], "stereo");
  // The list must end in null, as the host has no other way to learn its length.
  EXPECT_EQ(d->features[3], nullptr);

  // Starts after the valid calls, so the loop below can demand that every captured record is a
  // warning from this one target.
  LogCapture capture;
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
  // A null factory pointer is reported and answered with zero plugins.
  EXPECT_EQ(factory->get_plugin_count(nullptr), 0u);
  EXPECT_EQ(factory->get_plugin_descriptor(nullptr, 0), nullptr);
  EXPECT_TRUE(capture.contains("factory.get_plugin_descriptor: invalid index=1"));
  EXPECT_TRUE(capture.contains("factory.get_plugin_count: invalid factory pointer"));
  EXPECT_TRUE(capture.contains("factory.get_plugin_descriptor: invalid factory pointer"));
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.target, "jelt_clap_adapter::abi::entry_callbacks");
    EXPECT_EQ(record.level, foundation::log::Level::Warn);
  }
}

TEST_F(EntryTest, CreatePluginChecksItsArgumentsInOrder) {
  const clap_plugin_factory* factory = plugin_factory();
  clap_host host{};
  host.clap_version = kClapVersion;
  clap_host old_host{};
  // Major version 0 is below what CLAP treats as compatible.
  old_host.clap_version = {0, 9, 0};
  struct Case {
    const clap_plugin_factory* factory;
    const clap_host* host;
    const char* id;
    const char* warning;
  };
  // Some rows carry two faults to pin the order of the checks. The row with a null factory and an
  // old host must warn about the version, so the version is tested before the factory pointer.
  // Null arguments come first, then the version, the factory pointer, the encoding of the id and
  // finally the lookup.
  const Case cases[] = {
      {factory, nullptr, "com.example.test",
       "factory.create_plugin: invalid arguments host_is_null=true plugin_id_is_null=false"},
      {factory, &host, nullptr, "factory.create_plugin: invalid arguments host_is_null=false plugin_id_is_null=true"},
      {nullptr, &old_host, "com.example.test", "factory.create_plugin: incompatible CLAP version"},
      {nullptr, &host, "com.example.test", "factory.create_plugin: invalid factory pointer"},
      {factory, &host, "bad\xff", "factory.create_plugin: invalid UTF-8 plugin id: invalid utf-8 sequence"},
      {factory, &host, "com.example.test!", "factory.create_plugin: requested unknown plugin id"},
  };
  for (const Case& c : cases) {
    // A new capture per case keeps an earlier warning from satisfying a later row.
    LogCapture capture;
    EXPECT_EQ(factory->create_plugin(c.factory, c.host, c.id), nullptr);
    EXPECT_TRUE(capture.contains(c.warning)) << c.warning;
  }
}

TEST_F(EntryTest, Vst3InfoFactory) {
  auto* vst3 = static_cast<const clap_plugin_factory_as_vst3*>(entry.get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
  ASSERT_NE(vst3, nullptr);
  EXPECT_STREQ(vst3->vendor, "Example");
  EXPECT_STREQ(vst3->vendor_url, "https://example.com/");
  EXPECT_EQ(vst3->email_contact, nullptr);
  const clap_plugin_info_as_vst3* info = vst3->get_vst3_info(vst3, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->vendor, "Example");
  EXPECT_STREQ(info->features, "Fx|Dynamics");
  // componentId points to a whole array, hence the dereference before indexing. The first and last
  // of its 16 bytes are checked.
  EXPECT_EQ((*info->componentId)[0], 0xA0);
  EXPECT_EQ((*info->componentId)[15], 0xAF);

  LogCapture capture;
  // The largest 32-bit index must be refused and logged as an unsigned number, not as -1.
  EXPECT_EQ(vst3->get_vst3_info(vst3, 4294967295u), nullptr);
  EXPECT_EQ(vst3->get_vst3_info(nullptr, 0), nullptr);
  EXPECT_TRUE(capture.contains("vst3.get_info: descriptor not found index=4294967295"));
  EXPECT_TRUE(capture.contains("vst3.get_info: invalid factory pointer"));
}

TEST_F(EntryTest, Auv2InfoFactory) {
  auto* auv2 = static_cast<const clap_plugin_factory_as_auv2*>(entry.get_factory(CLAP_PLUGIN_FACTORY_INFO_AUV2));
  ASSERT_NE(auv2, nullptr);
  EXPECT_STREQ(auv2->manufacturer_code, "Exmp");
  EXPECT_STREQ(auv2->manufacturer_name, "Example");
  clap_plugin_info_as_auv2 info;
  // Fills the struct with a non-zero byte so that a missing terminator would show. The five-byte
  // comparisons below cover four characters plus the NUL.
  std::memset(&info, 'x', sizeof info);
  ASSERT_TRUE(auv2->get_auv2_info(auv2, 0, &info));
  EXPECT_EQ(std::memcmp(info.au_type, "aufx", 5), 0);
  EXPECT_EQ(std::memcmp(info.au_subt, "Tst1", 5), 0);

  LogCapture capture;
  EXPECT_FALSE(auv2->get_auv2_info(auv2, 0, nullptr));
  EXPECT_FALSE(auv2->get_auv2_info(nullptr, 0, &info));
  EXPECT_FALSE(auv2->get_auv2_info(auv2, 3, &info));
  EXPECT_TRUE(capture.contains("auv2.get_info: invalid arguments index=0 info_is_null=true"));
  EXPECT_TRUE(capture.contains("auv2.get_info: invalid factory pointer"));
  EXPECT_TRUE(capture.contains("auv2.get_info: descriptor not found index=3"));
}

TEST_F(EntryTest, AaxInfoFactory) {
  auto* aax = static_cast<const clap_plugin_factory_as_aax*>(entry.get_factory(CLAP_PLUGIN_FACTORY_INFO_AAX));
  ASSERT_NE(aax, nullptr);
  EXPECT_STREQ(aax->name, "Test AAX");
  EXPECT_STREQ(aax->vendor, "Example");
  // Version 2.3.4 packed one byte per part from the top, with the lowest byte zero.
  EXPECT_EQ(aax->packed_version, 0x02030400u);
  EXPECT_EQ(aax->reserved, nullptr);
  const clap_plugin_info_as_aax* info = aax->get_aax_info(aax, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->category, 66u);
  EXPECT_EQ(info->extra_text, nullptr);
  // Without extra text the marker stays 0.
  EXPECT_EQ(info->extra_marker, 0u);
  EXPECT_EQ(info->port_configuration_count(), 2u);

  LogCapture capture;
  EXPECT_EQ(aax->get_aax_info(aax, 1), nullptr);
  EXPECT_TRUE(capture.contains("aax.get_info: descriptor not found index=1"));
}

TEST_F(EntryTest, MainThreadHookReachesTheProductHooks) {
  auto* hook = static_cast<const clap_plugin_main_thread_hook_factory*>(
      entry.get_factory(CLAP_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID));
  ASSERT_NE(hook, nullptr);
  // enter and leave reach the product as attach and detach, the names that also appear in the
  // warnings below.
  hook->enter(hook);
  hook->leave(hook);
  EXPECT_EQ(hooks.attached, 1);
  EXPECT_EQ(hooks.detached, 1);

  LogCapture capture;
  // A null hook pointer must stop at the warning, so the product's counters stay at 1.
  hook->enter(nullptr);
  hook->leave(nullptr);
  EXPECT_EQ(hooks.attached, 1);
  EXPECT_EQ(hooks.detached, 1);
  EXPECT_TRUE(capture.contains("main_thread_hook.attach: invalid hook pointer"));
  EXPECT_TRUE(capture.contains("main_thread_hook.detach: invalid hook pointer"));
}

TEST_F(EntryTest, InstanceCountNeverGoesBelowZero) {
  entry.instance_acquired();
  entry.instance_acquired();
  EXPECT_EQ(entry.instance_count(), 2u);
  entry.instance_released();
  entry.instance_released();
  // One release more than there were acquires. The count must stop at zero, since an unsigned
  // counter would wrap to a huge value.
  entry.instance_released();
  EXPECT_EQ(entry.instance_count(), 0u);
}

}  // namespace
}  // namespace jelt_clap_adapter::abi

// The audio module over real plug-in instances of the framework: the
// main-thread hook pairs with instance creation, and a latency change the
// instance announces reaches the VST3 host or falls back to a restart.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "adapter_plugin.hpp"
#include "scripted_entry.hpp"
#include "test_support/temp_dir.hpp"
#include "wrapper/clap_as_vst3.hpp"
#include "wrapper/clap_library.hpp"
#include "wrapper/class_factory.hpp"
#include "wrapper/testing/recording_component_handler.hpp"

namespace {

using wrapper::ClapAsVst3;
using wrapper::vst3::kLatencyChanged;
using wrapper::vst3::kResultOk;

// The library is loaded once for the whole suite and shared by its tests, while each test gets its
// own handler.
class FrameworkInstance : public ::testing::Test {
 protected:
  // A failed assertion returns early and leaves the remaining members null, which the teardown
  // copes with.
  static void SetUpTestSuite() {
    // The framework opens a log file with its first instance.
    log_folder_.emplace("vantrel-wrapper-tests");
    // Set before the library is loaded, so that the log file goes to the temporary folder.
    setenv("JELT_LOG_DIR", log_folder_->path().c_str(), 1);

    auto loaded = wrapper::ClapLibrary::load(ADAPTER_PLUGIN_PATH);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The suite owns this raw pointer from here on and deletes it in the teardown.
    library_ = loaded->release();
    // RTLD_NOLOAD gives a second handle to the module already loaded, so the controls act on the
    // same state as the instances under test.
    controls_ = dlopen(ADAPTER_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(controls_, nullptr);
    request_latency_ =
        reinterpret_cast<AdapterPluginRequestLatency>(dlsym(controls_, "adapter_plugin_request_latency"));
    hook_counts_ = reinterpret_cast<AdapterPluginHookCounts>(dlsym(controls_, "adapter_plugin_hook_counts"));
  }
  // The library goes first, while the second handle still keeps the module loaded. The log folder
  // is removed last.
  static void TearDownTestSuite() {
    delete library_;
    if (controls_ != nullptr) dlclose(controls_);
    log_folder_.reset();
  }

  // The factory and the host are local and end with this call: the module uses the library
  // directly, and initialize() has copied the host's name. The handler is only pointed to, so
  // modules must end before the fixture does.
  std::unique_ptr<ClapAsVst3> make(std::u16string host_name) {
    wrapper::ClassFactory factory(*library_);
    // The unchecked cast relies on the library listing at least one plug-in, since class 0 is an
    // audio module only then.
    std::unique_ptr<ClapAsVst3> module(static_cast<ClapAsVst3*>(factory.createInstance(0).release()));
    wrapper_test::FakeHostApplication host(std::move(host_name));
    EXPECT_EQ(module->initialize(&host), kResultOk);
    module->setComponentHandler(&handler);
    return module;
  }
  std::pair<int, int> hook_counts() const {
    int attached = 0, detached = 0;
    hook_counts_(&attached, &detached);
    return {attached, detached};
  }

  wrapper::testing::RecordingComponentHandler handler;
  static inline std::optional<test_support::TempDir> log_folder_;
  static inline wrapper::ClapLibrary* library_ = nullptr;
  static inline void* controls_ = nullptr;
  static inline AdapterPluginRequestLatency request_latency_ = nullptr;
  static inline AdapterPluginHookCounts hook_counts_ = nullptr;
};

TEST_F(FrameworkInstance, TwoAudioModulesAttachTwiceAndDetachTwice) {
  // The counts run on through the whole suite, so the test compares against their values at the
  // start.
  const auto [attached_before, detached_before] = hook_counts();
  {
    auto first = make(u"Some DAW");
    auto second = make(u"Some DAW");
    ASSERT_NE(first->clap_plugin(), nullptr);
    ASSERT_NE(second->clap_plugin(), nullptr);
    // The instances see the VST3 format and do not attach again.
    EXPECT_EQ(hook_counts(), std::make_pair(attached_before + 2, detached_before));
  }
  // Both modules have been destroyed with the block above, and each left the hook once.
  EXPECT_EQ(hook_counts(), std::make_pair(attached_before + 2, detached_before + 2));
}

TEST_F(FrameworkInstance, ALatencyChangeWhileActiveReachesFruityWrapperAtTheNextTick) {
  auto module = make(u"Fruity Wrapper");
  ASSERT_EQ(module->setActive(true), kResultOk);
  // The request is accepted and stored, so the plug-in does not ask for a restart and the handler
  // hears nothing yet.
  request_latency_(256);
  EXPECT_EQ(module->restart_requests(), 0u);
  EXPECT_TRUE(handler.restarts.empty());
  // This tick applies 256 as the reported latency and tells the handler once.
  module->onIdle();
  EXPECT_EQ(handler.restarts, std::vector<std::int32_t>{kLatencyChanged});
  EXPECT_EQ(module->getLatencySamples(), 256u);
  // The waiting request was taken by the first tick, so this one has nothing to apply.
  module->onIdle();
  EXPECT_EQ(handler.restarts.size(), 1u);
}

TEST_F(FrameworkInstance, ALatencyChangeFallsBackToARestartRequestElsewhere) {
  struct Case {
    std::u16string host;
    bool activate;
  };
  // The two cases cover the two reasons for refusal: the first host has another name, and the
  // second has the right name but its component is not active.
  for (const Case& c : {Case{u"Some DAW", true}, Case{u"Fruity Wrapper", false}}) {
    SCOPED_TRACE(c.activate ? "other host, active" : "Fruity Wrapper, inactive");
    // The handler is shared by both rounds, so its record is emptied for each.
    handler.restarts.clear();
    auto module = make(c.host);
    if (c.activate) {
      ASSERT_EQ(module->setActive(true), kResultOk);
    }
    request_latency_(256);
    // The module is new in each round, so its counter starts at zero. The refused request leaves
    // the slot at -1, and the tick below finds nothing to send.
    EXPECT_EQ(module->restart_requests(), 1u);
    EXPECT_EQ(module->pending_latency_request(), -1);
    module->onIdle();
    EXPECT_TRUE(handler.restarts.empty());
  }
}

}  // namespace

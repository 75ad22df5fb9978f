// The wrapper kit's VST3 face with the project's patch, driven through the
// VST3 interfaces by a host made of the SDK's hosting classes, over a scripted
// plug-in (kit_probe.cpp): the main-thread hook and the latency the VST3 host
// is told, through the host latency-change extension, the host's run loop
// tick and activation.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit_probe.hpp"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "vst3_test_host.hpp"

namespace {

using namespace Steinberg;

// Loads the probe bundle on first use and keeps it for the rest of the run, so all tests share one
// loaded binary. A failed load is kept too: the function then returns a null pointer, and the
// assertion in SetUp stops each test before it touches the module.
VST3::Hosting::Module::Ptr& probe_module() {
  static VST3::Hosting::Module::Ptr module = [] {
    std::string error;
    auto loaded = VST3::Hosting::Module::create(VST3_KIT_PROBE_BUNDLE_PATH, error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }();
  return module;
}

kit_probe::Script& script() {
  // RTLD_NOLOAD only finds a binary that is already mapped, so probe_module() must have succeeded
  // first; SetUp keeps that order. This way the tests reach the very script that the loaded
  // plug-in reads, and the looked-up function is cached for later calls.
  static auto* const get = reinterpret_cast<kit_probe::Script* (*)()>(
      dlsym(dlopen(VST3_KIT_PROBE_BINARY_PATH, RTLD_NOW | RTLD_NOLOAD), "vst3_kit_probe_script"));
  return *get();
}

using vst3_test_host::ManualRunLoop;
using vst3_test_host::NamedHost;
using vst3_test_host::RecordingHandler;

// Returns the object merely created, not initialised, so a caller can choose the host it passes to
// initialize(). Classes of other categories in the factory are skipped.
IPtr<Vst::IComponent> create_component() {
  const auto& factory = probe_module()->getFactory();
  for (const auto& info : factory.classInfos()) {
    if (info.category() == kVstAudioEffectClass) return factory.createInstance<Vst::IComponent>(info.ID());
  }
  ADD_FAILURE() << "no audio module class";
  return nullptr;
}

const std::u16string kFruity = u"Fruity Wrapper";

// Each test starts from a fresh script, and TearDown takes the component through deactivation,
// termination and release in that order. Only SetUp resets the script, so settings made before
// make() survive it, and recorded calls add up when make() runs again.
struct AudioModule : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(probe_module());
    script() = kit_probe::Script{};
  }
  void TearDown() override {
    if (component) {
      if (active) component->setActive(false);
      component->terminate();
    }
    component = nullptr;
  }

  // An initialised object in the named host, with the recording handler set.
  void make(std::u16string name = kFruity) {
    // Ends the previous component, if there is one, while its host still exists, since the host is
    // replaced below. This lets a test call make() in a loop.
    TearDown();
    // The handler outlives the single component, so without this the counts of an earlier round
    // would leak into the next.
    handler.restarts.clear();
    host = std::make_unique<NamedHost>(std::move(name), &loop);
    component = create_component();
    ASSERT_TRUE(component);
    ASSERT_EQ(component->initialize(host.get()), kResultOk);
    // One object answers for all three interfaces, so no separate controller has to be created or
    // connected.
    processor = FUnknownPtr<Vst::IAudioProcessor>(component);
    controller = FUnknownPtr<Vst::IEditController>(component);
    ASSERT_TRUE(processor && controller);
    controller->setComponentHandler(&handler);
    // Given while the object is still inactive, as VST3 requires, so activate() may follow
    // directly.
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 256, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  }
  void activate() {
    ASSERT_EQ(component->setActive(true), kResultOk);
    // Reached only when activation succeeded; TearDown relies on it to decide whether to
    // deactivate before terminating.
    active = true;
  }
  void deactivate() {
    ASSERT_EQ(component->setActive(false), kResultOk);
    active = false;
  }
  uint32 latency() { return processor->getLatencySamples(); }
  std::size_t latency_notifications() const { return handler.count(Vst::kLatencyChanged); }
  std::size_t restart_requests() const { return handler.count(Vst::kIoChanged | Vst::kLatencyChanged); }
  const clap_host_latency_change_t* extension() const {
    const clap_host_t* h = script().host;
    return static_cast<const clap_host_latency_change_t*>(h->get_extension(h, CLAP_EXT_HOST_LATENCY_CHANGE));
  }
  // True means that the wrapper takes care of the change, not that the host has been told: that
  // waits for a tick, and may never happen if the value is already the reported one.
  bool request(std::uint32_t value) { return extension()->request_latency_change(script().host, value); }

  // Members are destroyed from the bottom up, so the interface pointers let go of the object
  // before the handler, host and run loop it may use.
  ManualRunLoop loop;
  std::unique_ptr<NamedHost> host;
  RecordingHandler handler;
  IPtr<Vst::IComponent> component;
  IPtr<Vst::IAudioProcessor> processor;
  IPtr<Vst::IEditController> controller;
  bool active = false;
};

// The hook is entered per object, not once for the module: two objects give two true entries, and
// releasing the first gives a false while the second is still alive.
TEST_F(AudioModule, EachObjectEntersTheHookWhenMadeAndLeavesItWhenGone) {
  {
    IPtr<Vst::IComponent> first = create_component();
    EXPECT_EQ(script().hook_calls, std::vector<bool>{true});
    IPtr<Vst::IComponent> second = create_component();
    EXPECT_EQ(script().hook_calls, (std::vector<bool>{true, true}));
    first = nullptr;
    EXPECT_EQ(script().hook_calls, (std::vector<bool>{true, true, false}));
  }
  EXPECT_EQ(script().hook_calls, (std::vector<bool>{true, true, false, false}));
}

TEST_F(AudioModule, TheHostOffersTheLatencyChangeExtensionAndNamesTheWrapper) {
  struct Case {
    std::u16string name;
    const char* expected;
  };
  // The second name checks the conversion from UTF-16 to UTF-8 both for a two-byte character and
  // for one that needs a surrogate pair, U+1F3B5, which becomes four bytes. It also shows that the
  // extension is offered in any host, even one where requests are declined.
  const Case cases[] = {{u"Fruity Wrapper", "Fruity Wrapper (CLAP-as-VST3)"},
                        {u"Gr\u00fcn \U0001F3B5", "Gr\xC3\xBCn \xF0\x9F\x8E\xB5 (CLAP-as-VST3)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    make(c.name);
    const clap_host_t* h = script().host;
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->name, c.expected);
    EXPECT_EQ(h->get_extension(h, "com.orlenby.jelt.host-latency-change/1"), nullptr);
    ASSERT_NE(extension(), nullptr);
    EXPECT_FALSE(extension()->request_latency_change(nullptr, 5));
  }
}

TEST_F(AudioModule, TheTickRunsOnTheHostsRunLoopFromInitialisationToTermination) {
  make();
  EXPECT_EQ(loop.timers.size(), 1u);
  const clap_host_t* h = script().host;
  h->request_callback(h);
  controller->getParamNormalized(0);  // the tick does it, not the host's calls
  EXPECT_EQ(script().calls, std::vector<std::string>{"init"});
  loop.tick();
  EXPECT_EQ(script().calls, (std::vector<std::string>{"init", "on_main_thread"}));
  component->terminate();
  EXPECT_TRUE(loop.timers.empty());
  // Already terminated above; clearing the pointer keeps TearDown from doing it a second time.
  component = nullptr;
}

TEST_F(AudioModule, WithoutARunLoopACallbackIsDoneAtTheHostsNextCallOnTheMainThread) {
  NamedHost no_loop_host(kFruity, nullptr);
  component = create_component();
  ASSERT_TRUE(component);
  ASSERT_EQ(component->initialize(&no_loop_host), kResultOk);
  controller = FUnknownPtr<Vst::IEditController>(component);
  ASSERT_TRUE(controller);
  const clap_host_t* h = script().host;
  h->request_callback(h);
  // Joined at once, so the script is read only after the other thread has finished.
  std::thread([&] { controller->getParamNormalized(0); }).join();  // not the main thread
  EXPECT_EQ(script().calls, std::vector<std::string>{"init"});
  controller->getParamNormalized(0);
  EXPECT_EQ(script().calls, (std::vector<std::string>{"init", "on_main_thread"}));
  controller->getParamNormalized(0);
  EXPECT_EQ(script().calls, (std::vector<std::string>{"init", "on_main_thread"}));  // once
  // The host is local to this test and gone by the time TearDown runs, so the component must be
  // terminated here.
  component->terminate();
  component = nullptr;
}

TEST_F(AudioModule, AnAppliedRequestIsReportedOnceAndHeldUntilTheNextActivation) {
  make();
  activate();
  EXPECT_EQ(latency(), 64u);

  EXPECT_TRUE(request(128));
  EXPECT_EQ(latency_notifications(), 0u);  // nothing before the tick
  loop.tick();
  EXPECT_EQ(latency_notifications(), 1u);
  // The script still says 64 at this point, so the 128 below can only come from the value the
  // wrapper holds.
  const int gets = script().latency_gets;
  EXPECT_EQ(latency(), 128u);
  EXPECT_EQ(script().latency_gets, gets);  // the plug-in was not asked
  loop.tick();
  EXPECT_EQ(latency_notifications(), 1u);

  // Reactivated with the plug-in now at the applied value: nothing more.
  script().latency = 128;
  deactivate();
  activate();
  EXPECT_EQ(latency_notifications(), 1u);
  EXPECT_EQ(latency(), 128u);
}

TEST_F(AudioModule, AReactivationThatDisagreesWithTheAppliedValueNotifiesOnce) {
  make();
  activate();
  request(128);
  loop.tick();
  script().latency = 96;
  deactivate();
  activate();
  // One notification came from the tick that applied 128, the second from reactivation finding 96,
  // without a further tick.
  EXPECT_EQ(latency_notifications(), 2u);
  EXPECT_EQ(latency(), 96u);
}

TEST_F(AudioModule, TheNewestRequestBeforeATickWins) {
  make();
  activate();
  EXPECT_TRUE(request(128));
  EXPECT_TRUE(request(256));
  loop.tick();
  EXPECT_EQ(latency_notifications(), 1u);
  EXPECT_EQ(latency(), 256u);
}

TEST_F(AudioModule, ARequestForTheReportedValueIsDroppedQuietly) {
  make();
  activate();
  EXPECT_EQ(latency(), 64u);
  EXPECT_TRUE(request(64));
  loop.tick();
  EXPECT_EQ(latency_notifications(), 0u);
}

TEST_F(AudioModule, OtherHostsDeclineAndThePlugInAsksForARestart) {
  // The host name must match exactly: a difference in case or a trailing space is enough to be
  // declined.
  for (const std::u16string name : {u"Some DAW", u"fruity wrapper", u"Fruity Wrapper ", u""}) {
    make(name);
    activate();
    EXPECT_FALSE(request(128));
    script().change_latency(128);
    // Already there before the tick, unlike the deferred report Fruity Wrapper gets.
    EXPECT_EQ(restart_requests(), 1u);
    loop.tick();
    EXPECT_EQ(latency_notifications(), 1u);  // the restart request's, no other
  }
}

TEST_F(AudioModule, ALatencyChangeOfThePlugInReachesFruityWrapperAtTheNextTick) {
  make();
  activate();
  script().change_latency(512);
  EXPECT_TRUE(handler.restarts.empty());
  loop.tick();
  // The latency flag stands alone here, without the I/O flag that a restart request carries.
  EXPECT_EQ(handler.restarts, std::vector<int32>{Vst::kLatencyChanged});
  EXPECT_EQ(latency(), 512u);
}

TEST_F(AudioModule, AQueryWhileInactiveIsAnsweredAfterActivation) {
  make();
  EXPECT_EQ(latency(), 0u);  // nothing reported yet
  EXPECT_EQ(script().latency_gets, 0);
  activate();
  // The host was told 0 while inactive, so activation, which finds 64, has to correct it. Without
  // that earlier query, activation notifies no one.
  EXPECT_EQ(latency_notifications(), 1u);
  EXPECT_EQ(latency(), 64u);

  // After deactivation the last reported value stays.
  deactivate();
  script().latency = 32;
  EXPECT_EQ(latency(), 64u);
}

TEST_F(AudioModule, WithoutALatencyExtensionTheLatencyIsZeroThroughout) {
  script().offer_latency = false;
  make();
  EXPECT_EQ(latency(), 0u);
  activate();
  EXPECT_EQ(latency(), 0u);
  // The request is accepted, yet its value never shows, because the plug-in offers no latency of
  // its own.
  EXPECT_TRUE(request(128));
  loop.tick();
  EXPECT_EQ(latency(), 0u);
  deactivate();
  EXPECT_EQ(latency(), 0u);
  EXPECT_EQ(script().latency_gets, 0);
}

TEST_F(AudioModule, WithoutAComponentHandlerTheRequestedValueIsStillReported) {
  make();
  controller->setComponentHandler(nullptr);
  activate();
  request(300);
  loop.tick();
  EXPECT_EQ(latency(), 300u);
  EXPECT_TRUE(handler.restarts.empty());
  // A restart request without a handler reaches no one and harms nothing.
  script().offer_latency = true;
  const clap_host_t* h = script().host;
  h->request_restart(h);
  EXPECT_TRUE(handler.restarts.empty());
}

TEST_F(AudioModule, ARequestWhileInactiveIsDroppedAtActivation) {
  make();
  EXPECT_TRUE(request(128));
  activate();
  // The request was accepted but activation discarded it, so this tick has nothing left to apply.
  loop.tick();
  EXPECT_EQ(latency_notifications(), 0u);
  EXPECT_EQ(latency(), 64u);
}

TEST_F(AudioModule, ActivationFailureLeavesTheComponentInactive) {
  make();
  script().activate_result = false;
  // Called directly because activate() asserts success.
  EXPECT_EQ(component->setActive(true), kResultFalse);
  script().activate_result = true;
  activate();
  EXPECT_EQ(component->setActive(true), kResultFalse);  // already active
  TearDown();
  // The refused third call never reached the plug-in, hence two activate entries: the failed one
  // and the good one. "destroy" comes from terminate(), as the fixture's other interface pointers
  // still hold the object.
  EXPECT_EQ(script().calls, (std::vector<std::string>{"init", "activate", "activate", "deactivate", "destroy"}));
}

TEST_F(AudioModule, AHostThatDeactivatesWhileProcessingHasProcessingStoppedFirst) {
  make();
  activate();
  ASSERT_EQ(processor->setProcessing(true), kResultOk);
  deactivate();  // without stopping processing first
  activate();
  // Processing starts again only when the host asks for it.
  ASSERT_EQ(processor->setProcessing(true), kResultOk);
  ASSERT_EQ(processor->setProcessing(false), kResultOk);
  deactivate();
  // The first stop_processing comes from deactivating while processing, the second from the host's
  // own call, and the last deactivation adds no third.
  EXPECT_EQ(script().calls,
            (std::vector<std::string>{"init", "activate", "start_processing", "stop_processing", "deactivate",
                                      "activate", "start_processing", "stop_processing", "deactivate"}));
}

}  // namespace

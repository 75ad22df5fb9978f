// The latency the audio module reports to its VST3 host: requests through
// the host latency-change extension, the idle tick, activation.
#include <gtest/gtest.h>

#include "scripted_entry.hpp"
#include "wrapper/clap_as_vst3.hpp"
#include "wrapper/clap_library.hpp"
#include "wrapper/class_factory.hpp"
#include "wrapper/testing/recording_component_handler.hpp"

namespace {

using wrapper::ClapAsVst3;
using wrapper::vst3::kLatencyChanged;
using wrapper::vst3::kResultOk;
using wrapper_test::FakeHostApplication;
using wrapper_test::script;

const std::u16string kFruity = u"Fruity Wrapper";

// Each test builds its module through make, then drives requests, ticks and activations by hand
// and counts what the handler recorded. A test that calls make in a loop must reset the module
// first, because make replaces the library and factory under it.
struct AudioModule : ::testing::Test {
  void SetUp() override { wrapper_test::reset_script(); }

  // An initialised module in the named host, with the recording handler set.
  void make(std::u16string host_name = kFruity, bool has_name = true) {
    library = wrapper::ClapLibrary::from_entry(wrapper_test::scripted_entry(), "/memory/test.clap");
    factory = std::make_unique<wrapper::ClassFactory>(*library);
    auto created = factory->createInstance(0);
    module.reset(static_cast<ClapAsVst3*>(created.release()));
    FakeHostApplication host(std::move(host_name), has_name);
    // A failed ASSERT returns from make only, so the calling test would carry on. The host object
    // ends with make, so its name has to be read during initialize.
    ASSERT_EQ(module->initialize(&host), kResultOk);
    module->setComponentHandler(&handler);
  }
  void activate() { ASSERT_EQ(module->setActive(true), kResultOk); }
  std::size_t latency_notifications() const { return handler.count(kLatencyChanged); }
  // Fetches the extension through the module's own host table, the same route the scripted plug-in
  // takes in change_latency.
  const jelt_host_latency_change_t* extension() const {
    const clap_host_t* host = module->clap_host();
    return static_cast<const jelt_host_latency_change_t*>(host->get_extension(host, JELT_EXT_HOST_LATENCY_CHANGE));
  }

  std::unique_ptr<wrapper::ClapLibrary> library;
  std::unique_ptr<wrapper::ClassFactory> factory;
  wrapper::testing::RecordingComponentHandler handler;
  // Declared last so that it is destroyed first, while the handler, factory and library still
  // exist.
  std::unique_ptr<ClapAsVst3> module;
};

TEST_F(AudioModule, TheHostOffersTheLatencyChangeExtensionAndNamesTheWrapper) {
  make(u"Fruity Wrapper");
  const clap_host_t* host = module->clap_host();
  EXPECT_STREQ(host->name, "Fruity Wrapper (CLAP-as-VST3)");
  EXPECT_EQ(host->host_data, module.get());
  EXPECT_EQ(host->get_extension(host, "clap.latency"), nullptr);
  EXPECT_EQ(host->get_extension(host, "com.orlenby.jelt.host-latency-change/1"), nullptr);
  ASSERT_NE(extension(), nullptr);
  EXPECT_FALSE(extension()->request_latency_change(nullptr, 5));
  // Requests are declined while inactive, so activation has to come before the one that should
  // succeed.
  activate();
  EXPECT_TRUE(extension()->request_latency_change(host, 5));
  EXPECT_EQ(module->pending_latency_request(), 5);
}

TEST_F(AudioModule, HostNameIsTheHostsUtf16TextInUtf8) {
  struct Case {
    std::u16string name;
    bool has_name;
    std::string expected;
  };
  // Covers a two-byte character, a surrogate pair that becomes the four bytes F0 9F 8E B5, and a
  // lone high surrogate, which turns into U+FFFD (EF BF BD) while the x after it is kept.
  const Case cases[] = {
      {u"Fruity Wrapper", true, "Fruity Wrapper"},
      {u"Gr\u00fcn \U0001F3B5", true,
       "Gr\xC3\xBC"
       "n \xF0\x9F\x8E\xB5"},
      {std::u16string(1, char16_t(0xD800)) + u"x", true, "\xEF\xBF\xBDx"},
      {u"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    wrapper_test::reset_script();
    make(c.name, c.has_name);
    EXPECT_EQ(module->host_application_name(), c.expected);
    module.reset();
  }
}

TEST_F(AudioModule, AnAppliedRequestIsReportedOnceAndHeldUntilTheNextActivation) {
  make();
  activate();
  EXPECT_EQ(module->getLatencySamples(), 64u);

  EXPECT_TRUE(module->requestHostLatencyChange(128));
  EXPECT_EQ(latency_notifications(), 0u);  // nothing before the tick
  module->onIdle();
  EXPECT_EQ(latency_notifications(), 1u);
  // Earlier steps may already have read the plug-in's latency, so the check compares against this
  // count and not against zero.
  const int gets = script().latency_gets;
  EXPECT_EQ(module->getLatencySamples(), 128u);
  EXPECT_EQ(script().latency_gets, gets);  // the plug-in was not asked
  module->onIdle();
  EXPECT_EQ(latency_notifications(), 1u);

  // Reactivated with the plug-in now at the applied value: nothing more.
  script().latency = 128;
  module->setActive(false);
  activate();
  EXPECT_EQ(latency_notifications(), 1u);
  EXPECT_EQ(module->getLatencySamples(), 128u);
}

// The tick announces 128, then activation reads 96 from the plug-in. Since 96 differs from the
// value the host was given, a second notification follows.
TEST_F(AudioModule, AReactivationThatDisagreesWithTheAppliedValueNotifiesOnce) {
  make();
  activate();
  module->requestHostLatencyChange(128);
  module->onIdle();
  script().latency = 96;
  module->setActive(false);
  activate();
  EXPECT_EQ(latency_notifications(), 2u);
  EXPECT_EQ(module->getLatencySamples(), 96u);
}

// There is a single pending slot: 256 replaces 128, and one tick sends one notification for it.
TEST_F(AudioModule, TheNewestRequestBeforeATickWins) {
  make();
  activate();
  EXPECT_TRUE(module->requestHostLatencyChange(128));
  EXPECT_TRUE(module->requestHostLatencyChange(256));
  module->onIdle();
  EXPECT_EQ(latency_notifications(), 1u);
  EXPECT_EQ(module->getLatencySamples(), 256u);
}

TEST_F(AudioModule, ARequestForTheReportedValueIsDroppedQuietly) {
  make();
  activate();
  EXPECT_EQ(module->getLatencySamples(), 64u);
  // Accepted, since the host already has 64, but nothing is left to announce. A pending value of
  // -1 means no request is waiting.
  EXPECT_TRUE(module->requestHostLatencyChange(64));
  module->onIdle();
  EXPECT_EQ(latency_notifications(), 0u);
  EXPECT_EQ(module->pending_latency_request(), -1);
}

TEST_F(AudioModule, OtherHostsDeclineAndThePlugInAsksForARestart) {
  // The near misses in case and trailing space show that the host name must match exactly.
  for (const std::u16string name : {u"Some DAW", u"fruity wrapper", u"Fruity Wrapper ", u""}) {
    wrapper_test::reset_script();
    make(name);
    activate();
    EXPECT_FALSE(module->requestHostLatencyChange(128));
    EXPECT_EQ(module->pending_latency_request(), -1);

    // The extension returns false here, so change_latency falls back to request_restart, which the
    // module counts.
    script().change_latency(128);
    EXPECT_EQ(module->restart_requests(), 1u);
    module->onIdle();
    EXPECT_EQ(latency_notifications(), 0u);
    module.reset();
    handler.restarts.clear();
  }
}

TEST_F(AudioModule, ALatencyChangeOfThePlugInReachesTheHostAtTheNextTick) {
  make();
  activate();
  script().change_latency(512);
  EXPECT_EQ(module->restart_requests(), 0u);
  module->onIdle();
  // Comparing the whole list also proves that no other restart flag was sent.
  EXPECT_EQ(handler.restarts, std::vector<std::int32_t>{kLatencyChanged});
  EXPECT_EQ(module->getLatencySamples(), 512u);
}

TEST_F(AudioModule, AQueryWhileInactiveIsAnsweredAfterActivation) {
  make();
  EXPECT_EQ(module->getLatencySamples(), 0u);  // nothing reported yet
  EXPECT_EQ(script().latency_gets, 0);
  activate();
  // The host was told 0 before activation and the plug-in has 64, so activation must announce the
  // difference. Without that early query the first activation sends nothing, as other tests rely
  // on.
  EXPECT_EQ(latency_notifications(), 1u);
  EXPECT_EQ(module->getLatencySamples(), 64u);

  // After deactivation the last reported value stays.
  module->setActive(false);
  script().latency = 32;
  // The plug-in now holds 32, but an inactive module answers from its stored value and does not
  // ask.
  EXPECT_EQ(module->getLatencySamples(), 64u);
}

TEST_F(AudioModule, WithoutALatencyExtensionTheLatencyIsZeroThroughout) {
  script().offer_latency = false;
  make();
  EXPECT_EQ(module->getLatencySamples(), 0u);
  activate();
  EXPECT_EQ(module->getLatencySamples(), 0u);
  // The request is accepted, yet the reported latency stays 0 because the plug-in offers no
  // latency extension to back it.
  EXPECT_TRUE(module->requestHostLatencyChange(128));
  module->onIdle();
  EXPECT_EQ(module->getLatencySamples(), 0u);
  module->setActive(false);
  EXPECT_EQ(module->getLatencySamples(), 0u);
  EXPECT_EQ(script().latency_gets, 0);
}

TEST_F(AudioModule, WithoutAComponentHandlerTheRequestedValueIsStillReported) {
  make();
  // Removes the handler set by make. The tick has nobody to notify but must still apply the 300.
  module->setComponentHandler(nullptr);
  activate();
  module->requestHostLatencyChange(300);
  module->onIdle();
  EXPECT_EQ(module->getLatencySamples(), 300u);
  EXPECT_TRUE(handler.restarts.empty());
}

TEST_F(AudioModule, ARequestWhileInactiveIsDeclinedSoThePlugInRestarts) {
  make();
  EXPECT_FALSE(module->requestHostLatencyChange(128));
  EXPECT_EQ(module->pending_latency_request(), -1);
  script().change_latency(128);
  EXPECT_EQ(module->restart_requests(), 1u);
}

// Deactivation comes before any tick can deliver the 128. An inactive tick stays silent,
// activation sends the one notification, and the tick after it must not repeat it.
TEST_F(AudioModule, AnAcceptedRequestOvertakenByDeactivationIsAnnouncedAtActivation) {
  struct Case {
    const char* name;
    bool tick_while_inactive;
  };
  for (const Case c : {Case{"tick before reactivation", true}, Case{"no tick in between", false}}) {
    SCOPED_TRACE(c.name);
    wrapper_test::reset_script();
    make();
    activate();
    EXPECT_EQ(module->getLatencySamples(), 64u);
    EXPECT_TRUE(module->requestHostLatencyChange(128));
    script().latency = 128;
    module->setActive(false);
    if (c.tick_while_inactive) module->onIdle();
    EXPECT_EQ(latency_notifications(), 0u);
    activate();
    EXPECT_EQ(latency_notifications(), 1u);
    EXPECT_EQ(module->getLatencySamples(), 128u);
    module->onIdle();
    EXPECT_EQ(latency_notifications(), 1u);
    module.reset();
    // The handler outlives the module, so without this the second case would start with one
    // notification and fail its check for zero.
    handler.restarts.clear();
  }
}

TEST_F(AudioModule, TheTickWaitsWhileTheKitsOtherWorkHoldsItsLock) {
  make();
  activate();
  module->requestHostLatencyChange(128);
  {
    // Holding the lock makes onIdle return without work, and the request stays pending at 128. The
    // lock is released at the end of the block, so the next tick can deliver it.
    const ClapAsVst3::TickLock busy(*module);
    ASSERT_TRUE(busy.held());
    module->onIdle();
    EXPECT_EQ(latency_notifications(), 0u);
    EXPECT_EQ(module->pending_latency_request(), 128);
  }
  module->onIdle();
  EXPECT_EQ(latency_notifications(), 1u);
}

TEST_F(AudioModule, ATickReenteredFromThePlugInsCallbackDoesNoWork) {
  make();
  activate();
  // Runs inside the outer tick, through the plug-in's callback. If the nested onIdle did any work,
  // the pending 128 would already be announced here and the count would be 1.
  script().inside_on_main_thread = [this] {
    module->onIdle();
    EXPECT_EQ(latency_notifications(), 0u);
  };
  module->requestHostLatencyChange(128);
  const clap_host_t* host = module->clap_host();
  host->request_callback(host);
  module->onIdle();
  // A single on_main_thread entry shows that the nested tick did not call back into the plug-in
  // again.
  EXPECT_EQ(script().calls, (std::vector<std::string>{"init", "activate", "on_main_thread"}));
  EXPECT_EQ(latency_notifications(), 1u);
}

TEST_F(AudioModule, ActivationFailureLeavesTheComponentInactive) {
  make();
  script().activate_result = false;
  EXPECT_EQ(module->setActive(true), wrapper::vst3::kResultFalse);
  EXPECT_FALSE(module->active());
  script().activate_result = true;
  activate();
  EXPECT_EQ(module->setActive(true), wrapper::vst3::kResultFalse);  // already active
  module.reset();
  // The first activate failed and is not paired with a deactivate. The refused call on the active
  // module never reached the plug-in, and destroying the module deactivates before it destroys.
  EXPECT_EQ(script().calls, (std::vector<std::string>{"init", "activate", "activate", "deactivate", "destroy"}));
}

}  // namespace

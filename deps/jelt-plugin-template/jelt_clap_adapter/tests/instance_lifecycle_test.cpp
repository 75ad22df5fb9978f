/*
 * Runs plugin instances through their whole CLAP life, from the factory through init, activate,
 * deactivate and destroy, with a scripted core on one side and a fake host on the other. The
 * script decides what the core offers and where it fails, and records the calls the core receives;
 * the host records what the plugin asks of it. Most tests compare these two records with the
 * captured log, so the order of calls matters as much as the return values. The later tests cover
 * re-entrant calls, a destroy during a running GUI callback, GUI thread ownership and callbacks
 * without an instance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "foundation/log_capture.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"
#include "jelt_clap_adapter/testing/test_product.hpp"

namespace cabi = jelt_clap_adapter::abi;
namespace kit = jelt_clap_adapter::testing;
using foundation::log::LogCapture;
using Calls = std::vector<std::string>;

namespace {

// A fresh library, host and script for each test, so recorded calls and instance counts start from
// zero. Loop-based tests still share them between rows and have to reset or subtract what earlier
// rows left behind.
struct Fixture : ::testing::Test {
  kit::TestLibrary library;
  kit::FakeHost host;
  // Bound to an object obtained from library, so library must stay declared above it: members are
  // initialized in declaration order.
  kit::TestScript& script = *library.script();

  // The caller owns the returned plugin and must end it with destroy. EXPECT is used because
  // gtest's ASSERT macros need a function returning void.
  const clap_plugin_t* create_initialized() {
    const clap_plugin_t* plugin = library.create(host.host());
    EXPECT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->init(plugin));
    return plugin;
  }
};

using CreatePlugin = Fixture;

TEST_F(CreatePlugin, RefusesBadRequestsInOrder) {
  kit::FakeHostOptions old_options;
  // CLAP treats versions with a major number below 1 as incompatible.
  old_options.version = {0, 9, 0};
  kit::FakeHost old_host(old_options);
  const clap_plugin_factory_t* factory = library.factory();
  struct Case {
    const char* name;
    const clap_plugin_factory_t* factory;
    const clap_host_t* host;
    const char* id;
    const char* message;
  };
  // Kept in a named variable because the table stores only its c_str() pointer, which must stay
  // valid through the loop.
  const std::string unknown = std::string(kit::kTestPluginId) + "x";
  // The rows pin the order of the checks. The old host row also passes a null factory but must
  // report the version, so the version is checked before the factory pointer. The trailing
  // character row extends a valid id by one "x" to show that ids are compared whole, not by
  // prefix.
  const Case cases[] = {
      {"null host", factory, nullptr, kit::kTestPluginId,
       "factory.create_plugin: invalid arguments host_is_null=true plugin_id_is_null=false"},
      {"null id", factory, host.host(), nullptr,
       "factory.create_plugin: invalid arguments host_is_null=false plugin_id_is_null=true"},
      {"old host before factory", nullptr, old_host.host(), kit::kTestPluginId,
       "factory.create_plugin: incompatible CLAP version"},
      {"null factory", nullptr, host.host(), kit::kTestPluginId, "factory.create_plugin: invalid factory pointer"},
      {"latin-1 id", factory, host.host(), "caf\xE9",
       "factory.create_plugin: invalid UTF-8 plugin id: invalid utf-8 sequence"},
      {"trailing character", factory, host.host(), unknown.c_str(),
       "factory.create_plugin: requested unknown plugin id"},
  };
  for (const auto& c : cases) {
    // One capture per row keeps a message logged by an earlier row from satisfying a later one.
    LogCapture capture;
    EXPECT_EQ(cabi::create_plugin(c.factory, c.host, c.id), nullptr) << c.name;
    EXPECT_TRUE(capture.contains(c.message)) << c.name;
  }
  // A refused request must leave nothing behind: no instance counted and no main thread attached.
  EXPECT_EQ(library.entry().instance_count(), 0u);
  EXPECT_EQ(library.hooks().attached, 0);
}

TEST_F(CreatePlugin, AttachesTheMainThreadOnlyForPlainClapHosts) {
  const clap_plugin_t* plain = library.create(host.host());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(library.hooks().attached, 1);
  EXPECT_STREQ(plain->desc->id, kit::kTestPluginId);

  kit::FakeHostOptions wrapped_options;
  // The host name is the only option changed from the plain host, so it alone decides that the
  // main thread is not attached here.
  wrapped_options.name = "Some DAW (CLAP-as-VST3)";
  kit::FakeHost wrapped(wrapped_options);
  const clap_plugin_t* vst3 = library.create(wrapped.host());
  ASSERT_NE(vst3, nullptr);
  EXPECT_EQ(library.hooks().attached, 1);
  EXPECT_EQ(library.entry().instance_count(), 2u);

  // Detaching pairs with attaching per instance. Destroying the wrapped instance leaves the
  // counter at 0, and only the plain one, which did attach, brings it to 1.
  vst3->destroy(vst3);
  EXPECT_EQ(library.hooks().detached, 0);
  plain->destroy(plain);
  EXPECT_EQ(library.hooks().detached, 1);
  EXPECT_EQ(library.entry().instance_count(), 0u);
}

using PluginInit = Fixture;

TEST_F(PluginInit, BuildsTheCoreAndOffersItsExtensions) {
  LogCapture capture;
  const clap_plugin_t* plugin = library.create(host.host());
  EXPECT_EQ(plugin->get_extension(plugin, CLAP_EXT_PARAMS), nullptr);  // not initialized yet
  ASSERT_TRUE(plugin->init(plugin));
  // Creating the instance does not touch the core. The factory and the first inactive processor
  // both run inside init, in this order.
  EXPECT_EQ(script.calls(), (Calls{"create_core(com.example.instances)", "create_inactive"}));
  EXPECT_TRUE(capture.contains_fragment("plugin.init: host_context host=\""));
  EXPECT_TRUE(capture.contains_fragment("format=unknown clap_host_name=\"Fake Host\""));

  for (const char* id : {CLAP_EXT_PARAMS, CLAP_EXT_LATENCY, CLAP_PLUGIN_AS_VST3, CLAP_EXT_AUDIO_PORTS}) {
    EXPECT_NE(plugin->get_extension(plugin, id), nullptr) << id;
  }
  // The GUI and tail are missing because the script does not offer them by default. "clap.params "
  // with its trailing space shows that ids must match exactly.
  for (const char* id : {CLAP_EXT_GUI, CLAP_EXT_STATE, CLAP_EXT_TAIL, CLAP_EXT_RENDER, CLAP_EXT_NOTE_PORTS,
                         CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, "clap.params ", "clap.unknown"}) {
    EXPECT_EQ(plugin->get_extension(plugin, id), nullptr) << id;
  }
  EXPECT_EQ(plugin->get_extension(plugin, nullptr), nullptr);
  const auto* vst3 = static_cast<const clap_plugin_as_vst3_t*>(plugin->get_extension(plugin, CLAP_PLUGIN_AS_VST3));
  EXPECT_EQ(vst3->getNumMIDIChannels(plugin, 3), 1u);
  EXPECT_EQ(vst3->supportedNoteExpressions(plugin), 0u);

  // A second init is refused with a log line and must not replace the running core.
  EXPECT_FALSE(plugin->init(plugin));
  EXPECT_TRUE(capture.contains("plugin.init: plugin instance is already initialized"));
  plugin->destroy(plugin);
}

TEST_F(PluginInit, HostNamesAreEscapedInTheContextLine) {
  kit::FakeHostOptions options;
  options.name = "Evil\" host\nINFO forged";
  kit::FakeHost evil(options);
  LogCapture capture;
  const clap_plugin_t* plugin = library.create(evil.host());
  ASSERT_TRUE(plugin->init(plugin));
  // In the log the quote appears as backslash-quote and the newline as the two characters
  // backslash and n, so a host name can neither close the quoted field nor start a line of its
  // own.
  EXPECT_TRUE(capture.contains_fragment("clap_host_name=\"Evil\\\" host\\nINFO forged\""));
  for (const auto& record : capture.records()) EXPECT_EQ(record.message.find('\n'), std::string::npos);
  plugin->destroy(plugin);
}

TEST_F(PluginInit, OptionalExtensionsFollowTheCore) {
  // These switches have to be set before init, since that is when the core is created and its
  // extensions are collected.
  script.offer_latency = false;
  script.offer_gui = true;
  script.offer_tail = true;
  script.offer_configurable_audio_ports = true;
  LogCapture capture;
  const clap_plugin_t* plugin = create_initialized();
  const void* ports = plugin->get_extension(plugin, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
  EXPECT_NE(ports, nullptr);
  // The compat id is an alias: both ids must give the very same pointer.
  EXPECT_EQ(plugin->get_extension(plugin, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT), ports);
  EXPECT_TRUE(capture.contains("plugin.init: plugin has no latency extension; exposing zero-latency wrapper fallback"));
  // Even with no latency extension in the core, the host gets a non-null one from the wrapper,
  // which reports zero.
  EXPECT_NE(plugin->get_extension(plugin, CLAP_EXT_LATENCY), nullptr);
  EXPECT_NE(plugin->get_extension(plugin, CLAP_EXT_GUI), nullptr);
  EXPECT_NE(plugin->get_extension(plugin, CLAP_EXT_TAIL), nullptr);
  plugin->destroy(plugin);
}

TEST_F(PluginInit, FailuresLeaveTheInstanceCreated) {
  LogCapture capture;
  const clap_plugin_t* plugin = library.create(host.host());

  script.factory_returns_none = true;
  EXPECT_FALSE(plugin->init(plugin));
  EXPECT_TRUE(capture.contains("plugin.init: product factory returned no plugin core"));
  script.factory_returns_none = false;

  // A count rather than a flag: one creation fails and the next succeeds, which lets the third
  // init below pass without another change to the script.
  script.create_inactive_failures = 1;
  EXPECT_FALSE(plugin->init(plugin));
  EXPECT_TRUE(capture.contains("plugin.init: inactive processor creation failed: no inactive processor today"));
  EXPECT_EQ(plugin->get_extension(plugin, CLAP_EXT_PARAMS), nullptr);

  // The failed core was dropped without destroy; a new attempt asks the factory again.
  ASSERT_TRUE(plugin->init(plugin));
  // Read as three attempts: the first stops after create_core because no core came back; the
  // second gets a core, fails at create_inactive and deletes it; the third completes both steps.
  // No "destroy" appears, since that call is for cores that finished init.
  EXPECT_EQ(script.calls(),
            (Calls{"create_core(com.example.instances)", "create_core(com.example.instances)", "create_inactive",
                   "core deleted", "create_core(com.example.instances)", "create_inactive"}));
  plugin->destroy(plugin);
}

TEST_F(PluginInit, ProxiesDoNothingWhileTheFactoryRunsAndAfterDestroy) {
  // Runs while the product factory is building the core, when the context already exists but its
  // proxies are not ready. The restart must vanish and the resize must return an error.
  script.inside_create = [this] {
    ASSERT_TRUE(script.context);
    script.context->lifecycle->request_restart();
    EXPECT_EQ(script.context->gui->request_resize(10, 10).error().display(), "host does not expose CLAP GUI extension");
  };
  const clap_plugin_t* plugin = create_initialized();
  script.inside_create = nullptr;
  EXPECT_TRUE(host.calls().empty());
  // The same context works once init has succeeded, which shows that it was readiness, and not a
  // missing host callback, that held back the call above.
  script.context->lifecycle->request_restart();
  EXPECT_EQ(host.calls(), Calls{"host.request_restart"});
  plugin->destroy(plugin);
  // The script still holds the context after the instance is gone, so the proxies must stay
  // callable and do nothing. The host's list keeps its single entry from before destroy.
  script.context->lifecycle->request_latency_change(480);
  script.context->params->request_flush();
  EXPECT_EQ(host.calls(), Calls{"host.request_restart"});
}

using Lifecycle = Fixture;

TEST_F(Lifecycle, ActivateDeactivateAndTheirRefusals) {
  LogCapture capture;
  const clap_plugin_t* plugin = library.create(host.host());
  EXPECT_FALSE(plugin->activate(plugin, 48000, 32, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: plugin instance is not initialized"));
  EXPECT_FALSE(plugin->start_processing(plugin));
  plugin->deactivate(plugin);  // silently nothing
  ASSERT_TRUE(plugin->init(plugin));

  // The first activation announces no latency; the host asks once activate returns.
  script.latency_changed_on_activate = true;
  // The arguments are sample rate, minimum and maximum frame count, and the core's record below
  // shows them in the same order.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(plugin->start_processing(plugin));
  // An active instance has no inactive processor to start from, so activating again without a
  // deactivate is refused and the running processor stays as it is.
  EXPECT_FALSE(plugin->activate(plugin, 48000, 32, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: processor already exists or audio callback is busy"));

  // Resets are counted apart from the call record, which is why none appears in the list at the
  // end.
  plugin->reset(plugin);
  EXPECT_EQ(script.resets, 1u);
  plugin->on_main_thread(plugin);
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  EXPECT_FALSE(plugin->start_processing(plugin));
  ASSERT_TRUE(plugin->activate(plugin, 44100, 1, 64));
  // One announcement for two activations: the first stayed silent although the core reported a
  // change both times.
  EXPECT_EQ(host.calls(), Calls{"latency.changed"});
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
  // The refused activations leave no trace here, so they were turned away before reaching the
  // core.
  EXPECT_EQ(script.calls(), (Calls{"create_core(com.example.instances)", "create_inactive",
                                   "activate(48000,32,256,tail=false)", "on_main_thread", "deactivate",
                                   "activate(44100,1,64,tail=false)", "deactivate", "destroy", "core deleted"}));
}

// A host that asks for a restart inside the latency announcement is still
// inside activate: the first such restart is done there, once, and announced
// again; one asked inside that second announcement goes to the host.
TEST_F(Lifecycle, ARestartAskedInsideTheAnnouncementIsDoneOnceThenPassedToTheHost) {
  struct Case {
    int restarts_asked;  // in the first n announcements
    Calls host_calls;
    int activations;
  };
  // With 1 restart asked, the first announcement triggers a second activation, which announces
  // again and ends there. With 3 allowed, the second announcement asks again and that request goes
  // to the host instead; no third announcement follows, so activations stay at 2.
  const Case cases[] = {
      {0, {"latency.changed"}, 1},
      {1, {"latency.changed", "latency.changed"}, 2},
      {3, {"latency.changed", "latency.changed", "host.request_restart"}, 2},
  };
  for (const auto& c : cases) {
    script.latency_changed_on_activate = true;
    const clap_plugin_t* plugin = create_initialized();
    // Uses up the silent first activation at another sample rate, so it neither announces anything
    // nor matches the string counted below.
    ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));  // the first announces nothing
    plugin->deactivate(plugin);
    host.clear_calls();
    int asked = 0;
    // Called by the fake host during the announcement, so the restart request arrives while
    // activate is still on the stack.
    host.options().inside_latency_changed = [&] {
      if (asked++ < c.restarts_asked) script.context->lifecycle->request_restart();
    };
    // The script's record grows across rows: the baseline is 0, then 1, then 3. Subtracting it
    // gives the activations of this row alone.
    const std::size_t before = std::ranges::count(script.calls(), std::string("activate(44100,1,64,tail=false)"));
    EXPECT_TRUE(plugin->activate(plugin, 44100, 1, 64)) << c.restarts_asked;
    // The callback refers to locals of this loop pass and must be gone before they are.
    host.options().inside_latency_changed = nullptr;
    EXPECT_EQ(host.calls(), c.host_calls) << c.restarts_asked;
    EXPECT_EQ(std::ranges::count(script.calls(), std::string("activate(44100,1,64,tail=false)")) - before,
              c.activations)
        << c.restarts_asked;
    EXPECT_TRUE(plugin->start_processing(plugin)) << c.restarts_asked;  // left active
    plugin->stop_processing(plugin);
    plugin->destroy(plugin);
  }
}

TEST_F(Lifecycle, LatencyChangeWithoutALatencyExtensionIsOnlyLogged) {
  script.offer_latency = false;
  script.latency_changed_on_activate = true;
  const clap_plugin_t* plugin = create_initialized();
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  // The first activation never announces, so a second one is needed before the missing extension
  // can matter.
  plugin->deactivate(plugin);
  LogCapture capture;
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: latency_changed requested without latency extension"));
  EXPECT_TRUE(host.calls().empty());
  plugin->destroy(plugin);
}

TEST_F(Lifecycle, TailHandleOnlyWhenBothSidesHaveATail) {
  script.offer_tail = true;
  const clap_plugin_t* plugin = create_initialized();
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  plugin->deactivate(plugin);
  host.options().missing_extensions.insert(CLAP_EXT_TAIL);  // the proxy already looked it up: still present
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  plugin->destroy(plugin);
  const auto calls = script.calls();
  // Both activations must have received a tail handle. The second shows that the cached lookup is
  // used, since the host's extension was removed in between.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "activate(48000,32,256,tail=true)"), 2);
}

TEST_F(Lifecycle, FailedActivationRecreatesTheInactiveProcessorOrBreaks) {
  const clap_plugin_t* plugin = create_initialized();
  LogCapture capture;
  script.activate_fails = true;
  EXPECT_FALSE(plugin->activate(plugin, 48000, 32, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: plugin activate failed: device refused to start"));
  script.activate_fails = false;
  // A failed activation uses up the inactive processor, so the wrapper creates a new one at once.
  // This success depends on that replacement.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));  // activatable again
  plugin->deactivate(plugin);

  script.activate_fails = true;
  // Init has already made its processor, so this single failure hits the one created to recover
  // from the failed activation.
  script.create_inactive_failures = 1;
  EXPECT_FALSE(plugin->activate(plugin, 48000, 32, 256));
  EXPECT_TRUE(capture.contains(
      "plugin.activate: inactive processor recreation failed after activation error: no inactive processor today"));
  script.activate_fails = false;
  // The core would accept now, but with no inactive processor left the call is refused before
  // reaching it. The instance can then only be destroyed.
  EXPECT_FALSE(plugin->activate(plugin, 48000, 32, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: inactive processor is unavailable"));
  plugin->destroy(plugin);
}

TEST_F(Lifecycle, FailedDeactivationLeavesNoProcessor) {
  const clap_plugin_t* plugin = create_initialized();
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  // The active processor is given up by the attempt and no inactive one comes back, so the
  // instance ends with neither and the next activate is refused.
  script.deactivate_fails = true;
  LogCapture capture;
  plugin->deactivate(plugin);
  EXPECT_TRUE(
      capture.contains("plugin.deactivate: plugin deactivate failed: operation requires inactive processing state"));
  EXPECT_FALSE(plugin->activate(plugin, 48000, 32, 256));
  EXPECT_TRUE(capture.contains("plugin.activate: inactive processor is unavailable"));
  plugin->destroy(plugin);
}

TEST_F(Lifecycle, DestroyOfAnActiveInstanceDeactivatesThroughTheCore) {
  const clap_plugin_t* plugin = create_initialized();
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  // The host skipped deactivate, so destroy does it first: the core must get its processor back
  // before it is told to destroy and is then deleted.
  plugin->destroy(plugin);
  const Calls calls = script.calls();
  EXPECT_EQ(Calls(calls.end() - 3, calls.end()), (Calls{"deactivate", "destroy", "core deleted"}));
  EXPECT_EQ(library.entry().instance_count(), 0u);
}

TEST_F(Lifecycle, ReentrantDeactivateAndDestroyAreRefused) {
  const clap_plugin_t* plugin = create_initialized();
  LogCapture capture;
  // Runs inside the core's activate, with the wrapper's own lifecycle call still in progress.
  // Carrying out either call here would remove the processor or the instance that activate is
  // about to use.
  script.inside_activate = [plugin] {
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
  };
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  // Cleared so that the script does not repeat the nested calls.
  script.inside_activate = nullptr;
  EXPECT_TRUE(capture.contains("plugin.deactivate: refused re-entrant call from inside another lifecycle callback"));
  EXPECT_TRUE(capture.contains("plugin.destroy: refused re-entrant call from inside another lifecycle callback"));
  EXPECT_TRUE(plugin->start_processing(plugin));  // still active, still alive
  plugin->destroy(plugin);
  EXPECT_EQ(library.entry().instance_count(), 0u);
}

TEST_F(Lifecycle, DestroyWaitsForARunningGuiCallback) {
  script.offer_gui = true;
  const clap_plugin_t* plugin = create_initialized();
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  cabi::InstanceState* instance = cabi::InstanceState::from(plugin);
  auto scope = cabi::GuiCallbackScope::enter_guarded(*instance);
  ASSERT_TRUE(scope);
  // Records this thread as the GUI thread. The deferred teardown below runs on the same thread,
  // which is what allows it to destroy the editor.
  ASSERT_TRUE(instance->claim_gui_main_thread("show"));
  // A second guarded entry returns empty at once; if it waited for the first scope, this thread
  // would block itself.
  EXPECT_FALSE(cabi::GuiCallbackScope::enter_guarded(*instance));  // the lock is only tried

  LogCapture capture;
  plugin->destroy(plugin);  // e.g. from the host's event loop inside the callback
  EXPECT_TRUE(capture.contains_fragment("plugin.destroy: a GUI callback is still running"));
  Calls calls = script.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy"), 0);
  // The instance stays counted because destroy only marked the work as pending; the running
  // callback may still use it.
  EXPECT_EQ(library.entry().instance_count(), 1u);

  // The instance is freed inside this call, so the pointer taken above must not be used
  // afterwards.
  scope->leave();  // the callback returns: the teardown completes now
  calls = script.calls();
  // The editor goes first, while the core that made it still exists; then follows the usual order
  // for an active instance.
  EXPECT_EQ(Calls(calls.end() - 4, calls.end()), (Calls{"gui.destroy", "deactivate", "destroy", "core deleted"}));
  EXPECT_EQ(library.entry().instance_count(), 0u);
}

TEST_F(Lifecycle, GuiThreadRecordRejectsOtherThreads) {
  script.offer_gui = true;
  const clap_plugin_t* plugin = create_initialized();
  cabi::InstanceState* instance = cabi::InstanceState::from(plugin);
  // Checking only compares against the recorded thread, whereas claiming records the caller if
  // nobody is recorded yet.
  EXPECT_FALSE(instance->check_gui_main_thread("show"));  // nothing recorded: silently false
  ASSERT_TRUE(instance->claim_gui_main_thread("create"));
  LogCapture capture;
  // Starts as true so that the false expected below can only come from the claim made on the other
  // thread.
  bool other = true;
  std::thread([&] { other = instance->claim_gui_main_thread("set_size"); }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(capture.contains_fragment(
      "rejecting CLAP GUI main-thread callback from a different thread: callback=set_size expected=ThreadId("));
  // Without this the record would keep naming the test's thread, and the claim from the new thread
  // below would be rejected like the one before it.
  instance->clear_gui_main_thread();
  std::thread([&] { other = instance->claim_gui_main_thread("create"); }).join();
  EXPECT_TRUE(other);
  plugin->destroy(plugin);  // the editor lives on another thread: it is not torn down from here
  const Calls calls = script.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "gui.destroy"), 0);
}

TEST_F(Lifecycle, CallbacksWithoutAnInstanceAnswerNeutrally) {
  const clap_plugin_t* real = library.create(host.host());
  // A copy keeps all the real function pointers and loses only the instance data, which is how
  // each callback is reached without an instance.
  clap_plugin_t orphan = *real;
  orphan.plugin_data = nullptr;
  LogCapture capture;
  EXPECT_FALSE(orphan.init(&orphan));
  EXPECT_FALSE(orphan.activate(&orphan, 48000, 1, 1));
  orphan.deactivate(&orphan);
  EXPECT_FALSE(orphan.start_processing(&orphan));
  orphan.reset(&orphan);
  orphan.on_main_thread(&orphan);
  // The null process data shows that the instance check comes before any use of the audio
  // arguments.
  EXPECT_EQ(orphan.process(&orphan, nullptr), CLAP_PROCESS_ERROR);
  EXPECT_EQ(orphan.get_extension(&orphan, CLAP_EXT_PARAMS), nullptr);
  orphan.destroy(&orphan);
  for (const char* message :
       {"plugin.init: missing plugin instance", "plugin.activate: missing plugin instance",
        "plugin.deactivate: missing plugin instance", "plugin.on_main_thread: missing plugin instance",
        "plugin.destroy: missing plugin instance"}) {
    EXPECT_TRUE(capture.contains(message)) << message;
  }
  // Destroying the orphan must not release the real instance it was copied from; the count drops
  // only when the real plugin is destroyed.
  EXPECT_EQ(library.entry().instance_count(), 1u);
  real->destroy(real);
  EXPECT_EQ(library.entry().instance_count(), 0u);
}

}  // namespace

/*
 * Drives the host proxies against a fake CLAP host and checks which calls reach it, which are
 * dropped and what gets logged or returned instead. A test creates the proxies from a host
 * pointer, flips the shared binding to ready and compares the fake's recorded calls and extension
 * lookup counts. The binding gates the whole set at once, so the same proxies go from silent to
 * forwarding and back to silent. Other tests cover absent extensions, null callbacks, a null host
 * and threads racing on the first lookup.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/log_capture.hpp"
#include "jelt_clap_adapter/host_proxy/host_proxies.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"

namespace proxy = jelt_clap_adapter::host_proxy;
using foundation::log::LogCapture;
using jelt_clap_adapter::testing::FakeHost;
using jelt_clap_adapter::testing::FakeHostOptions;

namespace {

using Calls = std::vector<std::string>;

// The order here is mirrored by the expected list in ReachTheHostOnlyWhileReady, so a call added
// or moved here needs the same edit there. request_latency_change is left out because it has its
// own fallback, tested separately.
void call_everything(proxy::HostProxies& p) {
  p.params->request_flush();
  p.params->rescan(4);
  p.params->clear(3, 1);
  p.params->rescan_values();
  p.state->mark_dirty();
  p.audio_ports->is_rescan_flag_supported(2);
  p.audio_ports->rescan(2);
  p.note_ports->supported_dialects();
  p.note_ports->rescan(1);
  p.gui->resize_hints_changed();
  (void)p.gui->request_resize(640, 480);
  p.gui->request_show();
  p.gui->request_hide();
  p.gui->closed(true);
  p.latency->changed();
  // The tail proxy hands out a handle that is null when the host tail cannot be reached, so it has
  // to be tested before use.
  if (auto tail = p.tail->host_tail_proxy()) tail->changed();
  p.lifecycle->request_restart();
  p.lifecycle->request_process();
  p.lifecycle->request_callback();
}

TEST(HostProxies, ReachTheHostOnlyWhileReady) {
  FakeHost host;
  auto p = proxy::HostProxies::create(host.host());
  {
    // The inner scope ends this capture before the binding turns ready, so the messages checked
    // come from the not-ready pass alone.
    LogCapture capture;
    call_everything(p);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(host.lookups(CLAP_EXT_PARAMS), 0u);  // nothing is looked up before init
    EXPECT_TRUE(capture.contains("host_params: host extension unavailable before plugin.init"));
    EXPECT_TRUE(capture.contains("host_params.request_flush: host params extension unavailable"));
    EXPECT_TRUE(capture.contains("host.request_restart: host lifecycle unavailable before plugin.init"));
    EXPECT_TRUE(capture.contains("host_tail: host extension unavailable before plugin.init"));
    const auto resize = p.gui->request_resize(1, 1);
    ASSERT_FALSE(resize);
    EXPECT_EQ(resize.error().display(), "host does not expose CLAP GUI extension");
  }

  p.binding->set_ready(true);
  call_everything(p);
  // rescan_values() shows up as params.rescan(1), because it is the general rescan with CLAP's
  // values flag, while the explicit rescan(4) passes through unchanged.
  const Calls expected = {"params.request_flush",
                          "params.rescan(4)",
                          "params.clear(3,1)",
                          "params.rescan(1)",
                          "state.mark_dirty",
                          "audio_ports.is_rescan_flag_supported(2)",
                          "audio_ports.rescan(2)",
                          "note_ports.supported_dialects",
                          "note_ports.rescan(1)",
                          "gui.resize_hints_changed",
                          "gui.request_resize(640,480)",
                          "gui.request_show",
                          "gui.request_hide",
                          "gui.closed(true)",
                          "latency.changed",
                          "tail.changed",
                          "host.request_restart",
                          "host.request_process",
                          "host.request_callback"};
  EXPECT_EQ(host.calls(), expected);
  // A second full pass would raise the counts below to 2 if the proxies did not keep the extension
  // pointers from the first pass.
  call_everything(p);
  for (const char* id :
       {CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_NOTE_PORTS, CLAP_EXT_GUI, CLAP_EXT_LATENCY}) {
    EXPECT_EQ(host.lookups(id), 1u) << id;
  }

  p.binding->set_ready(false);
  // The record still holds both ready passes and must be emptied, so that an empty list proves the
  // third pass was blocked even though the extension pointers are already cached.
  host.clear_calls();
  call_everything(p);
  EXPECT_TRUE(host.calls().empty());
}

TEST(HostProxies, AbsentExtensionsAndNullFunctionsAnswerNeutrally) {
  FakeHostOptions options;
  // Two kinds of absence are set up: extensions the host does not return at all, and extensions it
  // returns with one function pointer null, keyed as "extension id:function".
  options.missing_extensions = {CLAP_EXT_PARAMS, CLAP_EXT_TAIL, CLAP_EXT_HOST_LATENCY_CHANGE};
  options.null_functions = {"clap.gui:request_resize", "clap.note-ports:supported_dialects", "clap.state:mark_dirty",
                            "clap.audio-ports:rescan"};
  FakeHost host(options);
  auto p = proxy::HostProxies::create(host.host());
  p.binding->set_ready(true);
  LogCapture capture;

  p.params->request_flush();
  EXPECT_TRUE(capture.contains("host_params.request_flush: host params extension unavailable"));
  // A GUI extension without request_resize counts as no GUI extension at all.
  EXPECT_FALSE(p.gui->request_show());
  EXPECT_TRUE(capture.contains("host_gui.request_show: host GUI extension unavailable"));
  EXPECT_EQ(p.gui->request_resize(2, 2).error().display(), "host does not expose CLAP GUI extension");
  // Here a null function disables only its own call and is logged as a missing callback. For the
  // state proxy below, a null mark_dirty makes the whole extension count as unavailable.
  EXPECT_EQ(p.note_ports->supported_dialects(), 0u);
  EXPECT_TRUE(capture.contains("host_note_ports.supported_dialects: host callback unavailable"));
  p.state->mark_dirty();
  EXPECT_TRUE(capture.contains("host_state.mark_dirty: host state extension unavailable"));
  p.audio_ports->rescan(1);
  EXPECT_TRUE(capture.contains("host_audio_ports.rescan: host callback unavailable"));
  EXPECT_EQ(p.tail->host_tail_proxy(), nullptr);
  EXPECT_TRUE(host.calls().empty());

  // Found absent once, never asked again.
  options.missing_extensions.clear();
  // The extension is on offer again, yet the count stays at 1: the miss from request_flush above
  // was remembered just as a hit would be.
  p.params->rescan(1);
  EXPECT_EQ(host.lookups(CLAP_EXT_PARAMS), 1u);
}

TEST(HostProxies, GuiResizeMapsTheHostAnswer) {
  FakeHost host;
  auto p = proxy::HostProxies::create(host.host());
  p.binding->set_ready(true);
  EXPECT_TRUE(p.gui->request_resize(10, 20));
  // The fake reads its options at call time, so the same proxy gets a different answer without
  // being rebuilt.
  host.options().gui_resize_accepts = false;
  EXPECT_EQ(p.gui->request_resize(10, 20).error().display(), "host rejected GUI resize request");
}

TEST(HostProxies, LatencyChangeFallsBackToARestart) {
  struct Case {
    const char* name;
    bool offered;
    bool accepts;
    Calls expected;
  };
  // The host is asked first, and a restart is requested only if it declines or lacks the
  // extension. In the last row the accepts value plays no part, since nothing is there to accept.
  const Case cases[] = {
      {"accepted", true, true, {"host.request_latency_change(480)"}},
      {"declined", true, false, {"host.request_latency_change(480)", "host.request_restart"}},
      {"not offered", false, true, {"host.request_restart"}},
  };
  for (const auto& c : cases) {
    FakeHostOptions options;
    options.missing_extensions =
        c.offered ? std::set<std::string>{} : std::set<std::string>{CLAP_EXT_HOST_LATENCY_CHANGE};
    options.latency_change_accepts = c.accepts;
    FakeHost host(options);
    auto p = proxy::HostProxies::create(host.host());
    p.lifecycle->request_latency_change(480);
    EXPECT_TRUE(host.calls().empty()) << c.name;  // not ready: nothing, not even a restart
    p.binding->set_ready(true);
    p.lifecycle->request_latency_change(480);
    EXPECT_EQ(host.calls(), c.expected) << c.name;
    p.lifecycle->request_latency_change(480);
    // Three requests were made but only the two ready ones count, so the one before
    // set_ready(true) did not even query the host.
    EXPECT_EQ(host.lookups(CLAP_EXT_HOST_LATENCY_CHANGE), 2u) << c.name;  // looked up on every call
  }
}

TEST(HostProxies, NullHostReportsEverythingAbsent) {
  auto p = proxy::HostProxies::create(nullptr);
  // Being ready is not enough on its own: with a null host each proxy still has to find its
  // extension or callback absent.
  p.binding->set_ready(true);
  LogCapture capture;
  call_everything(p);
  EXPECT_TRUE(capture.contains("host_params.rescan: host params extension unavailable"));
  EXPECT_TRUE(capture.contains("host_latency.changed: host latency extension unavailable"));
  EXPECT_TRUE(capture.contains("host.request_restart: callback unavailable"));
  // Nothing is asserted afterwards; the test passes if the restart fallback also copes with a null
  // host.
  p.lifecycle->request_latency_change(1);
}

TEST(HostProxies, ConcurrentFirstCallsLookUpOnce) {
  FakeHost host;
  auto p = proxy::HostProxies::create(host.host());
  p.binding->set_ready(true);
  std::vector<std::thread> threads;
  // Four threads race for the first lookup of the params extension. One lookup must serve them
  // all, and no thread may lose its call while another is still resolving it.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { p.params->request_flush(); });
  // The threads capture p by reference and the counts are read next, so all must have finished
  // first.
  for (auto& t : threads) t.join();
  EXPECT_EQ(host.lookups(CLAP_EXT_PARAMS), 1u);
  EXPECT_EQ(host.count("params.request_flush"), 4u);
}

}  // namespace

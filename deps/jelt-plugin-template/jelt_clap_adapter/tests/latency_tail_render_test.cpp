/*
 * Checks what the latency, tail and render callbacks answer for a core that supports them and for
 * one that does not. A Script holds the fake parts of the core and is filled in before the
 * Instance is built from it; later changes to those parts show up in the next callback. Without
 * support, get_extension returns null for tail and render, yet their tables can still be called
 * directly and give neutral answers. Latency is offered either way, and its warning is limited by
 * a marker that lasts for the whole process.
 */
#include <gtest/gtest.h>

#include "extension_kit.hpp"
#include "foundation/log_capture.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/latency_warning.hpp"

namespace cabi = jelt_clap_adapter::abi;
namespace ext = jelt_clap_adapter::testing::ext;
using foundation::log::LogCapture;
using jelt_clap_adapter::plugin_interface::RenderMode;

namespace {

constexpr const char* kNoLatency = "latency.get: plugin has no latency support; returning zero latency";

// Compares whole messages, so that a warning given once can be told from a repeated one.
std::size_t count_of(const LogCapture& capture, std::string_view message) {
  std::size_t n = 0;
  for (const auto& record : capture.records()) n += record.message == message ? 1 : 0;
  return n;
}

TEST(LatencyExtension, AnswersTheCoresLatency) {
  ext::Script script;
  script.latency = std::make_shared<ext::FakeLatency>();
  ext::Instance instance(script);
  const auto& latency = ext::table<clap_plugin_latency_t>(instance.plugin(), CLAP_EXT_LATENCY);
  EXPECT_EQ(latency.get(instance.plugin()), 128u);
  // The core is asked on each call: the change from 128 to 4096 after the Instance was built is
  // answered at once.
  script.latency->value = 4096;
  EXPECT_EQ(latency.get(instance.plugin()), 4096u);
}

TEST(LatencyExtension, WithoutSupportAnswersZeroAndWarnsOncePerProcess) {
  // An earlier latency.get in the same process could have used up the warning, and the count below
  // would then be 0 instead of 1.
  cabi::rearm_latency_warning();
  ext::Script script;
  ext::Instance first(script);
  ext::Instance second(script);
  ext::Instance uninitialized(script, {}, false);
  // Still offered, so that a host always gets an answer.
  const auto& latency = ext::table<clap_plugin_latency_t>(first.plugin(), CLAP_EXT_LATENCY);
  LogCapture capture;
  // Four calls on three instances, one of them not initialized, must leave a single record: the
  // marker belongs to the process, not to an instance.
  for (const ext::Instance* instance : {&first, &second, &uninitialized, &first}) {
    EXPECT_EQ(latency.get(instance->plugin()), 0u);
  }
  EXPECT_EQ(count_of(capture, kNoLatency), 1u);
  EXPECT_EQ(latency.get(ext::orphan_plugin()), 0u);
  EXPECT_TRUE(capture.contains("latency.get: missing plugin instance"));
}

TEST(TailExtension, AnswersTheCoresTailOrZero) {
  ext::Script script;
  script.tail = std::make_shared<ext::FakeTail>();
  ext::Instance instance(script);
  const auto& tail = ext::table<clap_plugin_tail_t>(instance.plugin(), CLAP_EXT_TAIL);
  EXPECT_EQ(tail.get(instance.plugin()), 0xFFFF'FFFFu);
  script.tail->value = 0;
  EXPECT_EQ(tail.get(instance.plugin()), 0u);

  ext::Script tailless;
  ext::Instance without(tailless);
  EXPECT_EQ(without.plugin()->get_extension(without.plugin(), CLAP_EXT_TAIL), nullptr);
  EXPECT_EQ(cabi::kTailExtension.get(without.plugin()), 0u);
  EXPECT_EQ(cabi::kTailExtension.get(nullptr), 0u);
}

TEST(RenderExtension, PassesBothModesOnAndRefusesOthers) {
  ext::Script script;
  script.render = std::make_shared<ext::FakeRender>();
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  const auto& render = ext::table<clap_plugin_render_t>(plugin, CLAP_EXT_RENDER);

  EXPECT_TRUE(render.has_hard_realtime_requirement(plugin));
  script.render->hard = false;
  EXPECT_FALSE(render.has_hard_realtime_requirement(plugin));

  EXPECT_TRUE(render.set(plugin, CLAP_RENDER_OFFLINE));
  EXPECT_TRUE(render.set(plugin, CLAP_RENDER_REALTIME));
  // Unknown modes are refused before the core is called, so the list below holds two entries after
  // four calls.
  EXPECT_FALSE(render.set(plugin, 2));
  EXPECT_FALSE(render.set(plugin, -1));
  EXPECT_EQ(script.render->modes, (std::vector<RenderMode>{RenderMode::Offline, RenderMode::Realtime}));

  script.render->set_fails = true;
  EXPECT_FALSE(render.set(plugin, CLAP_RENDER_OFFLINE));
  // The failed request was recorded too, 2 + 1 = 3, so this false came from the core and not from
  // the check on the mode.
  EXPECT_EQ(script.render->modes.size(), 3u);
}

TEST(RenderExtension, NeutralWithoutRenderSupport) {
  ext::Script script;
  ext::Instance instance(script);
  EXPECT_EQ(instance.plugin()->get_extension(instance.plugin(), CLAP_EXT_RENDER), nullptr);
  EXPECT_FALSE(cabi::kRenderExtension.has_hard_realtime_requirement(instance.plugin()));
  EXPECT_FALSE(cabi::kRenderExtension.set(instance.plugin(), CLAP_RENDER_OFFLINE));
  EXPECT_FALSE(cabi::kRenderExtension.has_hard_realtime_requirement(nullptr));
  EXPECT_FALSE(cabi::kRenderExtension.set(ext::orphan_plugin(), CLAP_RENDER_OFFLINE));
}

}  // namespace

// Automation as a DAW sends it, denser than any fixed queue holds: every
// event takes effect at its sample whatever their number in one block, and a
// parameter flush applies every value it carries. Each lane runs on a fresh
// thread, counted from its first block: the audio thread never allocates.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/render.hpp"
#include "device_plugin.hpp"
#include "test_support/realtime_counters.hpp"

// Named, not anonymous: the program's sources are compiled in batches.
namespace dense_events {

using clap_host_tool::HostedPlugin;
using product_harness::DevicePlugin;

constexpr double kRate = 48000.0;
constexpr clap_id kCeiling = 5;
constexpr clap_id kCurve = 9;

// The value a lane sends for `param` at sample `n`: a slow sweep inside the
// parameter's range (host units; the switches stay where they are). Ceiling
// sweeps 0.58 to 0.80 (-10.1 to -4.8 dB) on the loud test signal.
double lane_value(clap_id param, std::uint64_t n) {
  const double phase = 0.5 + 0.5 * std::sin(static_cast<double>(n) * 0.003 + param);
  switch (param) {
    case 2:  // bypass
    case 7:  // inflate enable
      return 0.0;
    case 8:  // soft clip enable
      return 1.0;
    case kCeiling:
      return 0.58 + 0.22 * phase;
    default:
      return 0.2 + 0.6 * phase;
  }
}

clap_event_header_t header(std::uint32_t time, std::uint16_t type, std::uint32_t size) {
  return {size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

// Value events of (parameter, value), all at sample `time`.
std::vector<clap_event_param_value_t> values_at(std::uint32_t time,
                                                const std::vector<std::pair<clap_id, double>>& sent) {
  std::vector<clap_event_param_value_t> values;
  for (const auto& [id, value] : sent) {
    clap_event_param_value_t e{};
    e.header = header(time, CLAP_EVENT_PARAM_VALUE, sizeof e);
    e.param_id = id;
    e.note_id = e.port_index = e.channel = e.key = -1;
    e.value = value;
    values.push_back(e);
  }
  return values;
}

struct Lane {
  const char* name;
  std::uint32_t block;             // frames of the host's blocks
  std::vector<clap_id> params;     // a value for each, at every sample
  std::vector<clap_id> modulated;  // a modulation for each, at every sample
};

struct Rendered {
  std::vector<float> out;  // interleaved
  int errors = 0;
  std::size_t allocations = 0;
  double ceiling = 0.0;  // the value the plug-in ends with
};

// `frames` of the loud test signal through a new instance in blocks of
// `block`, every sample carrying the lane's events, on a thread of its own.
Rendered render(const clap_host_tool::PluginLibrary& library, const Lane& lane, std::uint32_t block,
                std::uint32_t frames) {
  Rendered r;
  auto created = HostedPlugin::create(library);
  EXPECT_TRUE(created);
  if (!created) return r;
  HostedPlugin& plugin = **created;
  EXPECT_TRUE(plugin.activate(kRate, lane.block));
  const auto signal = clap_host_tool::builtin_test_signal(kRate, 2, frames);
  r.out.assign(signal.size(), 0.0f);

  // Every block's events, built before the audio thread starts.
  std::vector<std::vector<clap_event_param_value_t>> values(frames / block);
  std::vector<std::vector<clap_event_param_mod_t>> mods(frames / block);
  std::vector<std::vector<const clap_event_header_t*>> lists(frames / block);
  for (std::uint32_t b = 0; b < frames / block; ++b) {
    for (std::uint32_t i = 0; i < block; ++i) {
      const std::uint64_t n = std::uint64_t{b} * block + i;
      for (const clap_id id : lane.params) {
        clap_event_param_value_t e{};
        e.header = header(i, CLAP_EVENT_PARAM_VALUE, sizeof e);
        e.param_id = id;
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.value = lane_value(id, n);
        values[b].push_back(e);
      }
      for (const clap_id id : lane.modulated) {
        clap_event_param_mod_t e{};
        e.header = header(i, CLAP_EVENT_PARAM_MOD, sizeof e);
        e.param_id = id;
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.amount = 0.25;
        mods[b].push_back(e);
      }
    }
    // In time order, each sample's values before its modulations.
    std::size_t v = 0, m = 0;
    for (std::uint32_t i = 0; i < block; ++i) {
      for (; v < values[b].size() && values[b][v].header.time == i; ++v) lists[b].push_back(&values[b][v].header);
      for (; m < mods[b].size() && mods[b][m].header.time == i; ++m) lists[b].push_back(&mods[b][m].header);
    }
  }

  std::thread audio([&] {
    std::vector<float> planar[4];
    for (auto& channel : planar) channel.assign(block, 0.0f);
    const float* ins[2] = {planar[0].data(), planar[1].data()};
    float* outs[2] = {planar[2].data(), planar[3].data()};
    test_support::RealtimeCounters counters;
    for (std::uint32_t b = 0; b < frames / block; ++b) {
      const std::size_t at = std::size_t{b} * block * 2;
      for (std::uint32_t i = 0; i < block; ++i)
        for (int c = 0; c < 2; ++c) planar[c][i] = signal[at + i * 2 + c];
      if (plugin.process(ins, outs, block, lists[b]) == CLAP_PROCESS_ERROR) ++r.errors;
      for (std::uint32_t i = 0; i < block; ++i)
        for (int c = 0; c < 2; ++c) r.out[at + i * 2 + c] = planar[2 + c][i];
    }
    r.allocations = counters.stop().allocations;
  });
  audio.join();
  r.ceiling = plugin.param_value(kCeiling).value_or(-1.0);
  plugin.deactivate();
  return r;
}

TEST_F(DevicePlugin, EveryEventOfADenseLaneTakesEffectAtItsSample) {
  const std::vector<clap_id> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Lane lanes[] = {
      {"two parameters per sample, 4096 frames", 4096, {kCeiling, kCurve}, {}},
      {"ten parameters per sample, 512 frames", 512, all, {}},
      {"one parameter, 8192 frames", 8192, {kCeiling}, {}},
      {"a value and a modulation per sample, 4096 frames", 4096, {kCeiling}, {kCurve}},
  };
  constexpr std::uint32_t kSmall = 64;  // a block whose events every queue holds
  for (const Lane& lane : lanes) {
    SCOPED_TRACE(lane.name);
    const std::uint32_t frames = std::max<std::uint32_t>(lane.block * 2, 8192);
    const Rendered dense = render(*library_, lane, lane.block, frames);
    const Rendered small = render(*library_, lane, kSmall, frames);
    const double last = lane_value(kCeiling, frames - 1);
    std::printf("%s: %d of %u blocks failed, Ceiling ends at %.4f (sent %.4f), %zu allocations\n", lane.name,
                dense.errors, frames / lane.block, dense.ceiling, last, dense.allocations);
    EXPECT_EQ(dense.errors, 0);
    EXPECT_EQ(small.errors, 0);
    EXPECT_EQ(dense.ceiling, last);
    EXPECT_EQ(small.ceiling, last);
    EXPECT_EQ(dense.allocations, 0u);
    EXPECT_EQ(small.allocations, 0u);
    ASSERT_EQ(dense.out.size(), small.out.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < dense.out.size(); ++i)
      differing += std::bit_cast<std::uint32_t>(dense.out[i]) != std::bit_cast<std::uint32_t>(small.out[i]);
    EXPECT_EQ(differing, 0u) << "samples that differ from the same lane in blocks of " << kSmall;
  }
}

TEST_F(DevicePlugin, AFlushAppliesEveryValueItCarries) {
  for (const std::size_t count : {std::size_t{4097}, std::size_t{10000}}) {
    SCOPED_TRACE(count);
    auto plugin = instance();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->activate(kRate, 512));
    // Ceiling and Curve in turn; each one's last value is the one that counts.
    std::vector<std::pair<clap_id, double>> values;
    for (std::size_t i = 0; i < count; ++i) values.emplace_back(i % 2 == 0 ? kCeiling : kCurve, 0.3 + 1e-5 * i);
    ASSERT_TRUE(plugin->set_params(values));
    const double ceiling = plugin->param_value(kCeiling).value_or(-1.0);
    const double curve = plugin->param_value(kCurve).value_or(-1.0);
    std::printf("a flush of %zu values: Ceiling %.5f, Curve %.5f\n", count, ceiling, curve);
    const std::size_t last_ceiling = (count - 1) / 2 * 2, last_curve = (count - 2) / 2 * 2 + 1;
    EXPECT_EQ(ceiling, 0.3 + 1e-5 * last_ceiling);
    EXPECT_EQ(curve, 0.3 + 1e-5 * last_curve);
    plugin->deactivate();
  }
}

TEST_F(DevicePlugin, AValueForAParameterThePlugInLacksIsPassedOverInABlockWithOrWithoutFrames) {
  for (const std::uint32_t frames : {512u, 1u, 0u}) {
    SCOPED_TRACE(frames);
    auto plugin = instance();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->activate(kRate, 512));
    const std::vector<clap_event_param_value_t> values = values_at(0, {{10, 0.5}, {kCeiling, 0.3}, {0xFFFFFFFFu, 1.0}});
    std::vector<const clap_event_header_t*> list;
    for (const auto& e : values) list.push_back(&e.header);
    std::vector<float> planar[4];
    for (auto& channel : planar) channel.assign(512, 0.25f);
    const float* ins[2] = {planar[0].data(), planar[1].data()};
    float* outs[2] = {planar[2].data(), planar[3].data()};
    EXPECT_NE(plugin->process(ins, outs, frames, list), CLAP_PROCESS_ERROR);
    EXPECT_EQ(plugin->param_value(kCeiling).value_or(-1.0), 0.3) << "the listed value beside them counts";
    plugin->deactivate();
  }
}

// Values of (parameter, value) all at one sample of one block; what the
// plug-in ends with and the block's output.
struct OneSample {
  std::vector<float> out;
  std::vector<double> ends;  // the value of each of `watched` after the block
  int errors = 0;
};
OneSample at_one_sample(const clap_host_tool::PluginLibrary& library,
                        const std::vector<std::pair<clap_id, double>>& sent, const std::vector<clap_id>& watched) {
  constexpr std::uint32_t kBlock = 512, kAt = 5;
  OneSample r;
  auto created = HostedPlugin::create(library);
  EXPECT_TRUE(created);
  if (!created) return r;
  HostedPlugin& plugin = **created;
  EXPECT_TRUE(plugin.activate(kRate, kBlock));
  const std::vector<clap_event_param_value_t> values = values_at(kAt, sent);
  std::vector<const clap_event_header_t*> list;
  for (const auto& e : values) list.push_back(&e.header);
  const auto signal = clap_host_tool::builtin_test_signal(kRate, 2, kBlock);
  std::vector<float> planar[4];
  for (auto& channel : planar) channel.assign(kBlock, 0.0f);
  for (std::uint32_t i = 0; i < kBlock; ++i)
    for (int c = 0; c < 2; ++c) planar[c][i] = signal[i * 2 + c];
  const float* ins[2] = {planar[0].data(), planar[1].data()};
  float* outs[2] = {planar[2].data(), planar[3].data()};
  if (plugin.process(ins, outs, kBlock, list) == CLAP_PROCESS_ERROR) ++r.errors;
  r.out = planar[2];
  r.out.insert(r.out.end(), planar[3].begin(), planar[3].end());
  for (const clap_id id : watched) r.ends.push_back(plugin.param_value(id).value_or(-1.0));
  plugin.deactivate();
  return r;
}

TEST_F(DevicePlugin, AtOneSampleTheLastValueOfEachParameterCountsHoweverManyArrive) {
  const std::vector<clap_id> watched{0, 1, 3, 4, kCeiling, 6, kCurve};
  // Each case's events, all at one sample; the last of each parameter is
  // what the plug-in must end with and play, as if it alone had been sent.
  struct Case {
    const char* name;
    std::vector<std::pair<clap_id, double>> sent;
  };
  std::vector<Case> cases(3);
  cases[0].name = "10,000 values of Ceiling";
  for (int i = 0; i < 10000; ++i) cases[0].sent.emplace_back(kCeiling, 0.4 + 0.5 * i / 9999.0);
  cases[1].name = "4,096 values of Ceiling, then one of Curve";
  for (int i = 0; i < 4096; ++i) cases[1].sent.emplace_back(kCeiling, 0.4 + 0.5 * i / 4095.0);
  cases[1].sent.emplace_back(kCurve, 0.25);
  cases[2].name = "600 values of each of seven parameters in turn";
  for (int i = 0; i < 600; ++i)
    for (const clap_id id : watched) cases[2].sent.emplace_back(id, 0.3 + 0.5 * i / 599.0 + 0.01 * id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<clap_id, double>> last;
    for (const auto& [id, value] : c.sent) {
      auto it = std::find_if(last.begin(), last.end(), [id = id](const auto& p) { return p.first == id; });
      if (it == last.end())
        last.emplace_back(id, value);
      else
        it->second = value;
    }
    const OneSample all = at_one_sample(*library_, c.sent, watched);
    const OneSample alone = at_one_sample(*library_, last, watched);
    std::printf("%s: Ceiling ends at %.6f (last sent %.6f), Curve at %.6f\n", c.name, all.ends[4], alone.ends[4],
                all.ends[6]);
    EXPECT_EQ(all.errors, 0);
    EXPECT_EQ(all.ends, alone.ends);
    ASSERT_EQ(all.out.size(), alone.out.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < all.out.size(); ++i)
      differing += std::bit_cast<std::uint32_t>(all.out[i]) != std::bit_cast<std::uint32_t>(alone.out[i]);
    EXPECT_EQ(differing, 0u) << "samples that differ from the last values sent alone";
  }
}

}  // namespace dense_events

// The host's buffers as hosts hand them over, through `clap_entry`: the
// plug-in works in them where they are, so each output channel may be the
// memory of an input channel (in-place processing, or crossed over). Every
// layout gives the bits separate buffers give, in both sample types, in
// blocks shorter and longer than the chain's ranges, with parameter events
// inside the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/render.hpp"
#include "device_plugin.hpp"

// Named, not anonymous: the program's sources are compiled in batches.
namespace host_buffers {

using clap_host_tool::HostedPlugin;
using product_harness::DevicePlugin;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kFrames = 9000;

enum class Layout {
  Separate,  // four buffers of their own
  InPlace,   // output c is input c's memory
  Crossed,   // output c is the other channel's input memory
};

// A value for Curve, Ceiling and Input Gain every 97 samples.
std::vector<clap_event_param_value_t> events_of(std::uint32_t from, std::uint32_t n) {
  std::vector<clap_event_param_value_t> events;
  for (std::uint32_t at = (97 - from % 97) % 97; at < n; at += 97) {
    const std::uint32_t k = (from + at) / 97;
    clap_event_param_value_t e{};
    e.header = {sizeof e, at, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = std::array<clap_id, 3>{9, 5, 0}[k % 3];
    e.note_id = e.port_index = e.channel = e.key = -1;
    e.value = 0.45 + 0.1 * static_cast<double>(k % 5) / 4.0;
    events.push_back(e);
  }
  return events;
}

// The built-in signal through a new instance in blocks of `block`, in the
// buffers' layout; the output interleaved.
template <class T>
std::vector<T> render(const clap_host_tool::PluginLibrary& library, std::uint32_t block, Layout layout) {
  std::vector<T> out(std::size_t{kFrames} * 2, T(0));
  auto created = HostedPlugin::create(library);
  EXPECT_TRUE(created);
  if (!created) return out;
  HostedPlugin& plugin = **created;
  EXPECT_TRUE(plugin.activate(kRate, block));
  const auto signal = clap_host_tool::builtin_test_signal(kRate, 2, kFrames);
  std::array<std::vector<T>, 4> buffers;
  for (auto& b : buffers) b.assign(block, T(0));
  std::array<T*, 2> ins{buffers[0].data(), buffers[1].data()};
  std::array<T*, 2> outs{buffers[2].data(), buffers[3].data()};
  if (layout == Layout::InPlace) outs = ins;
  if (layout == Layout::Crossed) outs = {ins[1], ins[0]};
  for (std::uint32_t from = 0; from < kFrames; from += block) {
    const std::uint32_t n = std::min(block, kFrames - from);
    for (std::uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < 2; ++c) ins[c][i] = static_cast<T>(signal[(std::size_t{from} + i) * 2 + c]);
    const std::array<const T*, 2> in_view{ins[0], ins[1]};
    const auto events = events_of(from, n);
    EXPECT_EQ(plugin.process(std::span<const T* const>(in_view), std::span<T* const>(outs), n, events),
              CLAP_PROCESS_CONTINUE);
    for (std::uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < 2; ++c) out[(std::size_t{from} + i) * 2 + c] = outs[c][i];
  }
  plugin.deactivate();
  return out;
}

template <class T>
void expect_every_layout_alike(const clap_host_tool::PluginLibrary& library) {
  for (const std::uint32_t block : {64u, 4096u}) {
    SCOPED_TRACE(block);
    const std::vector<T> separate = render<T>(library, block, Layout::Separate);
    for (const Layout layout : {Layout::InPlace, Layout::Crossed}) {
      SCOPED_TRACE(layout == Layout::InPlace ? "in place" : "crossed");
      const std::vector<T> shared = render<T>(library, block, layout);
      ASSERT_EQ(shared.size(), separate.size());
      std::size_t differing = 0;
      for (std::size_t i = 0; i < shared.size(); ++i)
        differing += std::memcmp(&shared[i], &separate[i], sizeof(T)) != 0;
      EXPECT_EQ(differing, 0u);
    }
  }
}

TEST_F(DevicePlugin, OutputsInTheInputsMemoryPlayAsSeparateBuffersFloat) {
  expect_every_layout_alike<float>(*library_);
}

TEST_F(DevicePlugin, OutputsInTheInputsMemoryPlayAsSeparateBuffersDouble) {
  expect_every_layout_alike<double>(*library_);
}

}  // namespace host_buffers

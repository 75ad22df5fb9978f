// The live host's audio loop with the built plug-in: its audio thread
// neither allocates nor locks, from its first block on, the plug-in's process
// calls included.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "clap_host/live_audio.hpp"
#include "clap_host/plugin_library.hpp"
#include "clap_host/render.hpp"
#include "test_support/log_folder.hpp"
#include "test_support/realtime_counters.hpp"

namespace {

using namespace clap_host_tool;

[[maybe_unused]] auto* const kLogFolder = test_support::add_log_folder("clap-host-live-audio");

TEST(LiveAudio, TheAudioThreadNeitherAllocatesNorLocks) {
  auto library = PluginLibrary::load(VANTREL_PLUGIN_PATH);
  ASSERT_TRUE(library) << library.error();
  auto plugin = HostedPlugin::create(*library);
  ASSERT_TRUE(plugin) << plugin.error();
  Audio source;
  source.channels = LiveAudio::kChannels;
  source.sample_rate = 48000.0;
  source.samples = builtin_test_signal(source.sample_rate, source.channels, 4800);  // shorter than the run: it loops
  constexpr std::uint32_t kBlock = 64;
  ASSERT_TRUE((*plugin)->activate(source.sample_rate, kBlock));

  // At 64 frames a block, 450 blocks are 28800 frames, or 0.6 s at 48 kHz, well inside the 20 s
  // limit below.
  constexpr std::uint64_t kCounted = 450;
  // Empty until the callback fills it, because the counters must be constructed on the thread they
  // count, not on the test's.
  std::optional<test_support::RealtimeCounters> counters;
  test_support::RealtimeCounts counts;
  std::atomic<bool> counted{false};
  LiveAudio audio(**plugin, source, kBlock, [&](std::uint64_t blocks) {
    if (blocks == 0) counters.emplace(test_support::CountOn::ThisThread);
    if (blocks == kCounted) {
      counts = counters->stop();
      // Stored after `counts` is written, so once the test thread loads true it can read the plain
      // struct without a race.
      counted.store(true);
    }
  });
  audio.start();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The deadline turns a loop that never reaches block 450 into a failed assertion instead of a
  // hang.
  while (!counted.load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  audio.stop();
  (*plugin)->deactivate();
  // Checked before the counts, which are filled in only when the callback reaches block 450.
  ASSERT_TRUE(counted.load());
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(audio.failed_blocks(), 0u);
  EXPECT_GE(audio.blocks(), kCounted);
}

}  // namespace

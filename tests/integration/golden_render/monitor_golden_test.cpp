// The monitoring modes have no host-facing switch yet (the editor sets them),
// so their golden renders drive the product's processor directly.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "golden.hpp"
#include "recorded_hashes.hpp"
#include "support/processor_harness.hpp"

namespace golden_render {
namespace {

using vantrel_pro_core_device::testing::ProcessorHarness;
namespace processor = vantrel_pro_core_device::processor;

// 115200 frames are 2.4 s at 48 kHz and exactly 225 blocks of 512, so no render ends on a short
// block. Changing the length, block size or rate moves the switch points in render_monitor, which
// are given as block numbers.
constexpr std::size_t kMonitorFrames = 115200;
constexpr std::size_t kBlock = 512;
constexpr double kRate = 48000.0;

// Monitoring switched on after 2.1 s (once the loudness match has its two
// seconds of history) and off again 0.2 s later.
template <class T>
Signal render_monitor(processor::MonitorMode mode, bool match) {
  ProcessorHarness h(2, 2, kBlock, kRate);
  h.store->set_loudness_match_enabled(match);
  const Signal input = make_signal(Source::Loud, 2, kMonitorFrames, kRate);
  Signal output;
  std::size_t index = 0;
  for (std::size_t from = 0; from < kMonitorFrames; from += kBlock, ++index) {
    // Block 197 starts at frame 100864 (2.101 s) and block 216 at frame 110592 (2.304 s). The mode
    // is thus on for 19 blocks, and the last 9 blocks pin the output after the return to Off.
    if (index == 197) h.store->set_monitor_mode(mode);
    if (index == 216) h.store->set_monitor_mode(processor::MonitorMode::Off);
    // EXPECT, because a fatal gtest assertion returns without a value and this function returns a
    // Signal.
    EXPECT_TRUE(h.run<T>(input, from, std::min(kBlock, kMonitorFrames - from), output).has_value());
  }
  return output;
}

TEST(GoldenRenderMonitor, EveryMonitorModeRendersItsRecordedOutput) {
  const auto expected = recorded_hashes();
  struct Mode {
    const char* name;
    processor::MonitorMode mode;
    bool match;
  };
  const Mode modes[] = {{"monitor_bypass_match", processor::MonitorMode::Bypass, true},
                        {"monitor_bypass_plain", processor::MonitorMode::Bypass, false},
                        {"monitor_delta", processor::MonitorMode::Delta, true}};
  for (const Mode& m : modes) {
    for (const bool wide : {false, true}) {
      const std::string name = fmt::format("{}_{}", m.name, wide ? "f64" : "f32");
      SCOPED_TRACE(name);
      const Signal output = wide ? render_monitor<double>(m.mode, m.match) : render_monitor<float>(m.mode, m.match);
      const std::uint64_t hash = wide ? hash_output<double>(output) : hash_output<float>(output);
      // Checked in print mode too, so a nearly silent render fails even while its row is printed.
      EXPECT_GT(peak(output), 0.05);
      if (printing()) {
        print_row(name, hash);
        continue;
      }
      const auto it = expected.find(name);
      // Fatal, since the next line dereferences the iterator; a wrong hash lets the remaining
      // modes run.
      ASSERT_NE(it, expected.end()) << "no recorded hash";
      EXPECT_EQ(hash, it->second) << fmt::format("hash 0x{:016x}", hash);
    }
  }
}

}  // namespace
}  // namespace golden_render

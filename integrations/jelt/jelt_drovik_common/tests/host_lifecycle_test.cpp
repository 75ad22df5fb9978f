/*
 * Checks LUNA detection and the guard built on it. A recording lifecycle stands in for the host,
 * so each test can see which requests get through wrap_host_lifecycle_for_luna. The log is
 * captured to count the guard's message.
 */
#include "jelt_drovik_common/host_lifecycle.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log_capture.hpp"

namespace jelt_drovik_common::host_lifecycle {
namespace {

namespace hi = jelt_quor_gui::host_identity;

// Notes calls in order, with the latency value in the text, so 5 becomes "latency5".
struct RecordingLifecycle final : HostLifecycle {
  std::vector<std::string> calls;
  void request_restart() override { calls.push_back("restart"); }
  bool request_latency_change(std::uint32_t latency) override {
    calls.push_back("latency" + std::to_string(latency));
    return false;
  }
  void request_process() override { calls.push_back("process"); }
  void request_callback() override { calls.push_back("callback"); }
};

hi::HostIdentity identity(std::string_view os, std::string process, hi::HostKind kind, hi::PluginFormat format) {
  hi::HostIdentity id;
  id.os = os;
  id.host.process_name = std::move(process);
  id.host.kind = kind;
  id.format = format;
  return id;
}

// Rows set name and kind against each other: Windows goes by the name alone, macOS by the kind
// alone, and Linux never matches. "lunar.ex" has the same length as "luna.exe", so it gets past
// the length check and must fail on its letters.
TEST(HostLifecycleTest, RecognisesTheHostByNameOrKind) {
  const struct {
    hi::HostIdentity id;
    bool luna;
  } cases[] = {
      {identity("windows", "luna.exe", hi::HostKind::unknown, hi::PluginFormat::vst3), true},
      {identity("windows", "LUNA.EXE", hi::HostKind::unknown, hi::PluginFormat::vst3), true},
      {identity("windows", "luna.exe.bak", hi::HostKind::luna, hi::PluginFormat::vst3), false},
      {identity("windows", "lunar.ex", hi::HostKind::unknown, hi::PluginFormat::vst3), false},
      {identity("macos", "LUNA", hi::HostKind::luna, hi::PluginFormat::vst3), true},
      {identity("macos", "luna.exe", hi::HostKind::unknown, hi::PluginFormat::vst3), false},
      {identity("linux", "luna.exe", hi::HostKind::luna, hi::PluginFormat::vst3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_luna_host(c.id), c.luna) << c.id.host.process_name << " " << c.id.os;
}

TEST(HostLifecycleTest, VstInLunaDropsRestartsWithOneInfoLine) {
  // Must exist before the requests are made, or the guard's single message would be missed.
  foundation::log::LogCapture capture;
  auto inner = std::make_shared<RecordingLifecycle>();
  auto guarded =
      wrap_host_lifecycle_for_luna(identity("windows", "Luna.exe", hi::HostKind::luna, hi::PluginFormat::vst3), inner);
  // A different pointer shows that the lifecycle was wrapped.
  ASSERT_NE(guarded, inner);
  // Two suppressed requests of different kinds share one flag, so one log line is expected for
  // both.
  guarded->request_latency_change(128);
  guarded->request_restart();
  guarded->request_process();
  guarded->request_callback();
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"process", "callback"}));
  const auto records = capture.records();
  const auto lines = std::count_if(records.begin(), records.end(), [](const auto& r) {
    return r.target == kLogTarget && r.message.starts_with("Suppressed a LUNA VST3 restart request");
  });
  EXPECT_EQ(lines, 1);
}

TEST(HostLifecycleTest, ClapInLunaReachesTheHost) {
  auto inner = std::make_shared<RecordingLifecycle>();
  auto lifecycle = wrap_host_lifecycle_for_luna(
      identity("windows", "luna.exe", hi::HostKind::luna, hi::PluginFormat::unknown), inner);
  // The format is not VST3, so the same object comes back and restart and latency requests arrive
  // unfiltered.
  EXPECT_EQ(lifecycle, inner);
  lifecycle->request_latency_change(5);
  lifecycle->request_restart();
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"latency5", "restart"}));
}

}  // namespace
}  // namespace jelt_drovik_common::host_lifecycle

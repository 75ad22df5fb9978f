// Recording host proxies and an adapter around the test device.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log_capture.hpp"
#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "jelt_core_device/plugin_adapter.hpp"
#include "jelt_quor_gui/host_identity/host_identity.hpp"
#include "test_device.hpp"

namespace jelt_core_device::testing {

namespace iface = jelt_clap_adapter::plugin_interface;
namespace proxy = jelt_clap_adapter::host_proxy;

// Collects the names of host calls from several proxies in one list, in the order they arrive. The
// mutex lets proxies record from different threads while a test takes the list.
class HostCalls {
 public:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Hands over the list and leaves an empty one, so a second take() sees just the calls made
    // since the first.
    return std::exchange(calls_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Notes that a call happened but drops its arguments, so a test can check which requests were made
// and in what order, not which parameter they concerned.
struct RecordingParams final : proxy::HostParams {
  explicit RecordingParams(std::shared_ptr<HostCalls> c) : calls(std::move(c)) {}
  void request_flush() override { calls->record("request_flush"); }
  void rescan(std::uint32_t) override { calls->record("rescan"); }
  void clear(std::uint32_t, std::uint32_t) override { calls->record("clear"); }
  std::shared_ptr<HostCalls> calls;
};

struct RecordingState final : proxy::HostState {
  explicit RecordingState(std::shared_ptr<HostCalls> c) : calls(std::move(c)) {}
  void mark_dirty() override { calls->record("mark_dirty"); }
  std::shared_ptr<HostCalls> calls;
};

struct RecordingLifecycle final : proxy::HostLifecycle {
  explicit RecordingLifecycle(std::shared_ptr<HostCalls> c) : calls(std::move(c)) {}
  void request_restart() override { calls->record("request_restart"); }
  // The latency is part of the recorded text, as in `request_latency_change(64)`. The answer is
  // false for every value.
  bool request_latency_change(std::uint32_t latency) override {
    calls->record("request_latency_change(" + std::to_string(latency) + ")");
    return false;
  }
  void request_process() override { calls->record("request_process"); }
  void request_callback() override { calls->record("request_callback"); }
  std::shared_ptr<HostCalls> calls;
};

// All three proxies get the same HostCalls, which keeps the order of calls across params, state
// and lifecycle visible in one list.
inline iface::PluginCreateContext recording_context(const std::shared_ptr<HostCalls>& calls) {
  iface::PluginCreateContext context;
  context.host = std::make_shared<jelt_quor_gui::host_identity::HostIdentity>();
  context.params = std::make_shared<RecordingParams>(calls);
  context.state = std::make_shared<RecordingState>(calls);
  context.lifecycle = std::make_shared<RecordingLifecycle>(calls);
  return context;
}

// Gives each test a fresh adapter over a TestCoreDevice. Tests steer the device through model,
// inspect it through device, and reach it as a host would through adapter.
class AdapterFixture : public ::testing::Test {
 protected:
  void SetUp() override { build(); }

  // May be called again after model is replaced: it makes a new device, sink and adapter, and
  // repoints device. A new sink is needed each time because a sink accepts the scales of one
  // adapter only. It returns void since ASSERT_TRUE can leave the function early, in which case
  // adapter is not updated.
  void build() {
    auto owned = std::make_unique<TestCoreDevice>(model);
    // Taken before ownership moves into the adapter, since owned is null afterwards.
    device = owned.get();
    sink = notification_sink::CoreDeviceNotificationSink::create(recording_context(calls));
    plugin_adapter::CoreDeviceParts parts;
    parts.sink = sink;
    auto created = plugin_adapter::CoreDevicePluginAdapter::create(std::move(owned), std::move(parts));
    ASSERT_TRUE(created) << created.error().display();
    adapter = std::move(*created);
  }

  // Runs the host's sequence of creating an inactive processor and trading it for an active one at
  // 48 kHz. A failure is noted with EXPECT_TRUE, as ASSERT_TRUE cannot be used in a function that
  // returns a value, and the result is then null; callers should check it before use.
  std::unique_ptr<iface::ActiveProcessor> activate(std::uint32_t max_frames = 256) {
    iface::ActivateConfig config;
    config.sample_rate = 48000.0;
    config.min_frames = 1;
    config.max_frames = max_frames;
    auto inactive = adapter->create_inactive_processor();
    auto result = adapter->activate(std::move(config), std::move(*inactive));
    EXPECT_TRUE(result);
    return result ? std::move(result->processor) : nullptr;
  }

  std::shared_ptr<HostCalls> calls = std::make_shared<HostCalls>();
  std::shared_ptr<TestDeviceModel> model = std::make_shared<TestDeviceModel>();
  // Does not own the device; build() passed that ownership on with the adapter.
  TestCoreDevice* device = nullptr;
  std::shared_ptr<notification_sink::CoreDeviceNotificationSink> sink;
  std::unique_ptr<plugin_adapter::CoreDevicePluginAdapter> adapter;
};

// One host block over fake buffers and event lists.
struct HostBlock {
  HostBlock(std::uint32_t frames, std::vector<std::uint32_t> in, std::vector<std::uint32_t> out, bool f64)
      : block(frames, std::move(in), std::move(out), f64) {}

  // Builds a fresh context over this object's buffers and events. The context holds a pointer to
  // sysex, so the HostBlock has to outlive it and must not move meanwhile.
  iface::ProcessContext context() {
    iface::ProcessContext ctx;
    auto audio = iface::validate_audio_buffers(block.inputs.buffers(), block.inputs.count(), block.outputs.buffers(),
                                               block.outputs.count(), block.process.frames_count);
    EXPECT_TRUE(audio);
    ctx.audio = *audio;
    ctx.transport = transport;
    ctx.input_events = input.list();
    ctx.output_events = output.list();
    ctx.frames_count = block.process.frames_count;
    ctx.sysex_store = &sysex;
    return ctx;
  }

  jelt_clap_adapter::testing::FakeBlock block;
  jelt_clap_adapter::testing::FakeInputEvents input;
  jelt_clap_adapter::testing::FakeOutputEvents output{64, 4096};
  iface::SysexStore sysex{4096};
  // Empty unless a test sets it, so by default the context carries no transport.
  std::optional<iface::TransportInfo> transport;
};

}  // namespace jelt_core_device::testing

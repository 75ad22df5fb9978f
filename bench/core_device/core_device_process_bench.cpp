// Per-block cost of the core device processor around a device that doubles
// its input: input copy, event conversion and queueing, slicing at transport
// events, output copy and the host-bound queue drain.
#include <benchmark/benchmark.h>

#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "jelt_core_device/plugin_adapter.hpp"
#include "test_device.hpp"

namespace {

namespace fake = jelt_clap_adapter::testing;
namespace cd = jelt_core_device;

// The benchmark argument carries the integer value, so reordering the enumerators changes what a
// reported 0, 1 or 2 means.
enum class Events { None, Params4096, Transport8 };

void BM_CoreDeviceProcess(benchmark::State& state) {
  const auto events = static_cast<Events>(state.range(0));
  const bool f64 = state.range(1) != 0;
  constexpr std::uint32_t kFrames = 256;

  auto model = std::make_shared<cd::testing::TestDeviceModel>();
  cd::plugin_adapter::CoreDeviceParts parts;
  // The sink has to be set before parts is moved into the adapter.
  parts.sink = cd::notification_sink::CoreDeviceNotificationSink::create({});
  auto adapter = std::move(*cd::plugin_adapter::CoreDevicePluginAdapter::create(
      std::make_unique<cd::testing::TestCoreDevice>(model), std::move(parts)));
  jelt_clap_adapter::plugin_interface::ActivateConfig config;
  config.sample_rate = 48000.0;
  config.max_frames = kFrames;
  // activate consumes an inactive processor, and its result holds the active one, which is kept
  // here until deactivate takes it back.
  auto processor =
      std::move(adapter->activate(std::move(config), std::move(*adapter->create_inactive_processor()))->processor);

  fake::FakeBlock block(kFrames, {2}, {2}, f64);
  block.inputs.fill(0.25);
  fake::FakeInputEvents input;
  fake::FakeOutputEvents output;
  // No case adds a sysex event, but the context holds a pointer to this store, so it must outlive
  // the loop.
  jelt_clap_adapter::plugin_interface::SysexStore sysex(4096);
  if (events == Events::Params4096) {
    // Each frame gets 16 events: number 300, for example, lands on frame 44 with parameter id 0.
    for (std::uint32_t i = 0; i < 4096; ++i) input.add(fake::param_value_event(i % kFrames, i % 10, 0.5));
  } else if (events == Events::Transport8) {
    // Offsets 0, 32 and so on up to 224 divide the block into eight stretches of 32 frames.
    for (std::uint32_t i = 0; i < 8; ++i)
      input.add(fake::transport_event(i * (kFrames / 8), 120.0, i * 0.125, i * 0.0625));
  }
  jelt_clap_adapter::plugin_interface::ProcessContext context;
  // Buffers are validated once, outside the loop, so this cost stays out of the measured time.
  context.audio = *jelt_clap_adapter::plugin_interface::validate_audio_buffers(
      block.inputs.buffers(), block.inputs.count(), block.outputs.buffers(), block.outputs.count(), kFrames);
  context.input_events = input.list();
  context.output_events = output.list();
  context.frames_count = kFrames;
  context.sysex_store = &sysex;
  for (auto _ : state) {
    benchmark::DoNotOptimize(processor->process(context));
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  adapter->deactivate(std::move(processor));
}

}  // namespace

// The full product gives six cases; the first list feeds range(0) and the second range(1).
BENCHMARK(BM_CoreDeviceProcess)
    ->ArgNames({"events", "f64"})
    ->ArgsProduct({{static_cast<int>(Events::None), static_cast<int>(Events::Params4096),
                    static_cast<int>(Events::Transport8)},
                   {0, 1}});

BENCHMARK_MAIN();

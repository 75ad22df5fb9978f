// Per-block cost of the plug-in's process callback around a processor that
// only reads its events: buffer validation, guards, event conversion.
#include <benchmark/benchmark.h>

#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"
#include "jelt_clap_adapter/testing/test_product.hpp"

namespace kit = jelt_clap_adapter::testing;

namespace {

// Benchmark arguments are integers, so reports show these as 0, 1 and 2.
enum class Events { None, Params4096, Transport8 };

void BM_Process(benchmark::State& state) {
  const auto events = static_cast<Events>(state.range(0));
  const bool f64 = state.range(1) != 0;
  constexpr std::uint32_t kFrames = 256;

  kit::TestLibrary library;
  kit::FakeHost host;
  library.script()->touch_audio = false;
  const clap_plugin_t* plugin = library.create(host.host());
  plugin->init(plugin);
  // CLAP wants init before this call. The arguments 32 and kFrames bound the block length, so the
  // 256-frame block below is the longest one allowed.
  plugin->activate(plugin, 48000, 32, kFrames);

  kit::FakeInputEvents in;
  if (events == Events::Params4096) {
    // 4096 events over 256 offsets put 16 on every frame, cycling through parameter ids 0 to 9.
    for (std::uint32_t i = 0; i < 4096; ++i) in.add(kit::param_value_event(i % kFrames, i % 10, 0.5));
  } else if (events == Events::Transport8) {
    // One event every 32 frames, from offset 0 to 224.
    for (std::uint32_t i = 0; i < 8; ++i) in.add(kit::transport_event(i * (kFrames / 8), 120.0, i * 0.125, i * 0.0625));
  }
  kit::FakeOutputEvents out;
  kit::FakeBlock block(kFrames, {2}, {2}, f64);
  block.transport = kit::transport_event(0, 120.0, 0.0, 0.0);
  // Bound once, before timing: every iteration passes the same process structure.
  const clap_process_t* process = block.bind(in.list(), out.list());

  for (auto _ : state) {
    benchmark::DoNotOptimize(plugin->process(plugin, process));
  }
  state.SetItemsProcessed(state.iterations());
  // Inverting the rate gives time per frame; 1000 iterations count as 256000 frames.
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  plugin->destroy(plugin);
}

}  // namespace

// Parameter events run only with f32 buffers, so five of the six combinations are measured.
BENCHMARK(BM_Process)
    ->ArgNames({"events", "f64"})
    ->Args({static_cast<int>(Events::None), 0})
    ->Args({static_cast<int>(Events::None), 1})
    ->Args({static_cast<int>(Events::Params4096), 0})
    ->Args({static_cast<int>(Events::Transport8), 0})
    ->Args({static_cast<int>(Events::Transport8), 1});

BENCHMARK_MAIN();

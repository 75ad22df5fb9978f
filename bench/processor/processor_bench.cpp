// The whole processor entry at 48 kHz as the framework calls it, with a
// clipping input and the inflator on: every factor in linear and minimum
// phase, blocks of 64, 512 and 4096, both precisions; then ADAA off, each
// strict-ceiling mode, mono, the store's defaults (inflator off), a parameter
// event every 16 samples and a tail decaying into subnormals. Each iteration
// also copies the block's input into the ports, as the framework does.
// Counters: per_sample is the time per frame (all channels of one sample),
// rtf the real-time factor (audio seconds per second of CPU time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "drovik_audio_buffer/audio_port_buffer_resource.hpp"
#include "vantrel_dsp/processor/vantrel_processor.hpp"

namespace {

using namespace vantrel_pro_core_device;

constexpr double kRate = 48000.0;

enum class Input { Loud, Tail };

struct Config {
  std::uint32_t mode = 2;  // quality, 16x
  std::uint32_t custom = 8;
  bool minimum_phase = false;
  bool adaa = true;
  std::uint32_t strict = 2;
  std::uint32_t channels = 2;
  std::uint64_t block = 512;
  bool events = false;
  bool inflate = true;
  Input input = Input::Loud;
};

template <class T>
void run(benchmark::State& state, Config config) {
  auto store = params::ParameterStore::create();
  store->set_oversampling_mode(params::OversamplingMode{config.mode});
  store->set_custom_factor(config.custom);
  store->set_phase_mode(config.minimum_phase ? params::PhaseMode::Minimum : params::PhaseMode::Linear);
  store->set_adaa_enabled(config.adaa);
  store->set_strict_ceiling_mode(static_cast<params::StrictCeilingMode>(config.strict));
  if (config.inflate) {
    store->set_value(params::param_id::kInflateEnable, 1.0);
    store->set_value(params::param_id::kInflate, 0.4);
  }
  auto telemetry = std::make_shared<telemetry::AtomicTelemetry>(1);
  processor::VantrelProcessor processor(store, telemetry, config.block, kRate);

  // Several blocks of input, cycled; the ports hold one block.
  const std::uint64_t span = config.block * 8;
  std::vector<T> signal(span);
  for (std::uint64_t i = 0; i < span; ++i) {
    const double phase = 2.0 * M_PI * 997.0 * static_cast<double>(i) / kRate;
    signal[i] = config.input == Input::Loud
                    ? static_cast<T>(1.3 * std::sin(phase))
                    : static_cast<T>(1e-30 * std::exp(-static_cast<double>(i) * 60.0 / static_cast<double>(span)) *
                                     std::sin(phase));
  }
  const std::vector<std::uint32_t> counts{config.channels};
  drovik_audio_buffer::PortBufferSet<T> ports(counts, counts, config.block);
  drovik_event::EventQueue<drovik_event::DeviceEvent> events;

  jelt_core_device::DeviceProcessContext context;
  context.ports = jelt_core_device::PortWindows<T>{ports.input_windows(), ports.output_windows()};
  context.block_size = config.block;
  context.length = config.block;
  context.input_events = &events;

  std::uint64_t offset = 0;
  std::uint64_t toggle = 0;
  for (auto _ : state) {
    ports.write_input(0, config.block, [&](std::size_t) { return signal.data() + offset; });
    offset = (offset + config.block) % span;
    events.clear();
    if (config.events) {
      for (std::uint64_t t = 0; t < config.block; t += 16) {
        const double v = (++toggle & 1) != 0 ? 0.8 : 0.7;
        (void)events.push(drovik_event::DeviceEvent{drovik_event::DeviceParamEvent{
            drovik_event::ParamEventKind::Value, params::param_id::kInputGain, v, static_cast<std::uint32_t>(t)}});
      }
    }
    auto result = processor.process(context);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(config.block);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * config.block));
  state.counters["per_sample"] =
      benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["rtf"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void add(const std::string& name, const Config& config) {
  benchmark::RegisterBenchmark(("process/f32/" + name).c_str(), [config](benchmark::State& s) { run<float>(s, config); });
  benchmark::RegisterBenchmark(("process/f64/" + name).c_str(), [config](benchmark::State& s) { run<double>(s, config); });
}

struct Mode {
  std::uint32_t mode;
  std::uint32_t custom;
  const char* name;
};
constexpr Mode kModes[] = {{0, 8, "x1"}, {3, 2, "x2"}, {1, 8, "x4"}, {3, 8, "x8"},
                           {2, 8, "x16"}, {4, 8, "x32"}, {5, 8, "x64"}};

}  // namespace

int main(int argc, char** argv) {
  for (const Mode& m : kModes) {
    for (const bool minimum_phase : {false, true}) {
      for (const std::uint64_t block : {64u, 512u, 4096u}) {
        Config c;
        c.mode = m.mode;
        c.custom = m.custom;
        c.minimum_phase = minimum_phase;
        c.block = block;
        add(std::string(minimum_phase ? "minimum" : "linear") + "/" + m.name + "/stereo/b" + std::to_string(block), c);
      }
    }
  }
  for (const Mode& m : {kModes[2], kModes[4], kModes[6]}) {
    Config c;
    c.mode = m.mode;
    c.adaa = false;
    add(std::string("linear/") + m.name + "/stereo/b512/static", c);
  }
  for (const auto [strict, name] : {std::pair{0u, "strict_off"}, {1u, "hard_clip"}}) {
    Config c;
    c.strict = strict;
    add(std::string("linear/x16/stereo/b512/") + name, c);
  }
  {
    Config c;  // the store's defaults: inflator off
    c.inflate = false;
    add("linear/x16/stereo/b512/defaults", c);
  }
  {
    Config c;
    c.channels = 1;
    add("linear/x16/mono/b512", c);
  }
  {
    Config c;
    c.events = true;
    add("linear/x16/stereo/b512/event_every_16", c);
  }
  for (const bool minimum_phase : {false, true}) {
    Config c;
    c.minimum_phase = minimum_phase;
    c.input = Input::Tail;
    add(std::string(minimum_phase ? "minimum" : "linear") + "/x16/stereo/b512/subnormal_tail", c);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

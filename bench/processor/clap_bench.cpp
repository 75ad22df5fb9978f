// The default configuration through clap_entry of the shipped plug-in, as a
// host runs it: stereo f32 blocks of 512 at 48 kHz with the loud sine, and
// with noise (sigma 0.5); the loud sine at 64x minimum and linear phase, 16x
// minimum phase and without oversampling (state loaded before activation); then
// blocks of 2048 and 4096 with a value of two parameters at every sample
// (4096 and 8192 events: one queue's worth, and two); and the activation of
// an instance at the defaults, with the memory an activated instance holds.
// With VANTREL_BASELINE_PLUGIN naming another build's vantrel-pro.clap, the
// same cases run against it too; run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving to alternate them.
#include <malloc.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "plugin_builds.hpp"
#include "product_harness.hpp"

namespace processor_bench {
namespace {

using clap_host_tool::HostedPlugin;
using clap_host_tool::PluginLibrary;

constexpr std::uint32_t kHostBlock = 512;

// A dense automation lane: a value of Ceiling (5), and of Curve (9) with
// two, at every sample of the block, swept slowly.
std::vector<clap_event_param_value_t> dense_lane(std::uint32_t frames, std::uint32_t per_sample) {
  std::vector<clap_event_param_value_t> events;
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::uint32_t p = 0; p < per_sample; ++p) {
      clap_event_param_value_t e{};
      e.header = {sizeof e, i, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      e.param_id = p == 0 ? 5 : 9;
      e.note_id = e.port_index = e.channel = e.key = -1;
      e.value = 0.6 + 0.2 * std::sin(0.003 * static_cast<double>(i) + p);
      events.push_back(e);
    }
  }
  return events;
}

enum class Signal { LoudSine, Noise };

// Gaussian noise at sigma 0.5 from a fixed seed.
std::vector<float> noise_signal(std::size_t frames) {
  std::mt19937 generator(83);
  std::normal_distribution<float> normal(0.0f, 0.5f);
  std::vector<float> s(frames);
  for (float& x : s) x = normal(generator);
  return s;
}

// An instance's oversampling and phase, as its saved state carries them.
struct HostRoute {
  const char* mode = nullptr;  // null: the new instance's (quality, 16x, linear phase)
  bool minimum_phase = false;
};

bool load_host_route(HostedPlugin& plugin, const HostRoute& route) {
  if (route.mode == nullptr && !route.minimum_phase) return true;
  product_harness::Blob blob{{}, {{"vantrel.state-meta", R"({"device_schema_version":4})"}}};
  if (route.mode != nullptr) {
    blob.keys["vantrel.oversampling"] = std::string(R"({"mode":")") + route.mode +
                                        R"(","custom_factor":8,"filter_order":8,"adaa_enabled":true,)"
                                        R"("strict_ceiling":"limiter"})";
  }
  if (route.minimum_phase) blob.keys["vantrel.phase-mode"] = R"({"value":"minimum_phase"})";
  return plugin.load_state(product_harness::encode(blob));
}

// `block` frames per call; with `per_sample`, that many values at every sample.
void through_clap(benchmark::State& state, const PluginLibrary* library, std::uint32_t block = kHostBlock,
                  std::uint32_t per_sample = 0, Signal input = Signal::LoudSine, HostRoute route = {}) {
  auto created = HostedPlugin::create(*library);
  if (!created || !load_host_route(**created, route) || !(*created)->activate(kRate, block)) {
    state.SkipWithError("the plug-in did not activate");
    return;
  }
  HostedPlugin& plugin = **created;
  const std::vector<float> signal = input == Signal::Noise ? noise_signal(block * 8) : loud_signal<float>(block * 8);
  const std::vector<clap_event_param_value_t> events = dense_lane(block, per_sample);
  std::array<std::vector<float>, 2> out{std::vector<float>(block), std::vector<float>(block)};
  float* outs[2] = {out[0].data(), out[1].data()};
  std::size_t offset = 0;
  for (auto _ : state) {
    const float* ins[2] = {signal.data() + offset, signal.data() + offset};
    if (plugin.process(ins, outs, block, events) == CLAP_PROCESS_ERROR) {
      state.SkipWithError("the plug-in failed a block");
      break;
    }
    benchmark::ClobberMemory();
    offset = (offset + block) % signal.size();
  }
  set_counters(state, block);
}

// Bytes the process holds from malloc: chunks in use in every arena and blocks mapped on their own.
double allocated_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// Timed: activation alone (processor and engines built, processing started).
// Untimed: the instance's creation, one block, and its destruction; the
// counter instance_MiB is what the created, activated instance holds after
// that block, as malloc counts it.
void activation(benchmark::State& state, const PluginLibrary* library) {
  const std::vector<float> signal = loud_signal<float>(kHostBlock);
  std::array<std::vector<float>, 2> out{std::vector<float>(kHostBlock), std::vector<float>(kHostBlock)};
  const float* ins[2] = {signal.data(), signal.data()};
  float* outs[2] = {out[0].data(), out[1].data()};
  double held = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = allocated_bytes();
    auto created = HostedPlugin::create(*library);
    if (!created) {
      state.SkipWithError("the plug-in was not created");
      return;
    }
    state.ResumeTiming();
    const bool active = (*created)->activate(kRate, kHostBlock);
    state.PauseTiming();
    if (!active) {
      state.SkipWithError("the plug-in did not activate");
      return;
    }
    benchmark::DoNotOptimize((*created)->process(ins, outs, kHostBlock));
    held = allocated_bytes() - before;
    created->reset();
    state.ResumeTiming();
  }
  state.counters["instance_MiB"] = held / (1024.0 * 1024.0);
}

// The default case, then dense lanes below and above what one queue holds
// (4096 events), and the activation: each of the library's cases, named with `suffix`.
void register_cases(const PluginLibrary* library, const std::string& suffix) {
  with_minimum(benchmark::RegisterBenchmark(("clap/f32/default/stereo/b512" + suffix).c_str(),
                                            [library](benchmark::State& s) { through_clap(s, library); }));
  with_minimum(benchmark::RegisterBenchmark(
      ("clap/f32/default/stereo/b512/noise" + suffix).c_str(),
      [library](benchmark::State& s) { through_clap(s, library, kHostBlock, 0, Signal::Noise); }));
  const std::pair<const char*, HostRoute> routes[] = {{"minimum/x64", {"maximum", true}},
                                                      {"linear/x64", {"maximum", false}},
                                                      {"minimum/x16", {"quality", true}},
                                                      {"linear/x1", {"off", false}}};
  for (const auto& [name, route] : routes) {
    with_minimum(benchmark::RegisterBenchmark(
        (std::string("clap/f32/") + name + "/stereo/b512" + suffix).c_str(),
        [library, route](benchmark::State& s) { through_clap(s, library, kHostBlock, 0, Signal::LoudSine, route); }));
  }
  for (const std::uint32_t block : {2048u, 4096u}) {
    const std::string name = "clap/f32/lane2/stereo/b" + std::to_string(block) + suffix;
    with_minimum(benchmark::RegisterBenchmark(
        name.c_str(), [library, block](benchmark::State& s) { through_clap(s, library, block, 2); }));
  }
  with_minimum(benchmark::RegisterBenchmark(("clap/activate/default/b512" + suffix).c_str(), [library](
                                                                                                 benchmark::State& s) {
    activation(s, library);
  }))->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_clap_benchmarks() {
  (void)bench_support::register_plugin_builds(VANTREL_PLUGIN_PATH, "vantrel-bench-XXXXXX", register_cases);
}

}  // namespace processor_bench

// The default configuration through clap_entry of the shipped plug-in, as a
// host runs it: stereo f32 blocks of 512 at 48 kHz with the loud sine, and
// the activation of an instance at the defaults, with the memory an activated
// instance holds. With VANTREL_BASELINE_PLUGIN naming another build's
// vantrel-pro.clap, the same cases run against it too; run with
// --benchmark_repetitions and --benchmark_enable_random_interleaving to
// alternate them.
#include <malloc.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "bench_common.hpp"
#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"

namespace processor_bench {
namespace {

using clap_host_tool::HostedPlugin;
using clap_host_tool::PluginLibrary;

constexpr std::uint32_t kHostBlock = 512;

// The plug-in's settings, presets and log go to a scratch folder, not the user's.
class ScratchEnvironment {
 public:
  ScratchEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    setenv("HOME", path_.c_str(), 1);
    setenv("APPDATA", (path_ / "Roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (path_ / "Local").c_str(), 1);
    setenv("JELT_LOG_DIR", (path_ / "Logs").c_str(), 1);
    setenv("JELT_LOG", "warn", 0);
  }
  ~ScratchEnvironment() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

void through_clap(benchmark::State& state, const PluginLibrary* library) {
  auto created = HostedPlugin::create(*library);
  if (!created || !(*created)->activate(kRate, kHostBlock)) {
    state.SkipWithError("the plug-in did not activate");
    return;
  }
  HostedPlugin& plugin = **created;
  const std::vector<float> signal = loud_signal<float>(kHostBlock * 8);
  std::array<std::vector<float>, 2> out{std::vector<float>(kHostBlock), std::vector<float>(kHostBlock)};
  float* outs[2] = {out[0].data(), out[1].data()};
  std::size_t offset = 0;
  for (auto _ : state) {
    const float* ins[2] = {signal.data() + offset, signal.data() + offset};
    benchmark::DoNotOptimize(plugin.process(ins, outs, kHostBlock));
    benchmark::ClobberMemory();
    offset = (offset + kHostBlock) % signal.size();
  }
  set_counters(state, kHostBlock);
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

}  // namespace

void register_clap_benchmarks() {
  static ScratchEnvironment scratch;
  static std::unique_ptr<PluginLibrary> shipped, baseline;
  if (auto loaded = PluginLibrary::load(VANTREL_PLUGIN_PATH)) {
    shipped = std::make_unique<PluginLibrary>(std::move(*loaded));
    with_minimum(benchmark::RegisterBenchmark("clap/f32/default/stereo/b512",
                                              [](benchmark::State& s) { through_clap(s, shipped.get()); }));
    with_minimum(benchmark::RegisterBenchmark("clap/activate/default/b512", [](benchmark::State& s) {
      activation(s, shipped.get());
    }))->Unit(benchmark::kMillisecond);
  } else {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
  }
  if (const char* path = std::getenv("VANTREL_BASELINE_PLUGIN"); path != nullptr && *path != '\0') {
    if (auto loaded = PluginLibrary::load(path)) {
      baseline = std::make_unique<PluginLibrary>(std::move(*loaded));
      with_minimum(benchmark::RegisterBenchmark("clap/f32/default/stereo/b512/baseline",
                                                [](benchmark::State& s) { through_clap(s, baseline.get()); }));
      with_minimum(benchmark::RegisterBenchmark("clap/activate/default/b512/baseline", [](benchmark::State& s) {
        activation(s, baseline.get());
      }))->Unit(benchmark::kMillisecond);
    } else {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
    }
  }
}

}  // namespace processor_bench

// What a host pays to scan the plug-in file: dlopen, clap_entry.init and
// reading the factory, each time in a fresh process (the probe), as a host
// meets the file on its first scan. The iteration time is their sum; the
// counters split it (milliseconds per scan).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

void BM_ScanInAFreshProcess(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "vantrel-scan-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  // The plug-in's log goes to a scratch folder, not the user's.
  const std::string command = "env JELT_LOG_DIR='" + folder + "' '" SCAN_PROBE_PATH "' '" VANTREL_PLUGIN_PATH "'";
  double dlopen_ms = 0, init_ms = 0, factory_ms = 0;
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    long long dlopen_ns = 0, init_ns = 0, factory_ns = 0;
    if (pipe == nullptr || std::fscanf(pipe.get(), "%lld %lld %lld", &dlopen_ns, &init_ns, &factory_ns) != 3) {
      state.SkipWithError("the probe failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(dlopen_ns + init_ns + factory_ns) * 1e-9);
    dlopen_ms += static_cast<double>(dlopen_ns) * 1e-6;
    init_ms += static_cast<double>(init_ns) * 1e-6;
    factory_ms += static_cast<double>(factory_ns) * 1e-6;
  }
  state.counters["dlopen_ms"] = benchmark::Counter(dlopen_ms, benchmark::Counter::kAvgIterations);
  state.counters["init_ms"] = benchmark::Counter(init_ms, benchmark::Counter::kAvgIterations);
  state.counters["factory_ms"] = benchmark::Counter(factory_ms, benchmark::Counter::kAvgIterations);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_ScanInAFreshProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

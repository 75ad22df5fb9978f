// Cost of real-time pushes from several producers, of the disabled check, of
// making the real-time ring (on the thread that creates the first plug-in
// instance), and throughput of the writer thread from the facade to the log file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "internal.hpp"
#include "jelt_log/file_logger.hpp"
#include "jelt_log/rt_log.hpp"

namespace {

using foundation::log::Level;
constexpr std::string_view kTarget = "jelt_clap_adapter::abi::plugin_callbacks";

jelt_log::FileLoggerHandle g_logger;
jelt_log::FileLoggerHandle g_user;

void BM_RtRingMade(benchmark::State& state) {
  for (auto _ : state) {
    auto ring = std::make_unique<jelt_log::detail::RtLogRing>();
    benchmark::DoNotOptimize(ring.get());
  }
}
BENCHMARK(BM_RtRingMade)->Unit(benchmark::kMicrosecond);

void BM_RtLogPush(benchmark::State& state) {
  for (auto _ : state) {
    if (jelt_log::rt_log_enabled(Level::Warn, kTarget))
      jelt_log::rt_log_push(Level::Warn, kTarget, "plugin.process: processor is busy");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtLogPush)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

void BM_RtLogPushFormatted(benchmark::State& state) {
  std::uint32_t depth = 0;
  for (auto _ : state) {
    JRT_LOG(Level::Warn, kTarget, "processor.busy clear pd={} fd={}", depth, depth + 1);
    ++depth;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtLogPushFormatted);

void release_user(const benchmark::State&) { jelt_log::FileLogger::release(g_user); }
void acquire_user(const benchmark::State&) { g_user = jelt_log::FileLogger::acquire(g_logger); }

void BM_RtLogEnabledWhileDisabled(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(jelt_log::rt_log_enabled(Level::Error, kTarget));
}
BENCHMARK(BM_RtLogEnabledWhileDisabled)->Setup(release_user)->Teardown(acquire_user);

void BM_WriterThroughput(benchmark::State& state) {
  constexpr int kBatch = 1024;  // well below the channel's capacity: nothing is dropped
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) JLOG_INFO("vantrel_pro_core_device::settings", "code=settings.saved n={}", ++n);
    if (!jelt_log::flush_file_logger()) state.SkipWithError("flush failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WriterThroughput)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Log lines also go to standard error; keep them off the report.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDERR_FILENO);
  std::string folder = (std::filesystem::temp_directory_path() / "jelt_log_bench_XXXXXX").string();
  ::mkdtemp(folder.data());
  {
    foundation::Seams environment;
    environment.env_var = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "JELT_LOG_DIR") return folder;
      return std::nullopt;
    };
    foundation::ScopedSeams seams(std::move(environment));
    g_logger = jelt_log::FileLogger::shared({{}, "Vantrel Pro"});
    g_user = jelt_log::FileLogger::acquire(g_logger);
    JLOG_INFO("bench", "start");  // builds the formatter
    benchmark::RunSpecifiedBenchmarks();
    jelt_log::FileLogger::release(g_user);
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}

// `clap_host render` as a person runs it: the built host renders 1 and 10
// minutes of 48 kHz stereo (a sine over noise, 32-bit float WAV) from a file
// into a file. Counters: the host's peak resident memory and the real-time
// factor (audio seconds per second of wall time, the plug-in's loading
// included). A 0.1 s file's render is mostly the host's and the plug-in's
// start: it is timed as a whole process, beside sox copying the same file
// (a command-line tool's start and a file in and out) as the baseline.
// CLAP_HOST in the environment names another host binary to measure. For a
// before-and-after of the short file, CLAP_HOST_BEFORE and CLAP_PLUGIN_BEFORE
// name an older build's host and plug-in, timed beside this build's (run with
// --benchmark_enable_random_interleaving and repetitions on a shared machine).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "clap_host/audio_file.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000.0;

// A stereo input of `frames`, written once per length.
fs::path input_file(const fs::path& dir, std::uint64_t frames) {
  const fs::path path = dir / fmt::format("input-{}.wav", frames);
  if (fs::exists(path)) return path;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto writer = clap_host_tool::FloatWavWriter::start(fd, 2, kRate, frames);
  std::vector<float> block(2 * 4096);
  std::uint32_t noise = 1;
  for (std::uint64_t done = 0; writer && done < frames;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(4096, frames - done));
    for (std::size_t i = 0; i < count * 2; ++i) {
      noise = noise * 1664525u + 1013904223u;
      block[i] = static_cast<float>(0.8 * std::sin(0.0131 * static_cast<double>(done + i / 2)) +
                                    0.2 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0));
    }
    if (!writer->write(block.data(), count)) break;
    done += count;
  }
  if (writer) (void)writer->finish();
  ::close(fd);
  return path;
}

// Runs `args` to its end, standard output to /dev/null; its wall time and
// peak resident memory, or none when it did not start or failed.
struct Finished {
  double seconds = 0.0;
  long peak_kib = 0;
};
std::optional<Finished> run_process(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Finished{elapsed, usage.ru_maxrss};
}

std::string host_path() {
  const char* chosen = std::getenv("CLAP_HOST");
  return chosen != nullptr && *chosen != '\0' ? chosen : CLAP_HOST_PATH;
}

fs::path bench_folder() {
  const fs::path dir = fs::temp_directory_path() / "vantrel-render-bench";
  fs::create_directories(dir);
  return dir;
}

void BM_Render(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const fs::path dir = bench_folder();
  const fs::path input = input_file(dir, static_cast<std::uint64_t>(kRate * 60.0 * minutes));
  const fs::path output = dir / "output.wav";
  long peak_kib = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto run = run_process(
        {host_path(), "render", VANTREL_PLUGIN_PATH, "--input", input.string(), "--output", output.string()});
    if (!run) {
      state.SkipWithError("clap_host failed");
      break;
    }
    state.SetIterationTime(run->seconds);
    peak_kib = std::max(peak_kib, run->peak_kib);
    seconds += run->seconds;
  }
  fs::remove(output);
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["realtime_factor"] =
      seconds > 0.0 ? 60.0 * minutes * static_cast<double>(state.iterations()) / seconds : 0.0;
}
BENCHMARK(BM_Render)->Arg(1)->Arg(10)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

// A 0.1 s file: clap_host's render, an older build's, and the baseline, sox
// copying it.
enum class ShortFileRun { kThisBuild, kBefore, kSox };

void short_file(benchmark::State& state, ShortFileRun which) {
  const fs::path dir = bench_folder();
  const fs::path input = input_file(dir, static_cast<std::uint64_t>(kRate / 10.0));
  const fs::path output = dir / fmt::format("short-output-{}.wav", static_cast<int>(which));
  std::string host = host_path();
  std::string plugin = VANTREL_PLUGIN_PATH;
  if (which == ShortFileRun::kBefore) {
    const char* before_host = std::getenv("CLAP_HOST_BEFORE");
    const char* before_plugin = std::getenv("CLAP_PLUGIN_BEFORE");
    if (before_host == nullptr || before_plugin == nullptr) {
      state.SkipWithError("CLAP_HOST_BEFORE and CLAP_PLUGIN_BEFORE name no older build");
      return;
    }
    host = before_host;
    plugin = before_plugin;
  }
  const std::vector<std::string> args =
      which == ShortFileRun::kSox
          ? std::vector<std::string>{"sox", input.string(), output.string()}
          : std::vector<std::string>{host, "render", plugin, "--input", input.string(), "--output", output.string()};
  for (auto _ : state) {
    const auto run = run_process(args);
    if (!run) {
      state.SkipWithError(which == ShortFileRun::kSox ? "sox failed (is it installed?)" : "clap_host failed");
      break;
    }
    state.SetIterationTime(run->seconds);
  }
  fs::remove(output);
}
void BM_ShortFileRender(benchmark::State& state) { short_file(state, ShortFileRun::kThisBuild); }
void BM_ShortFileRenderBefore(benchmark::State& state) { short_file(state, ShortFileRun::kBefore); }
void BM_ShortFileSoxBaseline(benchmark::State& state) { short_file(state, ShortFileRun::kSox); }
BENCHMARK(BM_ShortFileRender)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ShortFileRenderBefore)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ShortFileSoxBaseline)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

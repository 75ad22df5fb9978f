// The plug-in through clap_entry as a DAW for live work runs it: stereo f32
// at 48 kHz, the defaults, Gaussian noise (sigma 0.5), small blocks, many
// instances, automation. Every case runs against the shipped plug-in and,
// with VANTREL_BASELINE_PLUGIN naming another build's vantrel-pro.clap,
// against that one too (suffix "/baseline"); run with
// --benchmark_repetitions and --benchmark_enable_random_interleaving to
// alternate them. Times are the calling thread's CPU time.
//
//   call/bN            one instance, blocks of N (16, 32, 64, 512): ns_per_call;
//                      where JUCE's modules were found at configuration
//                      (VANTREL_JUCE_MODULES), JUCE's bare 16x polyphase IIR
//                      oversampler in turn: juce_ns_per_call, chain_over_juce.
//                      Here and in events/ and moving/ the two sides are
//                      timed over slices of kSliceCalls calls, in turn:
//                      reading a thread's CPU clock is a system call that
//                      costs as much as a short block in a virtual machine,
//                      so a reading per call would add it to both. In call/
//                      each side's slice reads its input from blocks written
//                      just before the slice is timed, as a host's buffers
//                      are when the track's previous plug-in wrote them
//   phase/iN/b64       N instances called in turn, 20 s of audio: the median
//                      cost of a cycle at each 10 ms and each 100 ms phase
//                      (cycle number modulo 7.5 or 75), worst_phase_ratio the
//                      worst phase's median over the median phase's
//   events/b32/eN      an instance with N values a block at spread offsets
//                      over 7 parameters beside one without that holds the
//                      middle of each parameter's two values, interleaved:
//                      ns_per_event is the added cost per event
//   moving/P/b64       Curve, Clean Below or Ceiling moving (a new value at
//                      every block, so its glide never rests) beside the same
//                      held: moving_ratio
//   memory/iN          N instances activated for 4096 frames, one block each:
//                      the resident memory each adds (MiB_per_instance)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "plugin_builds.hpp"
#ifdef VANTREL_WITH_JUCE
#include "juce_oversampler.hpp"
#endif
#include "vantrel_parameters/parameter_set.hpp"

namespace {

using clap_host_tool::HostedPlugin;
using clap_host_tool::PluginLibrary;

constexpr double kRate = 48000.0;

double thread_seconds() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Gaussian noise at sigma 0.5 from a fixed seed, long enough to cycle through.
const std::vector<float>& noise() {
  static const std::vector<float> samples = [] {
    std::mt19937 generator(83);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    std::vector<float> s(1 << 16);
    for (float& x : s) x = normal(generator);
    return s;
  }();
  return samples;
}

// One activated instance with its own buffers, fed consecutive noise.
class Instance {
 public:
  Instance(const PluginLibrary& library, std::uint32_t max_frames, std::uint32_t block) : block_(block) {
    if (auto created = HostedPlugin::create(library); created && (*created)->activate(kRate, max_frames)) {
      plugin_ = std::move(*created);
    }
    for (auto& channel : out_) channel.assign(block, 0.0f);
  }
  bool ok() const noexcept { return plugin_ != nullptr; }

  bool process(std::span<const clap_event_param_value_t> events = {}) {
    const std::vector<float>& input = noise();
    if (offset_ + block_ > input.size()) offset_ = 0;
    const float* ins[2] = {input.data() + offset_, input.data() + (input.size() - offset_ - block_)};
    offset_ += block_;
    return process(ins, events);
  }
  // A block from the host's own input buffers.
  bool process(const float* const (&ins)[2], std::span<const clap_event_param_value_t> events = {}) {
    float* outs[2] = {out_[0].data(), out_[1].data()};
    return plugin_->process(ins, outs, block_, events) != CLAP_PROCESS_ERROR;
  }

 private:
  std::unique_ptr<HostedPlugin> plugin_;
  std::uint32_t block_;
  std::size_t offset_ = 0;
  std::array<std::vector<float>, 2> out_;
};

clap_event_param_value_t value_event(std::uint32_t time, clap_id id, double value) {
  clap_event_param_value_t e{};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  e.note_id = e.port_index = e.channel = e.key = -1;
  e.value = value;
  return e;
}

using namespace vantrel_pro_core_device::params::param_id;

// Calls timed together by one pair of clock readings.
constexpr std::uint32_t kSliceCalls = 16;

// Fills a slice's blocks, two channels each, with the noise from `offset` on;
// answers where the next slice starts.
std::size_t fill_slice(std::vector<std::vector<float>>& io, std::size_t offset, std::uint32_t block) {
  const std::vector<float>& input = noise();
  const std::size_t frames = io.size() / 2 * block;
  if (offset + frames + block > input.size()) offset = 0;
  for (std::size_t b = 0; b < io.size(); ++b) {
    // The right channel one block behind the left: the two differ.
    std::copy_n(input.data() + offset + b / 2 * block + b % 2 * block, block, io[b].data());
  }
  return offset + frames;
}

// With JUCE at hand, its bare oversampler runs the same noise in turn with
// the plug-in: juce_ns_per_call, and chain_over_juce the ratio of the two.
void call_cost(benchmark::State& state, const PluginLibrary* library, std::uint32_t block) {
  Instance instance(*library, block, block);
  if (!instance.ok()) return state.SkipWithError("the plug-in did not activate");
  // 4 s first: every meter window full and the gate measuring.
  for (std::uint32_t i = 0; i < 4 * 48000 / block; ++i) instance.process();
#ifdef VANTREL_WITH_JUCE
  daw_load_bench::JuceOversampler juce(block);
  // A slice's blocks, two channels each, filled before the slice is timed.
  std::vector<std::vector<float>> juce_io(2 * kSliceCalls, std::vector<float>(block));
  std::size_t juce_offset = 0;
  double juce_spent = 0.0;
#endif
  // The plug-in's slice, as JUCE's: the host's buffers written just before,
  // as the track's previous plug-in or the host's mixing leaves them.
  std::vector<std::vector<float>> io(2 * kSliceCalls, std::vector<float>(block));
  std::size_t offset = 0;
  double spent = 0.0;
  for (auto _ : state) {
    offset = fill_slice(io, offset, block);
    const double t0 = thread_seconds();
    for (std::uint32_t k = 0; k < kSliceCalls; ++k) {
      const float* ins[2] = {io[2 * k].data(), io[2 * k + 1].data()};
      if (!instance.process(ins)) return state.SkipWithError("the plug-in failed a block");
    }
    spent += thread_seconds() - t0;
#ifdef VANTREL_WITH_JUCE
    juce_offset = fill_slice(juce_io, juce_offset, block);
    const double t1 = thread_seconds();
    for (std::uint32_t k = 0; k < kSliceCalls; ++k) {
      float* channels[2] = {juce_io[2 * k].data(), juce_io[2 * k + 1].data()};
      juce.process(channels, block);
    }
    juce_spent += thread_seconds() - t1;
#endif
  }
  const double iterations = static_cast<double>(state.iterations()) * kSliceCalls;
  state.counters["ns_per_call"] = 1e9 * spent / iterations;
  state.counters["ns_per_frame"] = 1e9 * spent / iterations / block;
#ifdef VANTREL_WITH_JUCE
  state.counters["juce_ns_per_call"] = 1e9 * juce_spent / iterations;
  state.counters["chain_over_juce"] = spent / juce_spent;
#endif
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// 20 s of 64-frame cycles over `count` instances activated together.
void phases(benchmark::State& state, const PluginLibrary* library, std::size_t count) {
  constexpr std::uint32_t kBlock = 64;
  constexpr std::size_t kCycles = 15000;  // 20 s
  constexpr std::size_t kPeriod = 75;     // 100 ms of 64-frame cycles
  std::vector<std::unique_ptr<Instance>> instances;
  for (std::size_t i = 0; i < count; ++i) {
    instances.push_back(std::make_unique<Instance>(*library, kBlock, kBlock));
    if (!instances.back()->ok()) return state.SkipWithError("the plug-in did not activate");
  }
  std::vector<double> cycle(kCycles);
  for (auto _ : state) {
    for (std::size_t k = 0; k < kCycles; ++k) {
      const double t0 = thread_seconds();
      for (auto& instance : instances) {
        if (!instance->process()) return state.SkipWithError("the plug-in failed a block");
      }
      cycle[k] = thread_seconds() - t0;
    }
  }
  // The phase of a cycle within the meters' 100 ms period, and within their
  // 10 ms slice (7.5 cycles: counted in half cycles over two slices).
  const auto ratio = [&cycle](std::size_t period) {
    std::vector<std::vector<double>> by_phase(period);
    for (std::size_t k = 0; k < cycle.size(); ++k) by_phase[k % period].push_back(cycle[k]);
    std::vector<double> medians;
    for (auto& p : by_phase) medians.push_back(median(p));
    const double worst = *std::max_element(medians.begin(), medians.end());
    return std::pair{worst, median(medians)};
  };
  const auto [worst100, median100] = ratio(kPeriod);
  const auto [worst20, median20] = ratio(15);
  state.counters["median_phase_us"] = 1e6 * median100;
  state.counters["worst_phase_us"] = 1e6 * worst100;
  state.counters["worst_phase_ratio"] = worst100 / median100;
  state.counters["worst_slice_phase_ratio"] = worst20 / median20;
}

// Seven parameters, each moving between two settings block by block.
constexpr std::array<std::pair<clap_id, std::array<double, 2>>, 7> kEventLanes{{{kInputGain, {0.50, 0.52}},
                                                                                {kOutputGain, {0.50, 0.48}},
                                                                                {kDryWet, {1.0, 0.97}},
                                                                                {kCeiling, {0.95, 0.93}},
                                                                                {kInflate, {0.0, 0.1}},
                                                                                {kCleanBelow, {0.6, 0.62}},
                                                                                {kCurve, {0.5, 0.55}}}};

// Values at n offsets spread over the block, over the lanes.
std::vector<clap_event_param_value_t> spread_events(std::uint32_t block, std::uint32_t n, std::uint64_t round) {
  std::vector<clap_event_param_value_t> events;
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& [id, values] = kEventLanes[i % kEventLanes.size()];
    events.push_back(value_event(i * block / n, id, values[(round + i / kEventLanes.size()) & 1]));
  }
  return events;
}

// Every lane at the middle of its two settings, where its glides run.
std::vector<clap_event_param_value_t> lane_middles() {
  std::vector<clap_event_param_value_t> events;
  for (const auto& [id, values] : kEventLanes) events.push_back(value_event(0, id, 0.5 * (values[0] + values[1])));
  return events;
}

// Two instances in turn, one with `n` events a block: the added cost per event.
void event_cost(benchmark::State& state, const PluginLibrary* library, std::uint32_t block, std::uint32_t n) {
  Instance plain(*library, block, block);
  Instance automated(*library, block, block);
  if (!plain.ok() || !automated.ok()) return state.SkipWithError("the plug-in did not activate");
  // Both start at the middle of every lane, where the glides run: the one
  // without events holds it, so both run the same audio work (a quieter
  // input clips less, and a curve's shape away from its middle setting
  // costs more to shape than the middle one).
  const std::vector<clap_event_param_value_t> middles = lane_middles();
  if (!plain.process(middles) || !automated.process(middles)) return state.SkipWithError("the plug-in failed a block");
  for (int i = 0; i < 100; ++i) plain.process(), automated.process();
  double without = 0.0, with = 0.0;
  std::uint64_t round = 0;
  // A slice's event lists, made before it is timed.
  std::vector<std::vector<clap_event_param_value_t>> lists(kSliceCalls);
  for (auto _ : state) {
    double t0 = thread_seconds();
    for (std::uint32_t k = 0; k < kSliceCalls; ++k) {
      if (!plain.process()) return state.SkipWithError("the plug-in failed a block");
    }
    without += thread_seconds() - t0;
    for (auto& list : lists) list = spread_events(block, n, ++round);
    t0 = thread_seconds();
    for (const auto& list : lists) {
      if (!automated.process(list)) return state.SkipWithError("the plug-in failed a block");
    }
    with += thread_seconds() - t0;
  }
  const double iterations = static_cast<double>(state.iterations()) * kSliceCalls;
  state.counters["ns_per_call"] = 1e9 * without / iterations;
  state.counters["ns_per_call_with_events"] = 1e9 * with / iterations;
  state.counters["ns_per_event"] = n == 0 ? 0.0 : 1e9 * (with - without) / iterations / n;
}

// One parameter moving at every block (its glide never rests) beside the same held.
void moving_cost(benchmark::State& state, const PluginLibrary* library, clap_id id, double low, double high) {
  constexpr std::uint32_t kBlock = 64;
  Instance held(*library, kBlock, kBlock);
  Instance moving(*library, kBlock, kBlock);
  if (!held.ok() || !moving.ok()) return state.SkipWithError("the plug-in did not activate");
  const std::array<clap_event_param_value_t, 1> start{value_event(0, id, low)};
  if (!held.process(start) || !moving.process(start)) return state.SkipWithError("the plug-in failed a block");
  for (int i = 0; i < 100; ++i) held.process();
  double still = 0.0, moved = 0.0;
  std::uint64_t round = 0;
  std::array<std::array<clap_event_param_value_t, 1>, kSliceCalls> events{};
  for (auto _ : state) {
    double t0 = thread_seconds();
    for (std::uint32_t k = 0; k < kSliceCalls; ++k) {
      if (!held.process()) return state.SkipWithError("the plug-in failed a block");
    }
    still += thread_seconds() - t0;
    // A slow triangle between low and high: a new target at every block.
    for (auto& event : events) {
      const double phase = static_cast<double>(++round % 200) / 100.0;
      event[0] = value_event(0, id, low + (high - low) * (phase < 1.0 ? phase : 2.0 - phase));
    }
    t0 = thread_seconds();
    for (const auto& event : events) {
      if (!moving.process(event)) return state.SkipWithError("the plug-in failed a block");
    }
    moved += thread_seconds() - t0;
  }
  const double iterations = static_cast<double>(state.iterations()) * kSliceCalls;
  state.counters["ns_per_call_held"] = 1e9 * still / iterations;
  state.counters["ns_per_call_moving"] = 1e9 * moved / iterations;
  state.counters["moving_ratio"] = moved / still;
}

double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0.0, resident = 0.0;
  statm >> size >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The resident memory each of `count` instances activated for 4096 frames
// adds, measured in a child process so that no earlier case's freed memory
// is taken again unseen.
void memory(benchmark::State& state, const PluginLibrary* library, std::size_t count) {
  double per_instance = -1.0;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) return state.SkipWithError("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      const double before = resident_bytes();
      std::vector<std::unique_ptr<Instance>> instances;
      double result = -1.0;
      for (std::size_t i = 0; i < count; ++i) {
        instances.push_back(std::make_unique<Instance>(*library, 4096, 512));
        if (!instances.back()->ok() || !instances.back()->process()) break;
      }
      if (instances.size() == count) result = (resident_bytes() - before) / static_cast<double>(count);
      (void)!::write(fds[1], &result, sizeof result);
      ::_exit(0);
    }
    ::close(fds[1]);
    if (child < 0 || ::read(fds[0], &per_instance, sizeof per_instance) != sizeof per_instance) per_instance = -1.0;
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (per_instance < 0.0) return state.SkipWithError("the plug-in did not activate");
  }
  state.counters["MiB_per_instance"] = per_instance / (1024.0 * 1024.0);
}

void register_cases(const PluginLibrary* library, const std::string& suffix) {
  for (const std::uint32_t block : {16u, 32u, 64u, 512u}) {
    benchmark::RegisterBenchmark(("call/b" + std::to_string(block) + suffix).c_str(),
                                 [library, block](benchmark::State& s) { call_cost(s, library, block); });
  }
  for (const std::size_t count : {1u, 20u}) {
    benchmark::RegisterBenchmark(("phase/i" + std::to_string(count) + "/b64" + suffix).c_str(),
                                 [library, count](benchmark::State& s) { phases(s, library, count); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (const std::uint32_t n : {1u, 8u, 32u}) {
    benchmark::RegisterBenchmark(("events/b32/e" + std::to_string(n) + suffix).c_str(),
                                 [library, n](benchmark::State& s) { event_cost(s, library, 32, n); });
  }
  const std::array<std::tuple<const char*, clap_id, double, double>, 3> moving{
      {{"curve", kCurve, 0.3, 0.7}, {"clean_below", kCleanBelow, 0.3, 0.8}, {"ceiling", kCeiling, 0.8, 1.0}}};
  for (const auto& [name, id, low, high] : moving) {
    benchmark::RegisterBenchmark(
        (std::string("moving/") + name + "/b64" + suffix).c_str(),
        [library, id = id, low = low, high = high](benchmark::State& s) { moving_cost(s, library, id, low, high); });
  }
  for (const std::size_t count : {1u, 10u, 100u}) {
    benchmark::RegisterBenchmark(("memory/i" + std::to_string(count) + suffix).c_str(),
                                 [library, count](benchmark::State& s) { memory(s, library, count); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench_support::register_plugin_builds(VANTREL_PLUGIN_PATH, "vantrel-daw-bench-XXXXXX", register_cases)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

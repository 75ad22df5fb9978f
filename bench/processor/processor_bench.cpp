// The whole processor entry at 48 kHz as the framework calls it, with a
// clipping input and the inflator on: every factor in linear and minimum
// phase, blocks of 64, 512 and 4096, both precisions; then ADAA off, each
// strict-ceiling mode, mono, the store's defaults (inflator off), a parameter
// event every 16 samples, Curve and Ceiling automation every 64 samples
// without oversampling and a tail decaying into subnormals. Each iteration
// also copies the block's input into the ports, as the framework does.
// Counters: per_sample is the time per frame (all channels of one sample),
// rtf the real-time factor (audio seconds per second of CPU time).
// After the run a table sets the default chain beside the bare engine and
// breaks it into stages (stage_bench.cpp), and compares the plug-in through
// clap_entry with a baseline build when one is given (clap_bench.cpp).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "drovik_audio_buffer/audio_port_buffer_resource.hpp"
#include "vantrel_dsp/processor/vantrel_processor.hpp"

namespace {

using namespace vantrel_pro_core_device;
using processor_bench::kRate;

// Chooses what run() generates: the clipping sine, or the same 997 Hz sine starting at 1e-30 and
// fading over the input span.
enum class Input { Loud, Tail };

// One case's settings. The defaults describe 16x linear phase in stereo at 512 samples with the
// inflator on, and main changes just the fields its case is about.
struct Config {
  std::uint32_t mode = 2;  // quality, 16x
  // Written to the store in every case; in kModes it tells the two mode 3 rows apart, 2 for x2 and
  // 8 for x8.
  std::uint32_t custom = 8;
  bool minimum_phase = false;
  bool adaa = true;
  // Cast to StrictCeilingMode in run(); main names 0 strict_off and 1 hard_clip.
  std::uint32_t strict = 2;
  std::uint32_t channels = 2;
  // Must agree with the "/b" number in the case's name, because the reporter divides by the number
  // it reads there.
  std::uint64_t block = 512;
  bool events = false;
  bool automation = false;  // Curve and Ceiling events every 64 samples
  bool inflate = true;
  Input input = Input::Loud;
};

// Builds one processor for the case and reuses it over all iterations. The setup lies outside the
// timed loop; the input copy, the filling of the event queue and process() lie inside it.
template <class T>
void run(benchmark::State& state, Config config) {
  // The settings go into the store before the processor is built on it, so none of these calls is
  // made while the clock runs.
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
  if (config.input == Input::Loud) {
    signal = processor_bench::loud_signal<T>(span);
  } else {
    // The exponent falls from 0 to nearly -60 across the span, so the amplitude ends near 1e-56.
    // As a float it drops below the normal range (about 1.2e-38) after some 30 % of the span and
    // rounds to zero a little past the middle; wrapping to the start then repeats the decay.
    for (std::uint64_t i = 0; i < span; ++i) {
      const double phase = 2.0 * std::numbers::pi * 997.0 * static_cast<double>(i) / kRate;
      signal[i] = static_cast<T>(1e-30 * std::exp(-static_cast<double>(i) * 60.0 / static_cast<double>(span)) *
                                 std::sin(phase));
    }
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
  // Runs on across blocks, so successive events keep alternating between the two values instead of
  // repeating one.
  std::uint64_t toggle = 0;
  for (auto _ : state) {
    // The callback ignores its argument, so mono and stereo cases read the same samples at the
    // current offset.
    ports.write_input(0, config.block, [&](std::size_t) { return signal.data() + offset; });
    // The span is a whole number of blocks, so a window does not run past its end: at 512 the
    // offsets go 0, 512, up to 3584, then 0 again.
    offset = (offset + config.block) % span;
    // The context points at this one queue for the whole run, so it is emptied before the block's
    // own events go in.
    events.clear();
    if (config.events) {
      // A block of 512 gets 32 events, at samples 0, 16, up to 496, in rising order of time, with
      // input gain switching between 0.8 and 0.7.
      for (std::uint64_t t = 0; t < config.block; t += 16) {
        const double v = (++toggle & 1) != 0 ? 0.8 : 0.7;
        (void)events.push(drovik_event::DeviceEvent{drovik_event::DeviceParamEvent{
            drovik_event::ParamEventKind::Value, params::param_id::kInputGain, v, static_cast<std::uint32_t>(t)}});
      }
    }
    // Both parameters change at the same sample: 0.3 with 0.9, then 0.8 with 1.0. A block of 512
    // gets 8 such pairs, 16 events.
    if (config.automation) {
      for (std::uint64_t t = 0; t < config.block; t += 64) {
        const bool odd = (++toggle & 1) != 0;
        for (const auto& [id, v] : {std::pair{params::param_id::kCurve, odd ? 0.3 : 0.8},
                                    std::pair{params::param_id::kCeiling, odd ? 0.9 : 1.0}}) {
          (void)events.push(drovik_event::DeviceEvent{drovik_event::DeviceParamEvent{
              drovik_event::ParamEventKind::Value, id, v, static_cast<std::uint32_t>(t)}});
        }
      }
    }
    auto result = processor.process(context);
    // Together with the clobber below, this makes the compiler treat the result and the written
    // memory as used, so the work cannot be dropped.
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  // Comes after the loop because the item count is taken from the finished number of iterations.
  processor_bench::set_counters(state, config.block);
}

// Registers the case in both precisions. The lambdas copy the config, since main's local one is
// gone by the time the benchmarks run.
void add(const std::string& name, const Config& config) {
  processor_bench::with_minimum(benchmark::RegisterBenchmark(("process/f32/" + name).c_str(),
                                                             [config](benchmark::State& s) { run<float>(s, config); }));
  processor_bench::with_minimum(benchmark::RegisterBenchmark(
      ("process/f64/" + name).c_str(), [config](benchmark::State& s) { run<double>(s, config); }));
}

struct Mode {
  std::uint32_t mode;
  std::uint32_t custom;
  const char* name;
};
// The mode number is not in order of factor (1 is x4, 2 is x16), while the rows are; main picks
// rows by index, so reordering them changes which cases it registers.
constexpr Mode kModes[] = {{0, 8, "x1"},  {3, 2, "x2"},  {1, 8, "x4"}, {3, 8, "x8"},
                           {2, 8, "x16"}, {4, 8, "x32"}, {5, 8, "x64"}};

// Prints the runs as usual and keeps each case's best CPU time per frame.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_Defaults : OO_Tabular) {}

  // Accepts single runs as well as the "min" aggregate, so the table can be filled with or without
  // repetitions and when just aggregates are reported. Means, medians and failed runs are passed
  // over.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration;
      const bool minimum = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (!(single || minimum) || run.error_occurred || run.iterations == 0) continue;
      // Seconds for all iterations become nanoseconds per frame: 0.0512 s over 1000 iterations of
      // 512 frames gives 100 ns.
      const double per_frame = run.cpu_accumulated_time * 1e9 / static_cast<double>(run.iterations) / frames(run);
      // The run name carries no aggregate suffix, so repetitions and their minimum meet under one
      // key.
      auto [it, fresh] = best_.try_emplace(run.run_name.str(), per_frame);
      if (!fresh) it->second = std::min(it->second, per_frame);
    }
  }

  // The default configuration's table; cases not run are left out.
  void print_summary() const {
    // Returns -1 for a case that did not run; the tests for > 0 and row() rely on that mark.
    const auto at = [&](const std::string& name) {
      const auto it = best_.find(name);
      return it == best_.end() ? -1.0 : it->second;
    };
    // These strings must match the registered names exactly, or the rows silently disappear. The
    // "/defaults" case is used because Config itself turns the inflator on.
    const double chain = at("process/f32/linear/x16/stereo/b512/defaults");
    const double chain64 = at("process/f64/linear/x16/stereo/b512/defaults");
    const double engine = at("engine/f32/linear/x16/stereo/b512");
    const double engine64 = at("engine/f64/linear/x16/stereo/b512");
    std::printf(
        "\nDefault configuration (16x linear phase, ADAA, limiter, stereo, 48 kHz, 512-sample blocks,\n"
        "a 997 Hz sine at 1.3), best CPU time per stereo frame:\n");
    row("chain, f32", chain, -1.0);
    row("bare engine (up, shape, down), f32", engine, -1.0);
    if (chain > 0 && engine > 0) std::printf("  %-46s %8.2f\n", "chain / bare engine, f32", chain / engine);
    row("chain, f64", chain64, -1.0);
    row("bare engine, f64", engine64, -1.0);
    if (chain64 > 0 && engine64 > 0) std::printf("  %-46s %8.2f\n", "chain / bare engine, f64", chain64 / engine64);

    const double filters = at("stage/f32/filters");
    const double residual = at("stage/f32/engine_residual_route");
    const double ceiling = at("stage/f32/strict_ceiling");
    const double meters = at("stage/f32/meters");
    const double ramps = at("stage/f32/ramps");
    // All six figures are required, since the last row is what remains after subtraction.
    if (chain > 0 && filters > 0 && residual > 0 && ceiling > 0 && meters > 0 && ramps > 0) {
      std::printf("Stages of the f32 chain (ns per stereo frame, share of the chain):\n");
      row("oversampling filters (up, down)", filters, chain);
      row("shaping (residual route minus filters)", residual - filters, chain);
      row("strict ceiling (limiter)", ceiling, chain);
      row("meters (loudness x2, true peak x2, match)", meters, chain);
      row("ramps (smoothing, monitor)", ramps, chain);
      // Shaping is not subtracted again, as the residual route already contains it. With a chain
      // of 100 ns, residual 50, ceiling 20, meters 15 and ramps 5, the rest is 10 ns or 10 %.
      row("rest (gains, mixing, per-sample records)", chain - residual - ceiling - meters - ramps, chain);
    }
    bool gliding_title = false;
    for (const char* name : {"curve", "clean_below", "ceiling"}) {
      // Adds the engine's and the smoother's time for one parameter, or gives -1 if either is
      // absent.
      const auto cost = [&](const char* held_or_moving) {
        const std::string tail = std::string("/") + held_or_moving + "/" + name;
        const double engine_part = at("stage/f32/engine_residual_route" + tail);
        const double ramp_part = at("stage/f32/ramps" + tail);
        return engine_part > 0 && ramp_part > 0 ? engine_part + ramp_part : -1.0;
      };
      const double held = cost("held"), moving = cost("moving");
      if (held <= 0 || moving <= 0) continue;
      if (!gliding_title) {
        std::printf("A parameter gliding at every 64 samples (residual route's engine and smoother, f32):\n");
        gliding_title = true;
      }
      // Above 1 means gliding costs more than holding: 66 ns against 60 ns prints 1.100.
      std::printf("  %-46s %8.3f\n", (std::string(name) + ", gliding / held").c_str(), moving / held);
    }
    const double shipped = at("clap/f32/default/stereo/b512");
    const double baseline = at("clap/f32/default/stereo/b512/baseline");
    if (shipped > 0) {
      std::printf("Through clap_entry:\n");
      row("this build", shipped, -1.0);
      if (baseline > 0) {
        row("baseline build", baseline, -1.0);
        std::printf("  %-46s %8.3f\n", "this build / baseline", shipped / baseline);
      }
    }
  }

 private:
  // Frames per iteration: the block size in the case's name ("/b512"), else 512.
  static double frames(const Run& run) {
    const std::string name = run.run_name.str();
    // Takes the first "/b" in the name, so no earlier part of a case name may begin with b. strtod
    // stops at the next slash: "/b512/noise" gives 512.
    const auto b = name.find("/b");
    if (b == std::string::npos) return 512.0;
    return std::max(1.0, std::strtod(name.c_str() + b + 2, nullptr));
  }
  // Leaves out negative times, and prints the share column when a positive whole is given.
  static void row(const char* what, double ns, double whole) {
    if (ns < 0) return;
    if (whole > 0) {
      std::printf("  %-46s %8.1f  %5.1f %%\n", what, ns, 100.0 * ns / whole);
    } else {
      std::printf("  %-46s %8.1f\n", what, ns);
    }
  }

  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  // Seven modes, two phases and three block sizes make 42 configurations, each registered in two
  // precisions.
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
  // The limiter needs no entry here, as the grid above already runs it at this configuration.
  for (const auto& [strict, name] : {std::pair{0u, "strict_off"}, {1u, "hard_clip"}}) {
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
  // No oversampling, where ADAA rebuilds its antiderivative while the curve
  // ramps: with and without the inflator, steady and under automation.
  for (const bool inflate : {true, false}) {
    for (const bool automation : {false, true}) {
      Config c;
      c.mode = kModes[0].mode;
      c.inflate = inflate;
      c.automation = automation;
      // Skips the steady case with the inflator on, which the grid has already registered as
      // linear/x1/stereo/b512; the other three combinations are added.
      if (!inflate || automation) {
        add(std::string("linear/x1/stereo/b512") + (inflate ? "" : "/defaults") +
                (automation ? "/curve_ceiling_every_64" : ""),
            c);
      }
    }
  }
  for (const bool minimum_phase : {false, true}) {
    Config c;
    c.minimum_phase = minimum_phase;
    c.input = Input::Tail;
    add(std::string(minimum_phase ? "minimum" : "linear") + "/x16/stereo/b512/subnormal_tail", c);
  }
  processor_bench::register_stage_benchmarks();
  processor_bench::register_clap_benchmarks();
  benchmark::Initialize(&argc, argv);
  // Passed to the run in place of the default console reporter, so that it has collected the times
  // before the summary is printed.
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}

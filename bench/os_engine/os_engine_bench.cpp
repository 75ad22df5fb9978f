// OversamplingEngine::process_channel at 48 kHz in 512-sample blocks: every
// factor, linear phase and IIR orders 6 and 12, static and ADAA shaping, both
// precisions. The counter per_sample is the time per base-rate sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "vantrel_dsp/engine/oversampling_engine.hpp"

namespace {

using namespace vantrel_pro_core_device;

constexpr std::size_t kBlock = 512;
constexpr double kRate = 48000.0;

// Each benchmark calls this with one combination. adaa is passed on negated, both to the engine
// and to the Clip settings, so the two must stay in step.
template <class T>
void process_channel(benchmark::State& state, std::uint32_t factor, bool minimum_phase, std::uint32_t order,
                     bool adaa) {
  OversamplingEngine<T> engine(kBlock, kRate, factor, order, !adaa, minimum_phase);
  // A soft knee with the inflator on: the full ADAA path when ADAA is on.
  const std::vector<ClipCurveParams<T>> curves(kBlock, {T(0.35), T(0.7), T(0.7), T(2), false});
  const std::vector<InflatorParams<T>> inflators(kBlock, {T(1.6), T(-0.2), T(-0.4), T(0.0525), T(0.6)});
  // Eight blocks, 4096 samples, of a 997 Hz sine that peaks at 1.2, so successive calls process
  // different stretches of the wave.
  std::vector<T> input(kBlock * 8), output(kBlock);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<T>(1.2 * std::sin(2.0 * 3.141592653589793 * 997.0 / kRate * i));
  }
  const shaping::Clip<T> settings{curves, inflators, !adaa};
  std::size_t offset = 0;
  // configure is called with the constructor's own arguments before each block, inside the timed
  // loop, so its cost is part of the result.
  for (auto _ : state) {
    (void)engine.configure(kBlock, factor, order, !adaa, minimum_phase);
    auto report = engine.process_channel(0, std::span<const T>(input).subspan(offset, kBlock), std::span<T>(output),
                                         settings, std::nullopt);
    benchmark::DoNotOptimize(report);
    benchmark::DoNotOptimize(output.data());
    // Runs 0, 512, up to 3584 and then back to 0. The input length must stay a multiple of kBlock,
    // or subspan would reach past its end.
    offset = (offset + kBlock) % input.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  // The rate is 512 times the iterations divided by the time, and kInvert turns it over: 1000
  // iterations in 5.12 ms give 10 ns per sample.
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(kBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  struct Phase {
    const char* name;
    bool minimum_phase;
    std::uint32_t order;
  };
  const Phase phases[] = {{"linear", false, 8}, {"iir6", true, 6}, {"iir12", true, 12}};
  for (const char* precision : {"f32", "f64"}) {
    for (const Phase& phase : phases) {
      for (bool adaa : {false, true}) {
        for (std::uint32_t factor : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
          const std::string name = std::string("process_channel/") + precision + "/" + phase.name + "/" +
                                   (adaa ? "adaa" : "static") + "/x" + std::to_string(factor);
          // The second character tells the precisions apart: '3' in f32, '6' in f64.
          if (precision[1] == '3') {
            // Captured by value, because the lambda runs only after these loops have ended and
            // their variables are gone.
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
              process_channel<float>(s, factor, phase.minimum_phase, phase.order, adaa);
            });
          } else {
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
              process_channel<double>(s, factor, phase.minimum_phase, phase.order, adaa);
            });
          }
        }
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Per-sample cost of the strict ceiling limiter, the true-peak meter and the
// loudness meter.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "vantrel_dsp/meters/loudness_meter.hpp"
#include "vantrel_dsp/meters/true_peak_meter.hpp"
#include "vantrel_dsp/strict_ceiling/limiter.hpp"
#include "vantrel_dsp/strict_ceiling/strict_ceiling_stage.hpp"

namespace {

using namespace vantrel_pro_core_device;

constexpr std::uint64_t kBlock = 512;

struct Curve {
  double ceiling;
};

template <class S>
std::vector<S> noise(std::size_t n, double amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-amplitude, amplitude);
  std::vector<S> v(n);
  for (S& x : v) x = static_cast<S>(d(rng));
  return v;
}

// Reports ns per sample (per stereo frame where the stage is linked) and the
// real-time factor at the benchmark's rate.
void report(benchmark::State& state, double sample_rate, const char* unit = "ns_per_sample") {
  const auto samples = static_cast<double>(state.iterations() * kBlock);
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters[unit] = benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["realtime_x"] = benchmark::Counter(samples / sample_rate, benchmark::Counter::kIsRate);
}

// Worst case: every sample of both channels is an over of a different size,
// so the window minimum and the averaging work change on every sample.
template <class S>
void BM_LimiterWorstCase(benchmark::State& state) {
  const double fs = static_cast<double>(state.range(0));
  strict_ceiling::StrictCeilingLimiter limiter(fs);
  processor::StrictCeilingStage<S> stage(fs, kBlock, processor::StrictCeilingMode::Limiter);
  const std::vector<S> in[2] = {noise<S>(kBlock * 64, 8.0, 1), noise<S>(kBlock * 64, 8.0, 2)};
  const std::vector<Curve> curves(kBlock, Curve{0.5});
  std::size_t offset = 0;
  for (auto _ : state) {
    const std::array<std::span<const S>, 2> slices{std::span<const S>(in[0]).subspan(offset, kBlock),
                                                   std::span<const S>(in[1]).subspan(offset, kBlock)};
    stage.update_mode_ramps(limiter, kBlock, processor::StrictCeilingMode::Limiter, 240);
    stage.run_limiter(limiter, slices, 2, kBlock, curves);
    for (unsigned c = 0; c < 2; ++c) {
      for (std::uint64_t i = 0; i < kBlock; ++i) {
        const S x = slices[c][i];
        auto out = stage.process_sample(c, i, {x, x, x}, x, S(0.5));
        benchmark::DoNotOptimize(out);
      }
    }
    offset = (offset + kBlock) % (kBlock * 63);
  }
  report(state, fs, "ns_per_stereo_frame");
}
BENCHMARK(BM_LimiterWorstCase<float>)->Arg(48000)->Arg(192000);
BENCHMARK(BM_LimiterWorstCase<double>)->Arg(48000)->Arg(192000);

// The common case: audio below the ceiling, the limiter only delays.
template <class S>
void BM_LimiterBelowCeiling(benchmark::State& state) {
  const double fs = 48000.0;
  strict_ceiling::StrictCeilingLimiter limiter(fs);
  processor::StrictCeilingStage<S> stage(fs, kBlock, processor::StrictCeilingMode::Limiter);
  const std::vector<S> in[2] = {noise<S>(kBlock, 0.4, 1), noise<S>(kBlock, 0.4, 2)};
  const std::vector<Curve> curves(kBlock, Curve{0.5});
  for (auto _ : state) {
    const std::array<std::span<const S>, 2> slices{std::span<const S>(in[0]), std::span<const S>(in[1])};
    stage.update_mode_ramps(limiter, kBlock, processor::StrictCeilingMode::Limiter, 240);
    stage.run_limiter(limiter, slices, 2, kBlock, curves);
    for (unsigned c = 0; c < 2; ++c) {
      for (std::uint64_t i = 0; i < kBlock; ++i) {
        const S x = slices[c][i];
        auto out = stage.process_sample(c, i, {x, x, x}, x, S(0.5));
        benchmark::DoNotOptimize(out);
      }
    }
  }
  report(state, fs, "ns_per_stereo_frame");
}
BENCHMARK(BM_LimiterBelowCeiling<float>);
BENCHMARK(BM_LimiterBelowCeiling<double>);

// One channel's meter; the chain casts either precision to f32 before feeding it.
void BM_TruePeakMeter(benchmark::State& state) {
  const double fs = static_cast<double>(state.range(0));
  true_peak::TruePeakMeter meter(fs);
  const std::vector<float> in = noise<float>(kBlock, 1.0, 3);
  for (auto _ : state) {
    for (const float x : in) meter.push(x);
    benchmark::DoNotOptimize(meter.take_peak());
  }
  report(state, fs);
}
BENCHMARK(BM_TruePeakMeter)->Arg(48000)->Arg(192000);

// A stereo meter with the integrated path running.
template <class S>
void BM_LoudnessMeter(benchmark::State& state) {
  const double fs = 48000.0;
  loudness::LoudnessMeter meter(fs);
  const std::vector<S> in[2] = {noise<S>(kBlock, 0.5, 4), noise<S>(kBlock, 0.5, 5)};
  for (auto _ : state) {
    meter.process<S>({std::span<const S>(in[0]), std::span<const S>(in[1])}, 2, true);
    benchmark::DoNotOptimize(meter.integrated());
  }
  report(state, fs, "ns_per_stereo_frame");
}
BENCHMARK(BM_LoudnessMeter<float>);
BENCHMARK(BM_LoudnessMeter<double>);

}  // namespace

BENCHMARK_MAIN();

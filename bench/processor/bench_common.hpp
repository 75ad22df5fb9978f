// What the processor benchmarks share: the loud input every chain, engine and
// stage case is fed (a 997 Hz sine at 1.3, clipping at the defaults), the
// counters, and the table printed after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace processor_bench {

inline constexpr double kRate = 48000.0;

template <class T>
std::vector<T> loud_signal(std::size_t frames) {
  std::vector<T> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = static_cast<T>(1.3 * std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(i) / kRate));
  return s;
}

// per_sample: time per frame (all channels of one sample); rtf: audio seconds per CPU second.
inline void set_counters(benchmark::State& state, std::uint64_t frames_per_iteration) {
  const auto frames = static_cast<double>(frames_per_iteration);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames_per_iteration));
  state.counters["per_sample"] =
      benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["rtf"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Adds the minimum over repetitions ("_min") to a case's statistics: the
// summary takes the best run, with or without --benchmark_report_aggregates_only.
inline benchmark::internal::Benchmark* with_minimum(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// The default configuration's cases: stereo, 512-sample blocks, 16x linear
// phase, ADAA, limiter, the store's parameter defaults.
void register_stage_benchmarks();
// The shipped plug-in through clap_entry, and a baseline build's when
// VANTREL_BASELINE_PLUGIN names one.
void register_clap_benchmarks();

}  // namespace processor_bench

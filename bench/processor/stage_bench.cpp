// The default chain's stages on their own, each fed what it sees in the chain
// (the loud sine, stereo, 512-sample blocks at 48 kHz): the bare engine (up,
// shape, down), its filters alone, the residual route the chain takes, the
// strict ceiling, the meters and the ramps; and the residual route's engine
// and the smoother with Curve, Clean Below or Ceiling gliding (a new target
// every 64 samples) beside the same held where the glide starts.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <tuple>

#include "bench_common.hpp"
#include "orlenby_loudness_match/loudness_match.hpp"
#include "vantrel_dsp/engine/oversampling_engine.hpp"
#include "vantrel_dsp/meters/loudness_meter.hpp"
#include "vantrel_dsp/meters/true_peak_meter.hpp"
#include "vantrel_dsp/monitor/monitor.hpp"
#include "vantrel_dsp/smoothing/parameter_smoothing.hpp"
#include "vantrel_dsp/strict_ceiling/limiter.hpp"
#include "vantrel_dsp/strict_ceiling/strict_ceiling_stage.hpp"
#include "vantrel_parameters/parameter_store.hpp"

namespace processor_bench {
namespace {

using namespace vantrel_pro_core_device;

constexpr std::uint64_t kBlock = 512;
constexpr std::uint64_t kSpan = kBlock * 8;

// The records the chain's smoother produces at the store's defaults.
template <class T>
struct DefaultRecords {
  DefaultRecords() : smoothed(params::ParameterStore::create()->snapshot(), kBlock) {}
  processor::SmoothedParameters<T> smoothed;
};

enum class Route { Bare, Residual, FiltersOnly };

template <class T>
void engine(benchmark::State& state, Route route) {
  OversamplingEngine<T> wet(kBlock, kRate, 16, 8, false, false);
  if (route == Route::Residual) wet.attach_residual();
  const DefaultRecords<T> records;
  const shaping::Clip<T> clip{records.smoothed.clip_curve, records.smoothed.inflator, false};
  const ShapingSettings<T> settings =
      route == Route::FiltersOnly ? ShapingSettings<T>{shaping::FiltersOnly{}} : ShapingSettings<T>{clip};
  const std::vector<T> input = loud_signal<T>(kSpan);
  std::array<std::vector<T>, 2> out{std::vector<T>(kBlock), std::vector<T>(kBlock)};
  std::uint64_t offset = 0;
  for (auto _ : state) {
    (void)wet.configure(kBlock, 16, 8, route == Route::FiltersOnly, false);
    for (std::size_t c = 0; c < 2; ++c) {
      const std::span<const T> in = std::span<const T>(input).subspan(offset, kBlock);
      auto report = route == Route::Residual ? wet.process_channel(c, in, std::nullopt, settings, std::span<T>(out[c]))
                                             : wet.process_channel(c, in, std::span<T>(out[c]), settings, std::nullopt);
      benchmark::DoNotOptimize(report);
    }
    benchmark::ClobberMemory();
    offset = (offset + kBlock) % kSpan;
  }
  set_counters(state, kBlock);
}

// Records of one parameter gliding without rest (a new target every 64
// samples, a slow triangle between `low` and `high`) or, with low == high,
// held there: the smoother's output over the whole input span.
template <class T>
struct GlidingRecords {
  GlidingRecords(std::uint32_t id, double low, double high) {
    auto snapshot = params::ParameterStore::create()->snapshot();
    snapshot[id] = low;
    processor::ParameterSmoother smoother(snapshot, kRate);
    processor::SmoothedParameters<T> smoothed(snapshot, 64);
    for (std::uint64_t at = 0; at < kSpan; at += 64) {
      const double phase = static_cast<double>((at / 64) % 200) / 100.0;
      snapshot[id] = low + (high - low) * (phase < 1.0 ? phase : 2.0 - phase);
      smoother.process(smoothed, 64, snapshot);
      curves.insert(curves.end(), smoothed.clip_curve.begin(), smoothed.clip_curve.end());
      inflators.insert(inflators.end(), smoothed.inflator.begin(), smoothed.inflator.end());
    }
  }
  std::vector<shaping::ClipCurveParams<T>> curves;
  std::vector<shaping::InflatorParams<T>> inflators;
};

// The residual route's engine shaping with the records of one parameter
// gliding (or held where it starts), as a ramp of Curve, Clean Below or
// Ceiling hands them to it.
template <class T>
void engine_gliding(benchmark::State& state, std::uint32_t id, double low, double high) {
  OversamplingEngine<T> wet(kBlock, kRate, 16, 8, false, false);
  wet.attach_residual();
  const GlidingRecords<T> records(id, low, high);
  const std::vector<T> input = loud_signal<T>(kSpan);
  std::array<std::vector<T>, 2> out{std::vector<T>(kBlock), std::vector<T>(kBlock)};
  std::uint64_t offset = 0;
  for (auto _ : state) {
    (void)wet.configure(kBlock, 16, 8, false, false);
    const shaping::Clip<T> clip{std::span(records.curves).subspan(offset, kBlock),
                                std::span(records.inflators).subspan(offset, kBlock), false, low == high};
    const ShapingSettings<T> settings{clip};
    for (std::size_t c = 0; c < 2; ++c) {
      const std::span<const T> in = std::span<const T>(input).subspan(offset, kBlock);
      auto report = wet.process_channel(c, in, std::nullopt, settings, std::span<T>(out[c]));
      benchmark::DoNotOptimize(report);
    }
    benchmark::ClobberMemory();
    offset = (offset + kBlock) % kSpan;
  }
  set_counters(state, kBlock);
}

// The smoother with one parameter gliding without rest, as above.
template <class T>
void ramps_gliding(benchmark::State& state, std::uint32_t id, double low, double high) {
  auto snapshot = params::ParameterStore::create()->snapshot();
  snapshot[id] = low;
  processor::ParameterSmoother smoother(snapshot, kRate);
  processor::SmoothedParameters<T> smoothed(snapshot, 64);
  std::uint64_t round = 0;
  for (auto _ : state) {
    for (std::uint64_t at = 0; at < kBlock; at += 64) {
      const double phase = static_cast<double>(++round % 200) / 100.0;
      snapshot[id] = low + (high - low) * (phase < 1.0 ? phase : 2.0 - phase);
      smoother.process(smoothed, 64, snapshot);
    }
    benchmark::ClobberMemory();
  }
  set_counters(state, kBlock);
}

// The limiter mode of the strict ceiling over a clipped stereo signal.
template <class T>
void strict_ceiling_stage(benchmark::State& state) {
  strict_ceiling::StrictCeilingLimiter limiter(kRate);
  processor::StrictCeilingStage<T> stage(kRate, kBlock, params::StrictCeilingMode::Limiter);
  const DefaultRecords<T> records;
  std::vector<T> wet = loud_signal<T>(kSpan);
  for (T& x : wet) x = std::clamp(x, T(-1), T(1));
  std::uint64_t offset = 0;
  for (auto _ : state) {
    const std::span<const T> in = std::span<const T>(wet).subspan(offset, kBlock);
    stage.update_mode_ramps(limiter, kBlock, params::StrictCeilingMode::Limiter, 240);
    stage.run_limiter(limiter, {in, in}, 2, kBlock, records.smoothed.clip_curve);
    for (unsigned c = 0; c < 2; ++c) {
      for (std::uint64_t i = 0; i < kBlock; ++i) {
        auto out = stage.process_sample(c, i, {in[i], in[i], T(0)}, in[i], T(1));
        benchmark::DoNotOptimize(out);
      }
    }
    offset = (offset + kBlock) % kSpan;
  }
  set_counters(state, kBlock);
}

// Input and output loudness meters, two true-peak meters, the loudness match.
void meters(benchmark::State& state) {
  loudness::LoudnessMeter input_meter(kRate), output_meter(kRate);
  std::array<true_peak::TruePeakMeter, 2> true_peak{true_peak::TruePeakMeter(kRate), true_peak::TruePeakMeter(kRate)};
  orlenby_loudness_match::LoudnessMatch match(kRate, kBlock);
  const std::vector<float> signal = loud_signal<float>(kSpan);
  std::uint64_t offset = 0;
  for (auto _ : state) {
    const std::span<const float> in = std::span<const float>(signal).subspan(offset, kBlock);
    input_meter.process<float>({in, in}, 2, true);
    output_meter.process<float>({in, in}, 2, true);
    for (unsigned c = 0; c < 2; ++c) {
      for (std::uint64_t i = 0; i < kBlock; ++i) {
        true_peak[c].push(in[i]);
        match.push_sample(c, i, in[i], in[i]);
      }
      benchmark::DoNotOptimize(true_peak[c].take_peak());
    }
    match.end_block(kBlock);
    offset = (offset + kBlock) % kSpan;
  }
  set_counters(state, kBlock);
}

// Parameter smoothing and the monitor's curves at rest.
template <class T>
void ramps(benchmark::State& state) {
  const auto snapshot = params::ParameterStore::create()->snapshot();
  processor::ParameterSmoother smoother(snapshot, kRate);
  processor::SmoothedParameters<T> smoothed(snapshot, kBlock);
  processor::MonitorStage monitor(kRate, kBlock, smoother.ramp_length());
  for (auto _ : state) {
    smoother.process(smoothed, kBlock, snapshot);
    monitor.update(kBlock);
    benchmark::ClobberMemory();
  }
  set_counters(state, kBlock);
}

}  // namespace

void register_stage_benchmarks() {
  const auto add = [](const char* name, void (*body)(benchmark::State&)) {
    with_minimum(benchmark::RegisterBenchmark(name, body));
  };
  add("engine/f32/linear/x16/stereo/b512", [](benchmark::State& s) { engine<float>(s, Route::Bare); });
  add("engine/f64/linear/x16/stereo/b512", [](benchmark::State& s) { engine<double>(s, Route::Bare); });
  add("stage/f32/filters", [](benchmark::State& s) { engine<float>(s, Route::FiltersOnly); });
  add("stage/f32/engine_residual_route", [](benchmark::State& s) { engine<float>(s, Route::Residual); });
  add("stage/f32/strict_ceiling", [](benchmark::State& s) { strict_ceiling_stage<float>(s); });
  add("stage/f32/meters", [](benchmark::State& s) { meters(s); });
  add("stage/f32/ramps", [](benchmark::State& s) { ramps<float>(s); });
  // One parameter gliding at every 64-sample block beside the same held.
  namespace pid = params::param_id;
  for (const auto& [name, id, low, high] : std::array<std::tuple<const char*, std::uint32_t, double, double>, 3>{
           {{"curve", pid::kCurve, 0.3, 0.7},
            {"clean_below", pid::kCleanBelow, 0.3, 0.8},
            {"ceiling", pid::kCeiling, 0.8, 1.0}}}) {
    for (const bool moving : {false, true}) {
      const std::string suffix = std::string(moving ? "/moving/" : "/held/") + name;
      const double top = moving ? high : low;
      with_minimum(benchmark::RegisterBenchmark(
          ("stage/f32/engine_residual_route" + suffix).c_str(),
          [id = id, low = low, top](benchmark::State& s) { engine_gliding<float>(s, id, low, top); }));
      with_minimum(benchmark::RegisterBenchmark(
          ("stage/f32/ramps" + suffix).c_str(),
          [id = id, low = low, top](benchmark::State& s) { ramps_gliding<float>(s, id, low, top); }));
    }
  }
}

}  // namespace processor_bench

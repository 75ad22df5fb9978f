#include "vantrel_dsp/processor/vantrel_processor.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantrel_pro_core_device::processor {
namespace {

namespace pid = params::param_id;

constexpr std::uint32_t kFlushDenormals = 0x8040;  // flush-to-zero and denormals-are-zero
constexpr double kFallbackSampleRate = 48000.0;

// Flush-to-zero and denormals-are-zero for the scope; the caller's mode comes back on every way out.
class FloatModeScope {
 public:
  FloatModeScope() noexcept : saved_(_mm_getcsr()) {
    const std::uint32_t wanted = saved_ | kFlushDenormals;
    if (wanted != saved_) _mm_setcsr(wanted);
  }
  ~FloatModeScope() {
    if (_mm_getcsr() != saved_) _mm_setcsr(saved_);
  }
  FloatModeScope(const FloatModeScope&) = delete;
  FloatModeScope& operator=(const FloatModeScope&) = delete;

 private:
  std::uint32_t saved_;
};

template <class T>
bool same_bits(T a, T b) noexcept {
  if constexpr (sizeof(T) == 4) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  } else {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  }
}

// Bit test, so it holds while denormals read as zero.
template <class T>
bool is_subnormal(T v) noexcept {
  if constexpr (sizeof(T) == 4) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0;
  } else {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits & 0x7FF0000000000000ull) == 0 && (bits & 0x000FFFFFFFFFFFFFull) != 0;
  }
}

// The crossfade of the chain: exact at rest.
template <class T>
T blend(T p, T q, T w) noexcept {
  if (same_bits(p, q)) return p;
  if (w == T(1)) return q;
  return p + (q - p) * w;
}

// max that takes a new value over a NaN and ignores a NaN: one comparison
// while v is not above the peak, as it mostly is not.
inline void raise_peak(float& peak, float v) noexcept {
  if (!(v <= peak) && !std::isnan(v)) peak = v;
}

// The largest magnitude of x[0 .. n - 1], each taken as a float, that is no
// NaN; 0 where there is none. As raise_peak over them one by one would raise a
// peak that is no NaN, in any order: four lanes at a time.
template <class T>
float peak_magnitude(const T* x, std::uint64_t n) noexcept {
  const __m128 sign = _mm_set1_ps(-0.0f);
  // maxps(a, b) answers b when either is NaN, so a NaN value never enters.
  __m128 best = _mm_setzero_ps();
  std::uint64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 v;
    if constexpr (std::is_same_v<T, float>) {
      v = _mm_loadu_ps(x + i);
    } else {
      v = _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(x + i)), _mm_cvtpd_ps(_mm_loadu_pd(x + i + 2)));
    }
    best = _mm_max_ps(_mm_andnot_ps(sign, v), best);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, best);
  float peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  for (; i < n; ++i) raise_peak(peak, std::fabs(static_cast<float>(x[i])));
  return peak;
}

DeviceError engine_error(const OversamplingError& e) noexcept { return DeviceError{e.message.data(), e.kind}; }

// The clip trace reads the curve under these field names.
struct TraceCurve {
  double knee;
  double ceiling;
  double span;
  double exponent;
  bool hard;
};

double sanitize_rate(double sample_rate) noexcept {
  if (!(sample_rate >= 1.0 && sample_rate <= kMaxSampleRate)) return kFallbackSampleRate;
  return sample_rate;
}

// A value event for one of the ten parameters, cleaned as every writer
// cleans it; an unknown id or a NaN for a continuous parameter is dropped.
std::optional<double> parameter_value(std::uint32_t id, double value) noexcept {
  if (id >= params::kParamCount) return std::nullopt;
  return params::sanitize_normalized(id, value);
}

// Whether a smoother pass would fill every array with its resting values:
// every ramp idle and every target as it stands (a retarget that would
// leave the ramp alone, as ParameterSmoother::set_targets decides it).
bool smoother_rests(const ParameterSmoother& smoother, const ParameterSnapshot& snapshot) noexcept {
  if (!smoother.initialised()) return false;
  const auto targets = ParameterSmoother::derived_targets(snapshot);
  for (ParameterSmoother::Slot slot = 0; slot < ParameterSmoother::kSlotCount; ++slot) {
    const LinearRamp& ramp = smoother.ramp(slot);
    if (!ramp.idle() || std::fabs(targets[slot] - ramp.target) >= 0x1p-52) return false;
  }
  return true;
}

template <class T>
T* channel_pointer(const drovik_audio_buffer::PortBufferWindow<T>& window, std::size_t channel, std::uint64_t offset,
                   std::uint64_t length) noexcept {
  const std::span<T> samples = window.channels[channel];
  const std::uint64_t start = window.offset + offset;
  if (samples.data() == nullptr || start < window.offset || start > samples.size() || length > samples.size() - start) {
    return nullptr;
  }
  return samples.data() + start;
}

}  // namespace

// ---- Settings ---------------------------------------------------------------------

ParameterSnapshot read_snapshot(const params::ParameterStore& store) noexcept { return store.snapshot(); }

// ---- Construction -----------------------------------------------------------------

ProcessorCore::ProcessorCore(std::shared_ptr<params::ParameterStore> store_handle,
                             std::shared_ptr<telemetry::AtomicTelemetry> telemetry_handle,
                             std::uint64_t max_block_length, double rate, const ParameterSnapshot& stored)
    : ramp_length(parameter_ramp_length(rate)),
      monitor(rate, std::min(max_block_length, kMaxChunk), ramp_length),
      meter_frame(rate, max_block_length),
      loudness(rate, std::min(max_block_length, kMaxChunk)),
      limiter(rate),
      smoother(stored, rate),
      true_peak{true_peak::TruePeakMeter(rate), true_peak::TruePeakMeter(rate)},
      store(std::move(store_handle)),
      telemetry(std::move(telemetry_handle)),
      sample_rate(rate),
      max_block(max_block_length),
      chunk(std::min(max_block_length, kMaxChunk)) {
  visibility_generation = telemetry->visibility_counter();
  telemetry_visible = (visibility_generation & 1) != 0;
}

template <class T>
PrecisionState<T>::PrecisionState(const params::ParameterStore& store, const ParameterSnapshot& stored,
                                  std::uint64_t max_block, double sample_rate, std::shared_ptr<EngineMemory> memory)
    : scratch(std::make_shared<EngineScratch<T>>(std::move(memory))),
      wet_engine(max_block, sample_rate, read_engine_settings(store).factor, store.filter_order(),
                 !store.adaa_enabled(), read_engine_settings(store).minimum_phase, Kernels::Simd, scratch),
      dry_engine(max_block, sample_rate, read_engine_settings(store).factor, store.filter_order(), true,
                 read_engine_settings(store).minimum_phase, Kernels::Simd, scratch),
      delta_engine(max_block, sample_rate, read_engine_settings(store).factor, store.filter_order(),
                   !store.adaa_enabled(), read_engine_settings(store).minimum_phase, Kernels::Simd, scratch),
      smoothed(stored, max_block),
      strict_ceiling(sample_rate, max_block, read_engine_settings(store).strict_ceiling_mode),
      residual_weights(max_block, T(0)),
      records(max_latency_samples(raw_input_bypass.latency_tables()), std::min(max_block, kMaxChunk)) {
  wet_engine.attach_residual();
  for (Pair* pair : {&gained_input, &wet, &raw_input, &filtered_dry, &delta, &aligned_raw_input, &residual,
                     &aligned_gained_input, &match_processed, &match_reference}) {
    for (auto& channel : *pair) channel.assign(max_block, T(0));
  }
}

template <class T>
template <class S>
void PrecisionState<T>::take_live_state(PrecisionState<S>& source) {
  wet_engine.take_running_state(source.wet_engine);
  dry_engine.take_running_state(source.dry_engine);
  delta_engine.take_running_state(source.delta_engine);
  raw_input_bypass.take_running_state(source.raw_input_bypass);
  gained_input_bypass.take_running_state(source.gained_input_bypass);
  strict_ceiling.copy_state_from(source.strict_ceiling);
  records.copy_state_from(source.records);
}

template <class T>
void PrecisionState<T>::clear() noexcept {
  for (OversamplingEngine<T>* engine : {&wet_engine, &dry_engine, &delta_engine}) engine->restart();
  raw_input_bypass.clear();
  gained_input_bypass.clear();
  strict_ceiling.clear();
  records.clear();
}

template struct PrecisionState<float>;
template struct PrecisionState<double>;

VantrelProcessor::VantrelProcessor(std::shared_ptr<params::ParameterStore> store,
                                   std::shared_ptr<telemetry::AtomicTelemetry> telemetry, std::uint64_t max_block,
                                   double sample_rate)
    : core_(store, std::move(telemetry), std::min(max_block, kMaxBlockLength), sanitize_rate(sample_rate),
            read_snapshot(*store)),
      state32_(*store, read_snapshot(*store), core_.chunk, core_.sample_rate,
               std::make_shared<EngineMemory>(core_.chunk)),
      state64_(*store, read_snapshot(*store), core_.chunk, core_.sample_rate, state32_.scratch->memory),
      route_(read_engine_settings(*store)) {}

std::uint32_t VantrelProcessor::latency_samples() const noexcept {
  const OversamplingConfig& applied = state64_.wet_engine.active();
  const bool limiting = strict_ceiling_latency() != 0;
  return latency_for({applied.factor, applied.order, !applied.plain, applied.minimum_phase,
                      limiting ? params::StrictCeilingMode::Limiter : params::StrictCeilingMode::Off},
                     core_.sample_rate);
}

template <>
PrecisionState<float>& VantrelProcessor::state<float>() noexcept {
  return state32_;
}
template <>
PrecisionState<double>& VantrelProcessor::state<double>() noexcept {
  return state64_;
}

// ---- Entry ------------------------------------------------------------------------

DeviceResult<DeviceProcessResult> VantrelProcessor::process(DeviceProcessContext& context) {
  host_latency_ = context.host_latency;
  return std::visit([&](const auto& ports) { return run(ports, context); }, context.ports);
}

template <class T>
DeviceResult<DeviceProcessResult> VantrelProcessor::run(const jelt_core_device::PortWindows<T>& ports,
                                                        DeviceProcessContext& context) {
  constexpr std::uint8_t kThis = sizeof(T) == 8 ? 2 : 1;
  // The engines of both sample types work in one memory: this block's type holds it.
  state32_.scratch->memory->hold<T>();
  if (active_precision_ != 0 && active_precision_ != kThis) {
    if constexpr (sizeof(T) == 8) {
      state64_.take_live_state(state32_);
    } else {
      state32_.take_live_state(state64_);
    }
  }
  active_precision_ = kThis;

  auto& outputs = [this]() -> std::array<T*, kMaxOutputChannels>& {
    if constexpr (sizeof(T) == 8) {
      return output64_;
    } else {
      return output32_;
    }
  }();
  BlockAudio<T> audio;
  audio.length = context.length;
  if (!ports.inputs.empty()) {
    const auto& window = ports.inputs[0];
    audio.has_input = true;
    audio.input_channels = std::min<std::size_t>(window.channel_count, window.channels.size());
    for (std::size_t c = 0; c < std::min<std::size_t>(audio.input_channels, 2); ++c) {
      audio.input[c] = channel_pointer(window, c, context.offset, context.length);
    }
  }
  if (!ports.outputs.empty()) {
    const auto& window = ports.outputs[0];
    audio.has_output = true;
    audio.output_channels = std::min<std::size_t>(window.channel_count, window.channels.size());
    const std::size_t written = std::min(audio.output_channels, kMaxOutputChannels);
    for (std::size_t c = 0; c < written; ++c) {
      outputs[c] = channel_pointer(window, c, context.offset, context.length);
    }
    audio.output = std::span<T*>(outputs.data(), written);
  }

  std::span<const drovik_event::DeviceEvent> events;
  if (context.input_events != nullptr) events = context.input_events->records();
  auto done = process_block(audio, events, context.offline, context.transport);
  if (!done) {
    for (T* out : audio.output) {
      if (out != nullptr) std::fill_n(out, audio.length, T(0));
    }
    return std::unexpected(done.error());
  }
  return DeviceProcessResult{false, jelt_core_device::DeviceProcessStatus::Continue};
}

DeviceResult<DeviceProcessResult> VantrelProcessor::flush_params(
    const drovik_event::EventQueue<drovik_event::DeviceParamEvent>& events) {
  bool unknown = false;
  for (const drovik_event::DeviceParamEvent& event : events) {
    if (event.kind != drovik_event::ParamEventKind::Value) continue;
    if (event.param_id >= params::kParamCount) {
      unknown = true;
      continue;
    }
    core_.store->set_value(event.param_id, event.value);  // the store cleans it
  }
  if (unknown) return std::unexpected(DeviceError{"Unknown parameter id", ErrorKind::InvalidArgument});
  return DeviceProcessResult{false, jelt_core_device::DeviceProcessStatus::Continue};
}

void VantrelProcessor::reset() noexcept {
  state32_.clear();
  state64_.clear();
  core_.limiter.restart();
  core_.smoother.restart();
  core_.monitor.settle();
  core_.residual_started = false;  // the residual weight snaps to its route
}

// ---- Block --------------------------------------------------------------------------

const EngineSettings& VantrelProcessor::route_for(const EngineSettings& wanted) noexcept {
  if (wanted == route_) return route_;
  if (!host_latency_ || latency_for(wanted, core_.sample_rate) == *host_latency_) {
    route_ = wanted;
    return route_;
  }
  // What sets the latency stays (factor, filter order, phase, the limiter's
  // look-ahead); the rest of the change (ADAA, a hard clip for none) is heard
  // at once.
  const bool limiting = route_.strict_ceiling_mode == params::StrictCeilingMode::Limiter;
  EngineSettings kept = wanted;
  kept.factor = route_.factor;
  kept.order = route_.order;
  kept.minimum_phase = route_.minimum_phase;
  if ((wanted.strict_ceiling_mode == params::StrictCeilingMode::Limiter) != limiting)
    kept.strict_ceiling_mode = route_.strict_ceiling_mode;
  route_ = kept;
  return route_;
}

void VantrelProcessor::prepare_block(std::uint64_t length, bool offline,
                                     const std::optional<drovik_event::Transport>& transport) {
  ProcessorCore& core = core_;
  std::optional<ClockReading> clock;
  if (!offline) {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    clock = ClockReading{static_cast<std::uint64_t>(seconds.count()),
                         static_cast<std::uint32_t>(std::chrono::nanoseconds(since - seconds).count())};
  }
  if (!core.loudness.begin_block(transport, length, core.telemetry->integrated_reset_counter(), clock)) {
    core.telemetry->reset_maxima();
  }

  MonitorStage& monitor = core.monitor;
  if (offline) {
    monitor.force_off();
  } else {
    monitor.requested_mode = params::known_or_off(core.store->monitor_mode());
  }
  monitor.match_disabled = !core.store->loudness_match_enabled();

  const bool delta_needed = monitor.requested_mode == MonitorMode::Delta || monitor.delta_ramp().current > 0.0 ||
                            !monitor.delta_ramp().idle();
  if (!delta_needed) {
    monitor.delta_warmup_armed = false;
  } else if (!monitor.delta_warmup_armed) {
    // The delta path starts from silence, never from the memory of its last run.
    monitor.delta_warmup_remaining = monitor.delta_warmup_length();
    monitor.delta_warmup_armed = true;
    state32_.delta_engine.reset();
    state64_.delta_engine.reset();
  }
  core.delta_engine_active = delta_needed;

  const std::uint64_t visibility = core.telemetry->visibility_counter();
  core.telemetry_visible = (visibility & 1) != 0;
  if (core.telemetry_visible && visibility != core.visibility_generation) {
    core.meter_frame.clip_trace.restart();
    core.telemetry->restart_stream(core.sample_rate);
  }
  core.visibility_generation = visibility;

  core.meter_frame.meters.begin_block(length);
  core.meter_frame.clip_trace.begin_block(std::max<std::uint64_t>(length, 1));
}

void VantrelProcessor::finish_block(const ParameterSnapshot& snapshot) {
  ProcessorCore& core = core_;
  telemetry::BlockMeters& m = core.meter_frame.meters;
  constexpr const params::ParamDecl& kCeiling = params::PARAMETERS[pid::kCeiling];
  constexpr const params::ParamDecl& kCleanBelow = params::PARAMETERS[pid::kCleanBelow];
  m.curve = static_cast<float>(snapshot[pid::kCurve]);
  const double ceiling_db = params::unit_from_normalized(kCeiling, params::clamp01(snapshot[pid::kCeiling]));
  const double clean =
      params::knee_start_value(snapshot[pid::kCleanBelow], snapshot[pid::kSoftClipEnable], snapshot[pid::kCeiling]);
  m.ceiling_db = static_cast<float>(ceiling_db);
  m.clean_below_db = static_cast<float>(params::unit_from_normalized(kCleanBelow, params::clamp01(clean)));
  if (snapshot[pid::kBypass] >= 0.5) m.status = static_cast<std::uint8_t>(telemetry::kStatusBypassed);

  core.meter_frame.clip_trace.close_block();
  // The readings change once per 10 ms slice (and on a reset): written only then.
  const LoudnessReadings readings = core.loudness.publish();
  if (!core.published_loudness || core.published_loudness->values != readings.values ||
      core.published_loudness->generation != readings.generation) {
    core.telemetry->loudness().write(readings.values, readings.generation);
    core.published_loudness = readings;
  }
  core.telemetry->publish_block(core.meter_frame);
  core.telemetry->set_loudness_match_db(core.monitor.published_match_db());
}

template <class T>
DeviceResult<void> VantrelProcessor::process_block(const BlockAudio<T>& audio,
                                                   std::span<const drovik_event::DeviceEvent> events, bool offline,
                                                   const std::optional<drovik_event::Transport>& transport) {
  const FloatModeScope float_mode;
  const std::uint64_t length = audio.length;
  if (length > core_.max_block) return std::unexpected(engine_error(oversampling_errors::kBlockTooLong));

  prepare_block(length, offline, transport);
  // Read once: every range of the block runs with the same engine settings;
  // a change made meanwhile applies from the next block, or, when it alters
  // the latency the host holds, from the host's restart.
  const EngineSettings settings = route_for(read_engine_settings(*core_.store));
  ParameterSnapshot snapshot = read_snapshot(*core_.store);

  // The block runs in ranges of up to a chunk. An event retargets the
  // parameter ramps at its sample within a range; the range itself is not
  // cut. A stretch starts at the block's start and at every event's sample
  // that the ramps had not reached, and again every chunk after it: the
  // monitor takes its requested mode only there.
  const std::uint64_t chunk = core_.chunk;
  std::size_t next = 0;
  std::uint64_t pos = 0;      // where the ramps stand
  std::uint64_t stretch = 0;  // where the stretch `pos` is in started
  for (std::uint64_t from = 0; from < length; from += chunk) {
    const std::uint64_t to = std::min(length, from + chunk);
    const auto ramps_to = [&](std::uint64_t end) {
      while (pos < end) {
        const std::uint64_t into = pos - stretch;
        const std::uint64_t piece_end = std::min(end, stretch + (into / chunk + 1) * chunk);
        smooth_part<T>(pos - from, piece_end - pos, snapshot, into % chunk == 0);
        pos = piece_end;
      }
    };
    for (; next < events.size(); ++next) {
      const drovik_event::DeviceEvent& event = events[next];
      const std::uint64_t time = event.time();
      if (time > length) continue;
      if (time >= to) break;
      if (pos < time) {
        ramps_to(time);
        stretch = time;
      }
      apply_event(event, snapshot);
    }
    ramps_to(to);
    core_.smoother.finish(state<T>().smoothed, to - from);
    if (auto done = process_range(audio, from, to, settings); !done) return done;
  }
  for (; next < events.size(); ++next) {
    if (events[next].time() <= length) apply_event(events[next], snapshot);
  }

  finish_block(snapshot);
  return {};
}

void VantrelProcessor::apply_event(const drovik_event::DeviceEvent& event, ParameterSnapshot& snapshot) noexcept {
  if (event.kind() != drovik_event::DeviceEventKind::Param) return;
  const auto* param = std::get_if<drovik_event::DeviceParamEvent>(&event.body);
  if (param == nullptr || param->kind == drovik_event::ParamEventKind::Modulation) return;
  if (const auto v = parameter_value(param->param_id, param->value)) {
    core_.store->set_value(param->param_id, *v);
    snapshot[param->param_id] = *v;
  }
}

template <class T>
void VantrelProcessor::smooth_part(std::uint64_t offset, std::uint64_t n, const ParameterSnapshot& snapshot,
                                   bool takes_mode) {
  PrecisionState<T>& state = this->state<T>();
  SmoothedParameters<T>& sm = state.smoothed;
  ParameterSmoother& smoother = core_.smoother;
  if (offset == 0) {
    // At rest the arrays already hold what the smoother would fill them
    // with, as far as its last resting fill of this sample type reached.
    const bool rests = smoother_rests(smoother, snapshot);
    if (!(rests && state.resting_fill >= n && state.resting_generation == core_.smoother_generation)) {
      smoother.begin(sm, 0, snapshot);
      state.resting_fill = rests ? n : 0;
      state.resting_generation = ++core_.smoother_generation;
    }
  } else {
    // An event's sample: the arrays it retargets are filled up to it.
    state.resting_fill = 0;
    ++core_.smoother_generation;
    smoother.change(sm, offset, snapshot);
  }
  core_.monitor.update(offset, n, takes_mode);
}

// ---- Range steps ----------------------------------------------------------------------
//
// A range is up to a chunk of the block, its parameter and monitor ramps
// already filled (smooth_part). Its steps, in order: the strict ceiling's
// mode ramps, configure_engines, delay_records, fill_residual_weights,
// shape_channels, limit_channels, mix_outputs, meter_loudness,
// silence_outputs.

namespace {

// Which of the (up to two) channels the chain processed in this range.
using ProcessedChannels = std::array<bool, 2>;

// How the residual path joins the wet signal in this range.
struct ResidualUse {
  bool path = false;  // the wet engine produces a residual
  bool all = false;   // every sample takes the residual route alone
  bool any = false;   // some sample has a non-zero residual weight
};

// The three engines take the block's settings; a change starts their fade.
template <class T>
DeviceResult<void> configure_engines(PrecisionState<T>& state, std::uint64_t n, const EngineSettings& settings) {
  const bool plain = !settings.adaa;
  if (auto r = state.wet_engine.configure(n, settings.factor, settings.order, plain, settings.minimum_phase); !r) {
    return std::unexpected(engine_error(r.error()));
  }
  if (auto r = state.dry_engine.configure(n, settings.factor, settings.order, true, settings.minimum_phase); !r) {
    return std::unexpected(engine_error(r.error()));
  }
  if (auto r = state.delta_engine.configure(n, settings.factor, settings.order, plain, settings.minimum_phase); !r) {
    return std::unexpected(engine_error(r.error()));
  }
  return {};
}

// The shaping records of the range as each stage reads them: the engines
// shape their oversampled block with the records of the input it lags
// behind, and the strict ceiling limits the wet signal, the route's latency
// behind the input, with the ceiling that signal was shaped with. Samples
// before a switch keep the lags of the configuration they run on.
template <class T>
void delay_records(PrecisionState<T>& state, std::uint64_t n) {
  const OversamplingEngine<T>& engine = state.wet_engine;
  const LatencyAlignedBypass<T>& tables = state.raw_input_bypass;
  const auto lags = [&tables](const OversamplingConfig& config) {
    return typename RecordDelay<T>::Lags{configuration_latency(tables.shaping_tables(), config),
                                         configuration_latency(tables.latency_tables(), config)};
  };
  const SmoothedParameters<T>& sm = state.smoothed;
  state.records.push(sm.clip_curve, sm.inflator, n, lags(engine.previous_active()), lags(engine.active()),
                     engine.switch_index().value_or(0), sm.records_held);
}

// Whether a configuration of the wet engine takes the residual route:
// linear phase at factor 2 or more, with a residual path to carry it.
template <class T>
bool residual_route(const OversamplingEngine<T>& engine, const OversamplingConfig& config) {
  return engine.has_residual() && !config.minimum_phase && config.factor >= 2;
}

// Sets the weight's course for a route: it glides in when the route has a
// residual and drops out at once when it has none.
void steer_residual_weight(ProcessorCore& core, bool route) {
  LinearRamp& weight = core.residual_weight;
  if (!route) {
    weight.snap(0.0);
  } else if (!core.residual_started) {
    weight.snap(1.0);
  } else {
    weight.retarget(1.0, core.ramp_length);
  }
  core.residual_started = true;
}

template <class T>
void fill_weights(LinearRamp& weight, T* weights, std::uint64_t n) {
  if (weight.idle()) {
    std::fill_n(weights, n, static_cast<T>(weight.current));
  } else {
    for (std::uint64_t i = 0; i < n; ++i) weights[i] = static_cast<T>(weight.advance());
  }
}

// The residual weight of every sample. The samples before a configuration
// switch in this range run on the configuration they had, so they keep its
// route; the route of the new one starts at the switch sample.
template <class T>
ResidualUse fill_residual_weights(ProcessorCore& core, PrecisionState<T>& state, std::uint64_t n) {
  const OversamplingEngine<T>& engine = state.wet_engine;
  const std::uint64_t split = std::min<std::uint64_t>(engine.switch_index().value_or(0), n);
  T* weights = state.residual_weights.data();
  ResidualUse use;
  if (split > 0) {
    const bool before = residual_route(engine, engine.previous_active());
    steer_residual_weight(core, before);
    fill_weights(core.residual_weight, weights, split);
    use.path = before;
  }
  const bool after = residual_route(engine, engine.active());
  steer_residual_weight(core, after);
  fill_weights(core.residual_weight, weights + split, n - split);
  use.path = use.path || after;
  use.all = use.path && std::all_of(weights, weights + n, [](T w) { return w == T(1); });
  use.any = std::any_of(weights, weights + n, [](T w) { return w != T(0); });
  return use;
}

// The raw and the gained input of one channel.
template <class T>
void take_input(const SmoothedParameters<T>& sm, const T* in, T* raw, T* gained, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const T x = in[i];
    const T g = sm.input_gain[i];
    raw[i] = x;
    // Bounded as the engines bound it, so the gained bypass and the
    // residual built from it never overflow either.
    gained[i] = bounded_for_filters(g == T(1) ? x : g * x);
  }
}

// Both channels, where both are present, through the wet and the dry engine
// side by side (process_channels_beside); their inputs are then taken.
template <class T>
[[gnu::noinline]] std::optional<std::array<ShapingReport, 2>> shape_side_by_side(
    PrecisionState<T>& state, const BlockAudio<T>& audio, std::uint64_t start, std::uint64_t n,
    const ShapingSettings<T>& clip_settings, bool& inputs_taken) {
  for (std::size_t c = 0; c < 2; ++c) {
    if (audio.input[c] == nullptr || c >= audio.output.size() || audio.output[c] == nullptr) return std::nullopt;
  }
  for (std::size_t c = 0; c < 2; ++c) {
    take_input(state.smoothed, audio.input[c] + start, state.raw_input[c].data(), state.gained_input[c].data(), n);
  }
  inputs_taken = true;
  const auto span_of = [n](auto& pair, std::size_t c) { return std::span<T>(pair[c].data(), n); };
  return state.wet_engine.process_channels_beside(state.dry_engine,
                                                  {span_of(state.gained_input, 0), span_of(state.gained_input, 1)},
                                                  {span_of(state.wet, 0), span_of(state.wet, 1)}, clip_settings,
                                                  {span_of(state.raw_input, 0), span_of(state.raw_input, 1)},
                                                  {span_of(state.filtered_dry, 0), span_of(state.filtered_dry, 1)});
}

// Per channel: input gain, the wet engine (shaped), the dry engine (filters
// only), the aligned bypasses, the delta engine, and the residual crossfade.
template <class T>
DeviceResult<ProcessedChannels> shape_channels(ProcessorCore& core, PrecisionState<T>& state,
                                               const BlockAudio<T>& audio, std::uint64_t start, std::uint64_t n,
                                               std::size_t limit, const ResidualUse& residual_use) {
  SmoothedParameters<T>& sm = state.smoothed;
  telemetry::BlockMeters& meters = core.meter_frame.meters;
  const T* weights = state.residual_weights.data();
  ProcessedChannels processed{};
  const bool held = state.records.shaping_held();
  const shaping::Clip<T> clip{state.records.shaping_curves(), state.records.shaping_inflators(),
                              state.wet_engine.active().plain, held};
  const ShapingSettings<T> clip_settings = clip;
  const ShapingSettings<T> filters_only = shaping::FiltersOnly{};
  const ShapingSettings<T> clip_delta = shaping::ClipDelta<T>{state.records.shaping_curves(), held};

  // Off the residual route both channels may run through the wet and the dry engine side by side.
  std::optional<std::array<ShapingReport, 2>> side_by_side;
  bool inputs_taken = false;
  if (!residual_use.path && state.wet_engine.active().minimum_phase && limit >= 2) {
    side_by_side = shape_side_by_side(state, audio, start, n, clip_settings, inputs_taken);
  }

  for (std::size_t c = 0; c < limit; ++c) {
    const T* in = audio.input[c];
    if (in == nullptr || c >= audio.output.size() || audio.output[c] == nullptr) continue;
    processed[c] = true;
    in += start;
    const std::span<T> raw(state.raw_input[c].data(), n);
    const std::span<T> gained(state.gained_input[c].data(), n);
    const std::span<T> wet(state.wet[c].data(), n);
    const std::span<T> dry(state.filtered_dry[c].data(), n);
    const std::span<T> delta(state.delta[c].data(), n);
    const std::span<T> aligned_raw(state.aligned_raw_input[c].data(), n);
    const std::span<T> residual(state.residual[c].data(), n);
    const std::span<T> aligned_gained(state.aligned_gained_input[c].data(), n);

    if (!inputs_taken) take_input(sm, in, raw.data(), gained.data(), n);

    std::expected<ShapingReport, OversamplingError> report;
    // Off the residual route the dry engine may run beside the wet one.
    bool dry_done = false;
    if (side_by_side) {
      std::fill(residual.begin(), residual.end(), T(0));
      report = (*side_by_side)[c];
      dry_done = true;
    } else if (residual_use.all) {
      report = state.wet_engine.process_channel(c, gained, std::nullopt, clip_settings, residual);
    } else if (residual_use.path) {
      report = state.wet_engine.process_channel(c, gained, wet, clip_settings, residual);
    } else {
      std::fill(residual.begin(), residual.end(), T(0));
      if (auto beside =
              state.wet_engine.process_channel_beside(state.dry_engine, c, gained, wet, clip_settings, raw, dry)) {
        report = *beside;
        dry_done = true;
      } else {
        report = state.wet_engine.process_channel(c, gained, wet, clip_settings, std::nullopt);
      }
    }
    if (!report) return std::unexpected(engine_error(report.error()));
    const float reduction = static_cast<float>(report->gain_reduction_db);
    raise_peak(meters.gain_reduction[c], reduction);
    meters.clip_activity[c] = std::max(meters.clip_activity[c], report->activity);

    // The aligned gained input is the base of the wet signal on the residual
    // route: it follows the wet engine's configuration and fades, so a change
    // that fades the wet engine alone (ADAA) never lets it through unclipped.
    state.gained_input_bypass.process(state.wet_engine, c, gained, aligned_gained);
    if (!residual_use.all && !dry_done) {
      auto r = state.dry_engine.process_channel(c, raw, dry, filters_only, std::nullopt);
      if (!r) return std::unexpected(engine_error(r.error()));
    }
    // The aligned input is the bypassed and the dry signal: a change of the
    // route never moves it (the host holds the latency, so its delay stays).
    state.raw_input_bypass.process(state.dry_engine, c, raw, aligned_raw, LatencyAlignedBypass<T>::Fade::Ignore);
    if (core.delta_engine_active) {
      auto r = state.delta_engine.process_channel(c, gained, delta, clip_delta, std::nullopt);
      if (!r) return std::unexpected(engine_error(r.error()));
    } else {
      std::fill(delta.begin(), delta.end(), T(0));
    }

    if (residual_use.any) {
      for (std::uint64_t i = 0; i < n; ++i) {
        const T w = weights[i];
        if (w == T(0)) continue;
        const T a = aligned_gained[i];
        const T r = residual[i];
        const T alt = r == T(0) ? a : a + r;
        wet[i] = blend(wet[i], alt, w);
        dry[i] = blend(dry[i], aligned_raw[i], w);
      }
    }
  }
  return processed;
}

// The strict ceiling's limiter sees the processed channels together.
template <class T>
void limit_channels(ProcessorCore& core, PrecisionState<T>& state, const ProcessedChannels& processed,
                    std::size_t limit, std::uint64_t n) {
  std::array<std::span<const T>, 2> limiter_input{};
  for (std::size_t c = 0; c < 2; ++c) {
    if (processed[c]) limiter_input[c] = std::span<const T>(state.wet[c].data(), n);
  }
  state.strict_ceiling.run_limiter(core.limiter, limiter_input, limit, n, state.records.ceiling_curves());
}

// Per sample: strict ceiling, dry/wet, output gain, monitoring, host bypass,
// the output sample, and every meter tap.
template <class T>
void mix_outputs(ProcessorCore& core, PrecisionState<T>& state, const BlockAudio<T>& audio,
                 const ProcessedChannels& processed, std::uint64_t start, std::uint64_t n) {
  SmoothedParameters<T>& sm = state.smoothed;
  telemetry::BlockMeters& meters = core.meter_frame.meters;
  auto& match = core.monitor.loudness_match();
  const std::span<const double> bypass_weights = core.monitor.bypass_weights();
  const std::span<const double> delta_weights = core.monitor.delta_weights();
  const std::span<const double> match_gains = core.monitor.match_gains();
  telemetry::ClipTrace& trace = core.meter_frame.clip_trace;
  const std::span<const ClipCurveParams<T>> ceilings = state.records.ceiling_curves();
  // With both channels, the loudness match takes them together after the loop.
  const bool match_stereo = processed[0] && processed[1];
  const bool trace_visible = core.telemetry_visible;
  for (unsigned c = 0; c < 2; ++c) {
    if (!processed[c]) continue;
    T* out = audio.output[c] + start;
    const T* raw = state.raw_input[c].data();
    const T* gained = state.gained_input[c].data();
    // The strict ceiling's outputs take the place of its inputs: the limited
    // wet signal, and the side signals delayed as far as the limiter delays it.
    T* const wet = state.wet[c].data();
    T* const dry = state.filtered_dry[c].data();
    T* const delta = state.delta[c].data();
    T* const aligned_raw = state.aligned_raw_input[c].data();
    state.strict_ceiling.process_channel(c, n, {aligned_raw, dry, delta}, wet, ceilings);
    double* loudness_out = core.loudness.output_samples(c).data();
    true_peak::TruePeakMeter& true_peak = core.true_peak[c];
    T* match_processed = state.match_processed[c].data();
    T* match_reference = state.match_reference[c].data();
    const T* const dry_wet = sm.dry_wet.data();
    const T* const output_gain = sm.output_gain.data();
    const T* const bypass = sm.bypass.data();
    // The range's meter taps gather in locals, which no output store can
    // reach, and go back to the frame after the loop: the same sums in the
    // same order, the same maxima.
    float input_peak = meters.input_peak;
    float output_peak = meters.output_peak;
    double input_energy = meters.input_energy;
    double output_energy = meters.output_energy;
    telemetry::ChannelLevel input_level = meters.input[c];
    telemetry::ChannelLevel output_level = meters.output[c];
    telemetry::ChannelLevel clip_level = meters.clip_output[c];
    for (std::uint64_t i = 0; i < n; ++i) {
      const T ai = aligned_raw[i];
      const T fd = dry[i];
      const T dl = delta[i];
      const T wt = wet[i];

      const T g = dry_wet[i];
      T mix;
      if (g == T(0) || same_bits(fd, wt)) {
        mix = fd;
      } else if (g == T(1)) {
        mix = wt;
      } else {
        mix = (T(1) - g) * fd + g * wt;
      }
      const T gain = output_gain[i];
      const T y = gain == T(1) ? mix : gain * mix;

      const double mb = bypass_weights[i];
      T z = y;
      if (mb != 0.0) {
        const double k = match_gains[i];
        z = blend(y, k == 1.0 ? ai : static_cast<T>(ai * static_cast<T>(k)), static_cast<T>(mb));
      }
      const double md = delta_weights[i];
      const T u = md == 0.0 ? z : blend(z, dl, static_cast<T>(md));

      const T b = bypass[i];
      T o = u;
      T metered = y;
      if (b != T(0)) {
        o = blend(u, ai, b);
        metered = blend(y, ai, b);
      }
      if (match_stereo) {
        match_processed[i] = y;
        match_reference[i] = ai;
      } else {
        match.push_sample(c, i, static_cast<double>(y), static_cast<double>(ai));
      }
      // No output sample is subnormal: it would slow every plug-in after this one.
      out[i] = is_subnormal(o) ? T(0) : o;
      loudness_out[i] = static_cast<double>(metered);

      const float xf = static_cast<float>(raw[i]);
      const float mf = static_cast<float>(metered);
      const float wf = static_cast<float>(wt);
      input_energy += static_cast<double>(xf) * static_cast<double>(xf);
      output_energy += static_cast<double>(mf) * static_cast<double>(mf);
      input_level.energy += static_cast<double>(xf) * static_cast<double>(xf);
      output_level.energy += static_cast<double>(mf) * static_cast<double>(mf);
      clip_level.energy += static_cast<double>(wf) * static_cast<double>(wf);
      true_peak.push(mf);

      if (trace_visible) {
        const std::uint64_t slot = trace.slot_for(c, start + i);
        if (slot < trace.slot_count(c)) {
          const ClipCurveParams<T>& curve = sm.clip_curve[i];
          trace.record(
              c, slot, std::fabs(static_cast<float>(gained[i])),
              TraceCurve{static_cast<double>(curve.knee), static_cast<double>(curve.ceiling),
                         static_cast<double>(curve.knee_width), static_cast<double>(curve.exponent), curve.hard});
        }
      }
    }
    // The peaks of what the loop read and wrote, a vector at a time.
    const float input_magnitude = peak_magnitude(raw, n);
    const float output_magnitude = peak_magnitude(loudness_out, n);
    raise_peak(input_peak, input_magnitude);
    raise_peak(input_level.peak, input_magnitude);
    raise_peak(output_peak, output_magnitude);
    raise_peak(output_level.peak, output_magnitude);
    raise_peak(clip_level.peak, peak_magnitude(wet, n));
    input_level.samples += n;
    output_level.samples += n;
    clip_level.samples += n;
    meters.input_peak = input_peak;
    meters.output_peak = output_peak;
    meters.input_energy = input_energy;
    meters.output_energy = output_energy;
    meters.samples += n;
    meters.input[c] = input_level;
    meters.output[c] = output_level;
    meters.clip_output[c] = clip_level;
    raise_peak(meters.true_peak[c], true_peak.take_peak());
  }
  if (match_stereo) {
    match.push_stereo(state.match_processed[0].data(), state.match_processed[1].data(), state.match_reference[0].data(),
                      state.match_reference[1].data(), n);
  }
}

// The loudness meters take what was processed.
template <class T>
void meter_loudness(ProcessorCore& core, PrecisionState<T>& state, const ProcessedChannels& processed,
                    std::uint64_t n) {
  const std::uint64_t loudness_channels = processed[0] ? (processed[1] ? 2 : 1) : 0;
  core.loudness.process_block<T>(
      {std::span<const T>(state.raw_input[0].data(), n), std::span<const T>(state.raw_input[1].data(), n)},
      loudness_channels, n);
}

// Output channels from `first` on are silent for the range.
template <class T>
void silence_outputs(const BlockAudio<T>& audio, std::size_t first, std::uint64_t start, std::uint64_t n) {
  for (std::size_t c = first; c < audio.output.size(); ++c) {
    if (audio.output[c] != nullptr) std::fill_n(audio.output[c] + start, n, T(0));
  }
}

}  // namespace

template <class T>
DeviceResult<void> VantrelProcessor::process_range(const BlockAudio<T>& audio, std::uint64_t start, std::uint64_t end,
                                                   const EngineSettings& settings) {
  ProcessorCore& core = core_;
  PrecisionState<T>& state = this->state<T>();
  const std::uint64_t n = end - start;

  state.strict_ceiling.update_mode_ramps(core.limiter, n, settings.strict_ceiling_mode, core.ramp_length);
  auto& match = core.monitor.loudness_match();
  if (!audio.has_input || !audio.has_output) {
    // Nothing to play: an output without an input is silenced rather than left holding old samples.
    silence_outputs(audio, 0, start, n);
    match.end_block(n);
    return {};
  }

  if (auto configured = configure_engines(state, n, settings); !configured) return configured;
  delay_records(state, n);
  const ResidualUse residual_use = fill_residual_weights(core, state, n);
  const std::size_t limit = std::min<std::size_t>({audio.input_channels, audio.output_channels, 2});
  const auto processed = shape_channels(core, state, audio, start, n, limit, residual_use);
  if (!processed) return std::unexpected(processed.error());
  limit_channels(core, state, *processed, limit, n);
  mix_outputs(core, state, audio, *processed, start, n);
  meter_loudness(core, state, *processed, n);
  silence_outputs(audio, limit, start, n);
  match.end_block(n);
  return {};
}

template DeviceResult<void> VantrelProcessor::process_block<float>(const BlockAudio<float>&,
                                                                   std::span<const drovik_event::DeviceEvent>, bool,
                                                                   const std::optional<drovik_event::Transport>&);
template DeviceResult<void> VantrelProcessor::process_block<double>(const BlockAudio<double>&,
                                                                    std::span<const drovik_event::DeviceEvent>, bool,
                                                                    const std::optional<drovik_event::Transport>&);

}  // namespace vantrel_pro_core_device::processor

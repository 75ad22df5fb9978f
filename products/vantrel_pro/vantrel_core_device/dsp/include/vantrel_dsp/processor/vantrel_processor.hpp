// The clipper's audio-thread object: everything it touches is allocated at
// activation, for 32- and 64-bit samples alike; the host may change the
// sample type between any two blocks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "drovik_event/events.hpp"
#include "drovik_event/transport.hpp"
#include "jelt_core_device/core_device.hpp"
#include "vantrel_dsp/engine/latency_aligned_bypass.hpp"
#include "vantrel_dsp/engine/oversampling_engine.hpp"
#include "vantrel_dsp/meters/loudness_stage.hpp"
#include "vantrel_dsp/meters/true_peak_meter.hpp"
#include "vantrel_dsp/monitor/monitor.hpp"
#include "vantrel_dsp/processor/engine_settings.hpp"
#include "vantrel_dsp/smoothing/linear_ramp.hpp"
#include "vantrel_dsp/smoothing/parameter_smoothing.hpp"
#include "vantrel_dsp/smoothing/record_delay.hpp"
#include "vantrel_dsp/strict_ceiling/limiter.hpp"
#include "vantrel_dsp/strict_ceiling/strict_ceiling_stage.hpp"
#include "vantrel_dsp/telemetry/atomic_telemetry.hpp"
#include "vantrel_parameters/parameter_store.hpp"

namespace vantrel_pro_core_device::processor {

using jelt_core_device::DeviceError;
using jelt_core_device::DeviceProcessContext;
using jelt_core_device::DeviceProcessResult;
using jelt_core_device::DeviceResult;

// Every parameter's normalised value.
ParameterSnapshot read_snapshot(const params::ParameterStore& store) noexcept;

// The longest stretch the chain processes at once. Longer host blocks run in
// chunks of it (the chain is call-size invariant), so the per-range buffers,
// which the oversampling engines hold 64 times over, are sized for a chunk.
inline constexpr std::uint64_t kMaxChunk = 512;

// The part shared by both sample types.
struct ProcessorCore {
  ProcessorCore(std::shared_ptr<params::ParameterStore> store, std::shared_ptr<telemetry::AtomicTelemetry> telemetry,
                std::uint64_t max_block, double sample_rate, const ParameterSnapshot& stored);

  std::uint64_t ramp_length;
  MonitorStage monitor;
  telemetry::BlockMeterFrame meter_frame;
  LoudnessStage loudness;
  std::optional<LoudnessReadings> published_loudness;  // what the telemetry's loudness block holds
  strict_ceiling::StrictCeilingLimiter limiter;
  ParameterSmoother smoother;
  std::array<true_peak::TruePeakMeter, 2> true_peak;
  std::shared_ptr<params::ParameterStore> store;
  std::shared_ptr<telemetry::AtomicTelemetry> telemetry;
  std::uint64_t visibility_generation = 0;
  double sample_rate;
  std::uint64_t max_block;  // the host's longest block
  std::uint64_t chunk;      // the longest range: min(max_block, kMaxChunk)
  LinearRamp residual_weight;
  std::uint64_t smoother_generation = 0;  // counts the smoother's passes, of either sample type
  bool telemetry_visible = false;
  bool delta_engine_active = false;
  bool residual_started = false;
};

// The part that exists once per sample type T.
template <class T>
struct PrecisionState {
  // `memory`: the engines' working memory, shared with the other sample type.
  PrecisionState(const params::ParameterStore& store, const ParameterSnapshot& stored, std::uint64_t max_block,
                 double sample_rate, std::shared_ptr<EngineMemory> memory);

  using Pair = std::array<std::vector<T>, 2>;

  std::shared_ptr<EngineScratch<T>> scratch;  // the working buffers of the three engines, which run in turn
  OversamplingEngine<T> wet_engine;
  OversamplingEngine<T> dry_engine;
  OversamplingEngine<T> delta_engine;
  LatencyAlignedBypass<T> raw_input_bypass;
  LatencyAlignedBypass<T> gained_input_bypass;
  Pair gained_input;
  Pair wet;
  Pair raw_input;
  Pair filtered_dry;
  Pair delta;
  Pair aligned_raw_input;
  Pair residual;
  Pair aligned_gained_input;
  // What the loudness match takes per channel (the processed signal and its
  // reference), gathered so both channels go through its filters together.
  Pair match_processed;
  Pair match_reference;
  SmoothedParameters<T> smoothed;
  // `smoothed` holds the smoother's resting values in its first
  // resting_fill entries while the smoother has not run since
  // (ProcessorCore::smoother_generation is still resting_generation).
  std::uint64_t resting_fill = 0;
  std::uint64_t resting_generation = 0;
  StrictCeilingStage<T> strict_ceiling;
  std::vector<T> residual_weights;
  // The shaping records as the engines and the strict ceiling read them.
  RecordDelay<T> records;

  // Clears every filter, delay line and crossfade of this sample type.
  void clear() noexcept;

  // Carries the live filter and delay state of the other sample type's twin.
  template <class S>
  void take_live_state(PrecisionState<S>& source);
};

// The audio of one block as the chain sees it: up to two channels per side;
// a side with no port is absent, a channel without samples is null.
template <class T>
struct BlockAudio {
  bool has_input = false;
  bool has_output = false;
  std::size_t input_channels = 0;
  std::size_t output_channels = 0;
  std::array<const T*, 2> input{};
  // Every output channel of the port (beyond two only to be silenced).
  std::span<T*> output;
  std::uint64_t length = 0;
};

class VantrelProcessor final : public jelt_core_device::DeviceProcessor {
 public:
  // Outputs beyond this count are not written (the device offers mono and stereo).
  static constexpr std::size_t kMaxOutputChannels = 8;

  // Builds everything for `max_block` samples at `sample_rate`. A rate that is
  // not finite and positive is taken as 48 kHz, and a block length above the
  // activation limit is cut to it, so construction always succeeds.
  VantrelProcessor(std::shared_ptr<params::ParameterStore> store, std::shared_ptr<telemetry::AtomicTelemetry> telemetry,
                   std::uint64_t max_block, double sample_rate);

  DeviceResult<DeviceProcessResult> process(DeviceProcessContext& context) override;
  DeviceResult<DeviceProcessResult> flush_params(
      const drovik_event::EventQueue<drovik_event::DeviceParamEvent>& events) override;
  // Clears the audio path of both sample types: the engines' filters, ADAA
  // and residual memory, the bypass and strict-ceiling delay lines, the
  // limiter, and every fade and parameter glide, which land on their
  // targets. The meters keep their readings: they measure what was played,
  // and their own resets (the page, the transport) decide when to forget it.
  void reset() noexcept override;

  // Runs one block of the given sample type; the entry above picks the state.
  template <class T>
  DeviceResult<void> process_block(const BlockAudio<T>& audio, std::span<const drovik_event::DeviceEvent> events,
                                   bool offline, const std::optional<drovik_event::Transport>& transport);

  // What activation reads back for the latency: the 64-bit wet engine's
  // configuration and the strict ceiling's look-ahead at construction.
  const OversamplingConfig& wet_engine_config() const noexcept { return state64_.wet_engine.active(); }
  std::uint32_t strict_ceiling_latency() const noexcept { return state64_.strict_ceiling.latency_at_construction(); }
  // Their sum in base-rate samples, as the dry path is delayed (latency_for
  // the applied configuration).
  std::uint32_t latency_samples() const noexcept;

  std::uint8_t active_precision() const noexcept { return active_precision_; }
  const ProcessorCore& core() const noexcept { return core_; }
  const PrecisionState<float>& state32() const noexcept { return state32_; }
  const PrecisionState<double>& state64() const noexcept { return state64_; }

 private:
  template <class T>
  PrecisionState<T>& state() noexcept;
  template <class T>
  DeviceResult<DeviceProcessResult> run(const jelt_core_device::PortWindows<T>& ports, DeviceProcessContext& context);
  // Runs samples [start, end) of the block, at most a chunk, through the
  // chain; their parameter and monitor ramps are filled.
  template <class T>
  DeviceResult<void> process_range(const BlockAudio<T>& audio, std::uint64_t start, std::uint64_t end,
                                   const EngineSettings& settings);
  // The range's parameter ramps take the values of `snapshot` from entry
  // `offset` on (the smoother fills their arrays up to each event's entry
  // and, at the range's end, the rest); the monitor's ramps fill entries
  // [offset, offset + n).
  template <class T>
  void smooth_part(std::uint64_t offset, std::uint64_t n, const ParameterSnapshot& snapshot, bool takes_mode);
  // A parameter value event takes effect in the store and the snapshot.
  void apply_event(const drovik_event::DeviceEvent& event, ParameterSnapshot& snapshot) noexcept;
  // The settings a block runs with: `wanted` (the store's) when no host
  // holds a latency of this activation or theirs is the one it holds;
  // otherwise `wanted` on the last route's factor, filter order, phase and
  // limiter, until the host activates the processor's successor. The output
  // stays delayed by what the host compensates.
  const EngineSettings& route_for(const EngineSettings& wanted) noexcept;
  void prepare_block(std::uint64_t length, bool offline, const std::optional<drovik_event::Transport>& transport);
  void finish_block(const ParameterSnapshot& snapshot);

  ProcessorCore core_;
  PrecisionState<float> state32_;
  PrecisionState<double> state64_;
  std::uint8_t active_precision_ = 0;
  EngineSettings route_;                       // the settings the last block ran with
  std::optional<std::uint32_t> host_latency_;  // the latency the host holds, once a block went through
  std::array<float*, kMaxOutputChannels> output32_{};
  std::array<double*, kMaxOutputChannels> output64_{};
};

}  // namespace vantrel_pro_core_device::processor

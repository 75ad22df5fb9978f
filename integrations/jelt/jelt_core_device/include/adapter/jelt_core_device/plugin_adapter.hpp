// Adapts a product's CoreDevice to the plug-in core interface: activation,
// the audio-thread processor with its pre-allocated event queues, parameter
// flushes, and the extension objects.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "drovik_audio_buffer/audio_port_buffer_resource.hpp"
#include "drovik_event/events.hpp"
#include "drovik_event/transport.hpp"
#include "jelt_clap_adapter/interface/plugin_core.hpp"
#include "jelt_clap_adapter/interface/process.hpp"
#include "jelt_core_device/core_device.hpp"
#include "jelt_core_device/device_mutex.hpp"
#include "jelt_core_device/latency_cell.hpp"
#include "jelt_core_device/notification_sink.hpp"
#include "jelt_core_device/param_scale.hpp"
#include "jelt_core_device/ports.hpp"
#include "jelt_core_device/state.hpp"

namespace jelt_core_device::plugin_adapter {

inline constexpr std::string_view kLogTarget = "jelt_core_device::plugin_adapter";

namespace iface = jelt_clap_adapter::plugin_interface;
using notification_sink::CoreDeviceNotificationSink;
using notification_sink::ParamOutputQueue;

// The device's transport from the host's; none when the host gave none.
std::optional<drovik_event::Transport> transport_from_clap(const std::optional<iface::TransportInfo>& info,
                                                           bool not_vst3) noexcept;

// Walks the host's input events once per block, alongside the frames: each
// event is decoded and scaled once. Hosts send events in time order.
// Audio thread; lives for one process call.
class HostEventCursor {
 public:
  HostEventCursor(const iface::InputEvents& events, const ParamScaleMap& scales) noexcept
      : it_(events.iter()), scales_(scales) {}

  // Moves the device events before `end` into `out`, their times made
  // relative to `start` (one out of order, before `start`, lands at 0); the
  // end of the range they cover. The last sub-block (`last`) takes every
  // remaining event before `end`. When `out` fills, the range ends before the
  // sample of the event that did not fit: the events queued at that sample
  // are held back in `out` (see EventQueue::hold_back) and, with that event,
  // open the next range, which begins there. `out` is empty when a range
  // begins, but for what was held back.
  [[nodiscard]] std::uint32_t take(std::uint32_t start, std::uint32_t end, bool last,
                                   drovik_event::EventQueue<drovik_event::DeviceEvent>& out) noexcept;

 private:
  std::optional<drovik_event::DeviceEvent> next() noexcept;

  iface::InputEventIter it_;
  const ParamScaleMap& scales_;
  std::optional<drovik_event::DeviceEvent> pending_;
};

// Two channels of kFrames samples of either type, for what the host does
// not give: `silence` reads as zeros (nothing writes it) and `sink` takes
// what a device writes to an output the host does not hear. A block that
// needs them reaches the device in pieces of at most kFrames. Owned by the
// active processor.
class FallbackChannels {
 public:
  static constexpr std::uint64_t kFrames = 512;

  template <typename T>
  T* silence() noexcept {
    return std::get<Pair<T>>(pairs_).silence.data();
  }
  template <typename T>
  T* sink() noexcept {
    return std::get<Pair<T>>(pairs_).sink.data();
  }

 private:
  template <typename T>
  struct Pair {
    std::vector<T> silence = std::vector<T>(kFrames, T(0));
    std::vector<T> sink = std::vector<T>(kFrames, T(0));
  };
  std::tuple<Pair<float>, Pair<double>> pairs_;
};

// How a block's channels were bound.
enum class BlockBinding : std::uint8_t {
  Host,      // every channel onto the host's buffers
  Fallback,  // some channel onto a fallback channel: the device takes the block in pieces
  Tangled,   // an output overlaps inputs of more than one start, one of them from before it: not playable
};

// The host's channel buffers of one block as the device's port windows, for
// one sample type: the device reads the host's inputs and writes the host's
// outputs where they are, so nothing is copied and nothing here grows with
// the block length. A channel the host does not give is a fallback channel.
// Inputs may share memory with outputs: a device reads the inputs of a range
// before it writes that range's outputs, so an output that starts where its
// input starts (in-place processing), or before it, reads what the host gave.
// An output that starts inside an input, after its start, would overwrite
// samples of that input a later range still reads: such an input is moved
// into that output before the device runs, and read there in place. The
// window lists are allocated at activation; binding a block allocates
// nothing. Outputs that share memory with one another hold whatever the
// device wrote last. Audio thread; owned by the active processor.
template <typename T>
class HostPortWindows {
 public:
  HostPortWindows(std::span<const std::uint32_t> input_channels, std::span<const std::uint32_t> output_channels,
                  FallbackChannels& fallback);
  HostPortWindows(const HostPortWindows&) = delete;
  HostPortWindows& operator=(const HostPortWindows&) = delete;

  // Every port's channels onto the whole block of the host's channels of the
  // port pair with the same index, of this sample type (validated by the
  // caller), a port or channel the host does not give onto a fallback
  // channel; moves the inputs an output overlaps from a later start (above).
  BlockBinding bind_block(const iface::AudioBuffers& audio) noexcept;
  // Every port's channels onto samples [start, start + length) of the block
  // bind_block bound (`length` at most the fallback's kFrames).
  void bind_piece(const iface::AudioBuffers& audio, std::uint64_t start, std::uint64_t length) noexcept;

  std::span<const drovik_audio_buffer::PortBufferWindow<T>> input_windows() const noexcept { return inputs_.windows; }
  std::span<const drovik_audio_buffer::PortBufferWindow<T>> output_windows() const noexcept { return outputs_.windows; }
  std::size_t output_port_count() const noexcept { return outputs_.windows.size(); }

 private:
  struct Side {
    std::vector<std::span<T>> channels;                             // every port's channels, port after port
    std::vector<drovik_audio_buffer::PortBufferWindow<T>> windows;  // each over its port's channels
  };
  // Whether any fallback channel was bound.
  bool bind(const iface::AudioBuffers& audio, std::uint64_t start, std::uint64_t length) noexcept;
  // Whether a fallback was bound.
  static bool bind_port(std::span<std::span<T>> channels, std::span<T* const> moved,
                        drovik_audio_buffer::PortBufferWindow<T>& window, const iface::ChannelList<T>* host,
                        T* fallback, std::uint64_t start, std::uint64_t length) noexcept;
  // Moves every input an output starts inside of into that output (the
  // bound block, `frames` > 0); false when an output overlaps inputs of two
  // starts and one of them is from before it.
  bool untangle(std::uint64_t frames) noexcept;

  Side inputs_;
  Side outputs_;
  std::vector<T*> moved_to_;  // per input channel: where the block's input was moved, or null
  T* silence_;
  T* sink_;
  bool moved_ = false;  // some input of the block was moved
};

class CoreDeviceActiveProcessor final : public iface::ActiveProcessor {
 public:
  CoreDeviceActiveProcessor(std::unique_ptr<DeviceProcessor> processor, std::span<const std::uint32_t> input_channels,
                            std::span<const std::uint32_t> output_channels, std::uint64_t max_frames,
                            std::shared_ptr<ParamOutputQueue> output_queue, std::shared_ptr<const ParamScaleMap> scales,
                            std::unique_ptr<jelt_clap_adapter::host_proxy::HostTail> host_tail, bool not_vst3,
                            bool offline, std::shared_ptr<LatencyCell> latency_cell);

  std::any as_any() noexcept override { return this; }
  void reset() override {
    if (processor_) processor_->reset();
  }
  iface::PluginResult<iface::ProcessStatus> process(iface::ProcessContext& context) override;
  iface::PluginStatus flush_params(const iface::InputEvents& input, iface::OutputEvents& output) override;

  // Binds the windows of the block's sample type to the host's buffers; the
  // block's sample type.
  iface::PluginResult<drovik_audio_buffer::SampleType> prepare_block(const iface::AudioBuffers& audio);
  // Silences the host's output channels that no device channel wrote.
  iface::PluginStatus finish_block(const iface::AudioBuffers& audio);

  std::unique_ptr<DeviceProcessor> take_processor() noexcept { return std::move(processor_); }

 private:
  // What a host may send for a parameter the device does not list: in a
  // flush it is refused with the device's reason; in a block, as in any
  // other block, it is passed over.
  enum class Unlisted { Refused, PassedOver };
  iface::PluginStatus apply_values(const iface::InputEvents& input, iface::OutputEvents& output, Unlisted unlisted);
  iface::PluginStatus run_sub_block(iface::ProcessContext& context, HostEventCursor& events,
                                    drovik_audio_buffer::SampleType sample_type, std::uint32_t start, std::uint32_t end,
                                    const std::optional<drovik_event::Transport>& transport,
                                    iface::ProcessStatus& status);
  // One device call over [start, end) with the queued input events.
  iface::PluginStatus run_device(iface::ProcessContext& context, drovik_audio_buffer::SampleType sample_type,
                                 std::uint32_t start, std::uint32_t end,
                                 const std::optional<drovik_event::Transport>& transport, iface::ProcessStatus& status);

  std::uint64_t max_frames_;
  FallbackChannels fallback_;
  bool fallback_bound_ = false;  // the block binds fallback channels: the device takes it in pieces
  HostPortWindows<float> windows32_;
  HostPortWindows<double> windows64_;
  drovik_event::EventQueue<drovik_event::DeviceEvent> input_events_;
  drovik_event::EventQueue<drovik_event::DeviceParamEvent> flush_events_;
  drovik_event::EventQueue<drovik_event::NoteOutputEvent> note_output_;
  drovik_event::EventQueue<drovik_event::DeviceParamEvent> param_output_;
  std::unique_ptr<DeviceProcessor> processor_;
  std::shared_ptr<ParamOutputQueue> output_queue_;
  std::shared_ptr<const ParamScaleMap> scales_;
  std::unique_ptr<jelt_clap_adapter::host_proxy::HostTail> host_tail_;
  bool not_vst3_;
  bool offline_;
  std::shared_ptr<LatencyCell> latency_cell_;  // the sink's; every block settles it
  std::uint32_t host_latency_ = 0;             // the host's, read at the start of each block
};

class CoreDeviceInactiveProcessor final : public iface::InactiveProcessor {
 public:
  CoreDeviceInactiveProcessor(std::shared_ptr<sync_device::Device> device,
                              std::shared_ptr<ParamOutputQueue> output_queue,
                              std::shared_ptr<const ParamScaleMap> scales)
      : device_(std::move(device)), output_queue_(std::move(output_queue)), scales_(std::move(scales)) {}

  std::any as_any() noexcept override { return this; }
  iface::PluginStatus flush_params(const iface::InputEvents& input, iface::OutputEvents& output) override;

 private:
  std::shared_ptr<sync_device::Device> device_;
  std::shared_ptr<ParamOutputQueue> output_queue_;
  std::shared_ptr<const ParamScaleMap> scales_;
};

// What the product factory hands over besides the device.
struct CoreDeviceParts {
  std::shared_ptr<iface::GuiExtension> gui;
  std::shared_ptr<void> instance_guard;  // destroyed with the adapter
  std::shared_ptr<CoreDeviceNotificationSink> sink;
  std::shared_ptr<void> hub_state;  // released at once
  std::shared_ptr<void> hub_sink;   // released at once
  bool not_vst3 = true;
};

// Lock order: a thread that holds both takes the render-mode state's lock
// before the device's (activate, deactivate); every other path takes one
// alone (render.set the first, state loads, port configuration and destroy
// the second). Both locks are named (kRenderModeLock, kDeviceLock), so the
// lock order witness of a test run holds every path to this order.
class CoreDevicePluginAdapter final : public iface::PluginCore {
 public:
  static iface::PluginResult<std::unique_ptr<CoreDevicePluginAdapter>> create(std::unique_ptr<CoreDevice> device,
                                                                              CoreDeviceParts parts);

  iface::PluginResult<std::unique_ptr<iface::InactiveProcessor>> create_inactive_processor() override;
  iface::PluginResult<iface::ActivateResult> activate(iface::ActivateConfig config,
                                                      std::unique_ptr<iface::InactiveProcessor> inactive) override;
  iface::PluginResult<std::unique_ptr<iface::InactiveProcessor>> deactivate(
      std::unique_ptr<iface::ActiveProcessor> active) override;
  void destroy() override;
  // A latency the host took without a restart is the one it holds from now on.
  void on_main_thread() override { sink_->latency_cell().taken(); }
  std::shared_ptr<iface::AudioPortsExtension> audio_ports() override { return audio_ports_; }
  std::shared_ptr<iface::ConfigurableAudioPortsExtension> configurable_audio_ports() override {
    return configurable_audio_ports_;
  }
  std::shared_ptr<iface::NotePortsExtension> note_ports() override { return note_ports_; }
  std::shared_ptr<iface::ParamsExtension> params() override { return params_; }
  std::shared_ptr<iface::StateExtension> state() override { return state_; }
  std::shared_ptr<iface::GuiExtension> gui() override { return gui_; }
  std::shared_ptr<iface::RenderExtension> render() override { return render_; }
  std::shared_ptr<iface::TailExtension> tail() override { return tail_; }
  std::shared_ptr<iface::LatencyExtension> latency() override { return latency_; }

  const std::shared_ptr<const ParamScaleMap>& scales() const noexcept { return scales_; }

 private:
  CoreDevicePluginAdapter() = default;

  std::shared_ptr<DeviceMutex> device_;
  std::shared_ptr<DeviceRealtimeInfo> realtime_;
  std::shared_ptr<sync_device::Device> sync_device_;
  std::shared_ptr<ports::CoreDeviceParams> params_;
  std::shared_ptr<const ParamScaleMap> scales_;
  std::shared_ptr<CoreDeviceNotificationSink> sink_;
  std::shared_ptr<ports::CoreDeviceAudioPorts> audio_ports_;
  std::shared_ptr<ports::CoreDeviceNotePorts> note_ports_;
  std::shared_ptr<state::LatencyExtension> latency_;
  std::shared_ptr<state::TailExtension> tail_;
  std::shared_ptr<state::RenderExtension> render_;
  std::shared_ptr<state::RenderModeState> render_state_;
  std::shared_ptr<state::StateExtension> state_;
  std::shared_ptr<ports::CoreDeviceConfigurableAudioPorts> configurable_audio_ports_;
  std::shared_ptr<iface::GuiExtension> gui_;
  std::shared_ptr<void> instance_guard_;
  bool not_vst3_ = true;
};

// The host's view of one device parameter.
iface::PluginResult<iface::ParamInfo> to_param_info(const DeviceParamInfo& info);

}  // namespace jelt_core_device::plugin_adapter

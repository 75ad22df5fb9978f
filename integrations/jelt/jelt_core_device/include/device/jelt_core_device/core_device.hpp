// What a product device implements to plug into the core device framework:
// control (CoreDevice), cheap realtime queries (DeviceRealtimeInfo),
// descriptive main-thread queries (sync_device::Device) and the audio-thread
// processor (DeviceProcessor).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <expected>

#include "drovik_audio_buffer/audio_port_buffer_resource.hpp"
#include "drovik_event/events.hpp"
#include "drovik_event/transport.hpp"
#include "jelt_core_device/error_kind.hpp"

namespace jelt_core_device {

inline constexpr std::string_view kLogTarget = "jelt_core_device";

// Error of the realtime queries and of the processor: a static text and a kind.
struct DeviceError {
  const char* message = "";
  ErrorKind kind = ErrorKind::Cancelled;
};

// Error of the device's control and description operations.
struct CoreDeviceError {
  std::string message;
  ErrorKind kind = ErrorKind::Cancelled;

  static CoreDeviceError invalid_parameter(std::string message) {
    return {std::move(message), ErrorKind::InvalidArgument};
  }
  bool is_invalid_parameter() const noexcept { return kind == ErrorKind::InvalidArgument; }

  friend bool operator==(const CoreDeviceError&, const CoreDeviceError&) = default;
};

template <typename T>
using DeviceResult = std::expected<T, DeviceError>;
template <typename T>
using CoreDeviceResult = std::expected<T, CoreDeviceError>;
using CoreDeviceStatus = std::expected<void, CoreDeviceError>;

enum class PortDirection : std::uint8_t { Input = 0, Output = 1 };

constexpr std::string_view direction_text(PortDirection direction) noexcept {
  return direction == PortDirection::Input ? "Input" : "Output";
}
constexpr PortDirection direction_of(bool is_input) noexcept {
  return is_input ? PortDirection::Input : PortDirection::Output;
}

struct DeviceActivation {
  std::uint64_t max_frames = 0;
  double sample_rate = 0.0;
  bool offline = false;
};

enum class AutomationKind : std::uint8_t {
  ReadOnly = 0,
  NotAutomatable = 1,
  Automatable = 2,
  Modulatable = 3,
  Bypass = 4,
};

struct DeviceParamInfo {
  std::string name;
  std::string short_name;                               // not read by the framework
  std::optional<std::vector<std::string>> value_names;  // one text per step
  std::optional<std::uint32_t> step_count;              // used only without value names
  double default_value = 0.0;                           // normalised
  std::uint32_t id = 0;
  AutomationKind automation = AutomationKind::Automatable;
};

struct DeviceAudioPortInfo {
  std::string key;   // not read by the framework
  std::string name;  // the name the host sees
  std::uint32_t channel_count = 0;
  std::uint8_t port_kind = 0;  // copied unread
};

struct DeviceNotePortInfo {
  std::string name;
};

struct AudioPortLayout {
  std::vector<DeviceAudioPortInfo> inputs;
  std::vector<DeviceAudioPortInfo> outputs;
};

// Tail of the device: none, a number of samples, or infinite.
struct TailInfinite {};
using DeviceTail = std::variant<std::monostate, std::uint32_t, TailInfinite>;

// A state snapshot: parameter values by id and opaque custom properties by name.
struct PersistentDeviceState {
  std::map<std::uint32_t, double> params;
  std::map<std::string, std::vector<std::uint8_t>> custom_properties;
  std::uint32_t version = 0;

  friend bool operator==(const PersistentDeviceState&, const PersistentDeviceState&) = default;
};

// Port windows of one sample type for one sub-block.
template <typename T>
struct PortWindows {
  std::span<const drovik_audio_buffer::PortBufferWindow<T>> inputs;
  std::span<const drovik_audio_buffer::PortBufferWindow<T>> outputs;
};

// What the device processes for one sub-block: the range [offset, offset + length).
struct DeviceProcessContext {
  std::variant<PortWindows<float>, PortWindows<double>> ports;
  std::uint64_t block_size = 0;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  std::optional<drovik_event::Transport> transport;
  const drovik_event::EventQueue<drovik_event::DeviceEvent>* input_events = nullptr;
  drovik_event::EventQueue<drovik_event::NoteOutputEvent>* note_output = nullptr;
  drovik_event::EventQueue<drovik_event::DeviceParamEvent>* param_output = nullptr;
  bool offline = false;
  // The latency the host holds of this activation, once a block went through:
  // the processor keeps its output delayed by it until it is activated again
  // (a change that would alter it waits for the host's restart). Empty: no
  // host holds one, the processor follows its settings.
  std::optional<std::uint32_t> host_latency;

  drovik_audio_buffer::SampleType sample_type() const noexcept {
    return ports.index() == 0 ? drovik_audio_buffer::SampleType::F32 : drovik_audio_buffer::SampleType::F64;
  }
};

enum class DeviceProcessStatus : std::uint8_t { Continue = 0, ContinueIfNotQuiet = 1, Tail = 2, Sleep = 3 };

struct DeviceProcessResult {
  bool tail_changed = false;
  DeviceProcessStatus status = DeviceProcessStatus::Continue;
};

class DeviceProcessor {
 public:
  virtual ~DeviceProcessor() = default;
  virtual DeviceResult<DeviceProcessResult> process(DeviceProcessContext& context) = 0;
  virtual DeviceResult<DeviceProcessResult> flush_params(
      const drovik_event::EventQueue<drovik_event::DeviceParamEvent>& events) = 0;
  // The host's reset (a transport jump or stop): clears the processing state
  // so the next block starts from silence; parameter values stay. Audio
  // thread, between blocks; never allocates or locks.
  virtual void reset() noexcept {}
};

// Non-blocking reads, callable from any thread including the audio thread.
class DeviceRealtimeInfo {
 public:
  virtual ~DeviceRealtimeInfo() = default;
  virtual std::optional<std::uint32_t> reserved_query() { return std::nullopt; }  // never called
  virtual std::uint32_t audio_port_count(PortDirection direction) = 0;
  virtual std::optional<std::uint32_t> audio_port_channels(std::uint32_t index, PortDirection direction) = 0;
  virtual std::uint32_t note_port_count(PortDirection direction) = 0;
  virtual std::uint32_t param_count() = 0;
  virtual DeviceResult<double> param_value(std::uint32_t param_id) = 0;
  virtual DeviceTail tail() = 0;
};

namespace sync_device {

// Descriptive queries and parameter writes, called on the main thread.
class Device {
 public:
  virtual ~Device() = default;
  virtual CoreDeviceStatus reserved_operation() { return {}; }  // never called
  virtual CoreDeviceResult<std::optional<DeviceNotePortInfo>> param_event_output_port_info(std::uint32_t index) {
    return std::nullopt;  // never called
  }
  virtual CoreDeviceResult<std::vector<DeviceParamInfo>> param_infos() = 0;
  virtual CoreDeviceResult<DeviceAudioPortInfo> audio_port_info(std::uint32_t index, PortDirection direction) = 0;
  virtual CoreDeviceResult<DeviceNotePortInfo> note_port_info(std::uint32_t index, PortDirection direction) = 0;
  virtual CoreDeviceResult<std::string> value_to_text(std::uint32_t param_id, double value) = 0;
  virtual CoreDeviceResult<double> text_to_value(std::uint32_t param_id, std::string_view text) = 0;
  virtual CoreDeviceStatus set_param_normalized(std::uint32_t param_id, double value) = 0;
  // Safe to call without the CoreDevice lock.
  virtual CoreDeviceResult<PersistentDeviceState> save_state() = 0;
};

}  // namespace sync_device

// Editor input for a parameter edit: a normalised value or a text to parse.
struct ParamEditNormalized {
  double value = 0.0;
};
struct ParamEditText {
  std::string text;
};
using ParamEditInput = std::variant<ParamEditNormalized, ParamEditText>;

struct AppliedParamValue {
  double value = 0.0;
  std::string text;
};

// The editor-facing parameter edits of a device.
class ParamEditControl {
 public:
  virtual ~ParamEditControl() = default;
  virtual CoreDeviceStatus begin_param_gesture(std::uint32_t param_id) = 0;
  virtual CoreDeviceResult<AppliedParamValue> set_param_value(std::uint32_t param_id, ParamEditInput input) = 0;
  virtual CoreDeviceStatus end_param_gesture(std::uint32_t param_id) = 0;
};

// Optional declaration that the device needs hard real-time processing.
class HardRealtimeDeclaration {
 public:
  virtual ~HardRealtimeDeclaration() = default;
  virtual bool has_hard_realtime_requirement() = 0;
};

struct DeviceActivationResult {
  std::unique_ptr<DeviceProcessor> processor;
  std::uint32_t latency = 0;
};

// The product's control interface; the adapter owns it behind a mutex.
class CoreDevice {
 public:
  virtual ~CoreDevice() = default;
  virtual std::shared_ptr<DeviceRealtimeInfo> realtime_info() = 0;
  virtual std::shared_ptr<sync_device::Device> device() = 0;
  virtual std::shared_ptr<ParamEditControl> edit_control() = 0;
  virtual std::shared_ptr<HardRealtimeDeclaration> extension() = 0;
  virtual CoreDeviceResult<DeviceActivationResult> activate(DeviceActivation activation) = 0;
  virtual CoreDeviceStatus deactivate(std::unique_ptr<DeviceProcessor> processor) = 0;
  virtual void on_destroy() = 0;
  virtual CoreDeviceStatus load_state(PersistentDeviceState state) = 0;
  virtual bool supports_audio_ports(const AudioPortLayout& layout) = 0;
  virtual CoreDeviceStatus configure_audio_ports(const AudioPortLayout& layout) = 0;
  virtual CoreDeviceStatus on_main_thread() = 0;
};

}  // namespace jelt_core_device

// A small device for the framework's tests: ten parameters (numeric, choice,
// stepped, toggle, bypass), one input and one output port of 1 or 2
// channels, state version 1, and a processor that records what it is given.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "jelt_core_device/core_device.hpp"

namespace jelt_core_device::testing {

// Ids run from 0 to 9 and double as indexes into the descriptions and the stored values.
// make_param_infos writes to index 9 directly, so a smaller count would put that write outside the
// vector.
inline constexpr std::uint32_t kParamCount = 10;

// Gives every parameter the same plain description first, then overwrites what differs. Id 8 is
// the one left exactly as the loop made it.
inline std::vector<DeviceParamInfo> make_param_infos() {
  std::vector<DeviceParamInfo> infos;
  for (std::uint32_t id = 0; id < kParamCount; ++id) {
    DeviceParamInfo info;
    info.id = id;
    info.name = fmt::format("Param {}", id);
    info.default_value = 0.5;
    infos.push_back(std::move(info));
  }
  infos[0].name = "Gain";
  infos[1].name = "Mode";
  // Three names split the range in two, so value_to_text reads 0 as "Soft", 0.5 as "Medium" and 1
  // as "Hard".
  infos[1].value_names = std::vector<std::string>{"Soft", "Medium", "Hard"};
  infos[1].default_value = 0.0;
  infos[2].name = "Steps";
  infos[2].step_count = 4;
  infos[2].default_value = 0.25;
  infos[3].name = "Enable";
  infos[3].value_names = std::vector<std::string>{"Off", "On"};
  infos[3].default_value = 1.0;
  infos[4].automation = AutomationKind::Modulatable;
  infos[5].automation = AutomationKind::ReadOnly;
  infos[6].automation = AutomationKind::NotAutomatable;
  infos[7].automation = AutomationKind::Modulatable;
  infos[7].step_count = 8;
  infos[9].name = "Bypass";
  infos[9].automation = AutomationKind::Bypass;
  infos[9].value_names = std::vector<std::string>{"Off", "On"};
  infos[9].default_value = 0.0;
  return infos;
}

// What the processor saw in one call.
struct ProcessCall {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Tells a missing transport from one whose tempo is 0, since tempo stays 0.0 in both cases.
  bool has_transport = false;
  double tempo = 0.0;
  std::size_t event_count = 0;
  // Holds a default event when event_count is 0, so check the count before reading it.
  drovik_event::DeviceEvent first_event{};
  drovik_audio_buffer::SampleType sample_type = drovik_audio_buffer::SampleType::F32;
};

// Fixed arrays let the processor record without allocating. The fields are plain, with no lock or
// atomic, so a test must not read them while another thread is processing.
struct ProcessorLog {
  static constexpr std::size_t kCalls = 16;
  std::array<ProcessCall, kCalls> calls{};
  // Counts calls beyond the 16 stored, so it can exceed the size of calls and must be capped
  // before it is used as an index.
  std::size_t count = 0;
  std::array<drovik_event::DeviceParamEvent, 16> flushed{};
  // Stops at 16, unlike count. After 20 flushed values this is 16, flushed_total is 20 and
  // last_flushed holds the twentieth.
  std::size_t flushed_count = 0;
  std::size_t flushed_total = 0;  // every value flushed, beyond the 16 kept
  drovik_event::DeviceParamEvent last_flushed{};
};

// Shares its log, notes and failure flag with the TestCoreDevice that made it, so a test can steer
// and inspect a processor it does not own.
class TestProcessor final : public DeviceProcessor {
 public:
  TestProcessor(std::shared_ptr<ProcessorLog> log, std::shared_ptr<std::vector<drovik_event::NoteOutputEvent>> notes,
                std::shared_ptr<std::atomic<bool>> fail)
      : log_(std::move(log)), notes_(std::move(notes)), fail_(std::move(fail)) {}

  DeviceResult<DeviceProcessResult> process(DeviceProcessContext& context) override {
    // Tested before anything else, so a failed block adds no log entry, writes no audio and pushes
    // no notes.
    if (fail_->load()) return std::unexpected(DeviceError{"test block failed", ErrorKind::ResourceExhausted});
    if (log_->count < ProcessorLog::kCalls) {
      auto& call = log_->calls[log_->count];
      call.offset = context.offset;
      call.length = context.length;
      call.has_transport = context.transport.has_value();
      call.tempo = context.transport ? context.transport->tempo.value : 0.0;
      call.event_count = context.input_events->size();
      if (!context.input_events->empty()) call.first_event = context.input_events->records()[0];
      call.sample_type = context.sample_type();
    }
    ++log_->count;
    // Output = input x 2, inside the sub-block only.
    std::visit(
        [&](auto& ports) {
          // Ports are paired by index up to the shorter list, and channels likewise. An output
          // with no matching input is left untouched.
          for (std::size_t p = 0; p < ports.outputs.size() && p < ports.inputs.size(); ++p) {
            const auto& in = ports.inputs[p];
            const auto& out = ports.outputs[p];
            for (std::size_t c = 0; c < out.channel_count && c < in.channel_count; ++c) {
              // Both ranges start at the sub-block's offset, so with offset 32 and length 16 only
              // samples 32 to 47 are written.
              auto source = in.range(c, context.offset, context.length);
              auto target = out.range(c, context.offset, context.length);
              for (std::size_t i = 0; i < target.size(); ++i) target[i] = source[i] * 2;
            }
          }
        },
        context.ports);
    // The whole list is pushed again on each call. When the queue refuses a note the call fails,
    // but by then the call is logged and the audio is written. The vector has no lock, so it must
    // not change while a block runs.
    for (const auto& note : *notes_) {
      if (!context.note_output->push(note))
        return std::unexpected(DeviceError{"note overflow", ErrorKind::ResourceExhausted});
    }
    return DeviceProcessResult{false, DeviceProcessStatus::ContinueIfNotQuiet};
  }

  // Only records the events. The model's stored values do not change here, and the call never
  // reports an error.
  DeviceResult<DeviceProcessResult> flush_params(
      const drovik_event::EventQueue<drovik_event::DeviceParamEvent>& events) override {
    for (const auto& event : events) {
      if (log_->flushed_count < log_->flushed.size()) log_->flushed[log_->flushed_count++] = event;
      ++log_->flushed_total;
      log_->last_flushed = event;
    }
    return DeviceProcessResult{};
  }

 private:
  std::shared_ptr<ProcessorLog> log_;
  std::shared_ptr<std::vector<drovik_event::NoteOutputEvent>> notes_;
  std::shared_ptr<std::atomic<bool>> fail_;
};

// The device's shared part: realtime info, descriptions and edits.
class TestDeviceModel final : public DeviceRealtimeInfo, public sync_device::Device, public ParamEditControl {
 public:
  // Atomics cannot be copied, so the values are stored one by one from the defaults. Changing a
  // default later through infos() does not change the value already stored.
  TestDeviceModel() : infos_(make_param_infos()) {
    for (std::uint32_t id = 0; id < kParamCount; ++id) values_[id].store(infos_[id].default_value);
  }

  // Receives the edit notifications (set by the test).
  std::function<void(std::string_view what, std::uint32_t id, double value)> on_edit;
  // One count serves every port in both directions. TestCoreDevice::configure_audio_ports
  // overwrites it when it accepts a layout.
  std::atomic<std::uint32_t> channels{2};
  std::atomic<std::uint32_t> input_ports{1};
  std::atomic<std::uint32_t> output_ports{1};
  DeviceTail tail_answer;
  // Changes only what param_count() answers. Id checks still use kParamCount, and param_infos()
  // still returns the full list.
  std::optional<std::uint32_t> param_count_override;
  // Gives tests the live list to edit. It must keep at least kParamCount entries, because
  // value_to_text checks the id against that constant and not against the list's size.
  std::vector<DeviceParamInfo>& infos() { return infos_; }
  std::optional<CoreDeviceError> save_failure;
  std::vector<std::pair<std::uint32_t, double>> set_calls;

  std::uint32_t audio_port_count(PortDirection direction) override {
    return direction == PortDirection::Input ? input_ports.load() : output_ports.load();
  }
  std::optional<std::uint32_t> audio_port_channels(std::uint32_t index, PortDirection direction) override {
    if (index >= audio_port_count(direction)) return std::nullopt;
    return channels.load();
  }
  std::uint32_t note_port_count(PortDirection) override { return 0; }
  std::uint32_t param_count() override { return param_count_override.value_or(kParamCount); }
  DeviceResult<double> param_value(std::uint32_t id) override {
    if (id >= kParamCount) return std::unexpected(DeviceError{"Unknown parameter id", ErrorKind::InvalidArgument});
    return values_[id].load();
  }
  DeviceTail tail() override { return tail_answer; }

  CoreDeviceResult<std::vector<DeviceParamInfo>> param_infos() override { return infos_; }
  CoreDeviceResult<DeviceAudioPortInfo> audio_port_info(std::uint32_t index, PortDirection direction) override {
    if (index >= audio_port_count(direction)) {
      return std::unexpected(CoreDeviceError{fmt::format("no port {}", index), ErrorKind::DataLoss});
    }
    return DeviceAudioPortInfo{"main", direction == PortDirection::Input ? "Main In" : "Main Out", channels.load(), 0};
  }
  CoreDeviceResult<DeviceNotePortInfo> note_port_info(std::uint32_t, PortDirection) override {
    return std::unexpected(CoreDeviceError{"no note ports", ErrorKind::DataLoss});
  }
  // Choice parameters pick the nearest name: for "Mode", 0.6 * 2 = 1.2 rounds to 1, "Medium".
  // Others print two decimals. A name list, where present, must not be empty, since the index is
  // computed from size() - 1.
  CoreDeviceResult<std::string> value_to_text(std::uint32_t id, double value) override {
    if (id >= kParamCount) return std::unexpected(unknown(id));
    if (infos_[id].value_names) {
      const auto& names = *infos_[id].value_names;
      // lround rounds halves away from zero, so 0.5 on an Off/On parameter gives index 1, "On".
      const auto index = static_cast<std::size_t>(std::lround(value * (names.size() - 1)));
      // Caps values above 1: 1.5 on three names gives index 3, which becomes 2.
      return names[std::min(index, names.size() - 1)];
    }
    return fmt::format("{:.2f}", value);
  }
  // Reads numbers only, so a choice name such as "Hard" is refused. std::stod stops at the first
  // character that does not fit, so "0.5 dB" gives 0.5. The result is not clamped here.
  CoreDeviceResult<double> text_to_value(std::uint32_t id, std::string_view text) override {
    if (id >= kParamCount) return std::unexpected(unknown(id));
    try {
      return std::stod(std::string(text));
    } catch (...) {
      return std::unexpected(CoreDeviceError{"unreadable value", ErrorKind::DataLoss});
    }
  }
  CoreDeviceStatus set_param_normalized(std::uint32_t id, double value) override {
    // Recorded before the id check, so refused calls appear in the list too.
    set_calls.emplace_back(id, value);
    if (id >= kParamCount) return std::unexpected(unknown(id));
    values_[id].store(value);
    return {};
  }
  // Writes all ten values, with version 1 because that is the one version load_state accepts. A
  // set save_failure is returned instead, before any state is built.
  CoreDeviceResult<PersistentDeviceState> save_state() override {
    if (save_failure) return std::unexpected(*save_failure);
    PersistentDeviceState state;
    for (std::uint32_t id = 0; id < kParamCount; ++id) state.params[id] = values_[id].load();
    state.custom_properties["test.meter-scale"] = {'"', 'd', 'b', 'f', 's', '"'};
    state.version = 1;
    return state;
  }

  // Begin and end notifications carry 0.0 because a gesture has no value of its own.
  CoreDeviceStatus begin_param_gesture(std::uint32_t id) override {
    if (id >= kParamCount)
      return std::unexpected(CoreDeviceError::invalid_parameter(fmt::format("Unknown parameter id: {}", id)));
    if (on_edit) on_edit("begin", id, 0.0);
    return {};
  }
  // A normalized input is stored as given, while text is parsed and clamped, so the text "1.5"
  // stores 1.0. Unreadable text returns early, leaving the old value in place and sending no
  // notification.
  CoreDeviceResult<AppliedParamValue> set_param_value(std::uint32_t id, ParamEditInput input) override {
    if (id >= kParamCount)
      return std::unexpected(CoreDeviceError::invalid_parameter(fmt::format("Unknown parameter id: {}", id)));
    double value = 0.0;
    if (const auto* normalized = std::get_if<ParamEditNormalized>(&input)) {
      value = normalized->value;
    } else {
      auto parsed = text_to_value(id, std::get<ParamEditText>(input).text);
      if (!parsed) return std::unexpected(parsed.error());
      value = std::clamp(*parsed, 0.0, 1.0);
    }
    values_[id].store(value);
    if (on_edit) on_edit("value", id, value);
    // The dereference relies on the id check at the top, as an unknown id is the only thing
    // value_to_text refuses.
    return AppliedParamValue{value, *value_to_text(id, value)};
  }
  CoreDeviceStatus end_param_gesture(std::uint32_t id) override {
    if (id >= kParamCount)
      return std::unexpected(CoreDeviceError::invalid_parameter(fmt::format("Unknown parameter id: {}", id)));
    if (on_edit) on_edit("end", id, 0.0);
    return {};
  }

  // Has no bounds check, so the caller must pass an id below kParamCount. load_state checks all
  // ids before calling it.
  void set_value(std::uint32_t id, double value) { values_[id].store(value); }

 private:
  static CoreDeviceError unknown(std::uint32_t id) {
    return CoreDeviceError::invalid_parameter(fmt::format("Unknown parameter id: {}", id));
  }

  // Must stay declared before values_: members are initialised in this order, and the constructor
  // fills the values from these descriptions.
  std::vector<DeviceParamInfo> infos_;
  std::array<std::atomic<double>, kParamCount> values_;
};

// Hands out one model under three interfaces and records what is asked of it. The model, log,
// notes and failure flag are shared, so they outlive each processor and a test can look at them
// after deactivation.
class TestCoreDevice final : public CoreDevice {
 public:
  explicit TestCoreDevice(std::shared_ptr<TestDeviceModel> model) : model_(std::move(model)) {}

  std::shared_ptr<TestDeviceModel> model_;
  std::shared_ptr<ProcessorLog> log = std::make_shared<ProcessorLog>();
  std::shared_ptr<std::vector<drovik_event::NoteOutputEvent>> notes =
      std::make_shared<std::vector<drovik_event::NoteOutputEvent>>();
  // Shared with live processors, so setting it makes the next block fail without a new activation.
  std::shared_ptr<std::atomic<bool>> fail_blocks = std::make_shared<std::atomic<bool>>(false);
  // Read at each activation, so a change shows up only in the next activation's result.
  std::uint32_t latency = 64;
  bool fail_activation = false;
  std::vector<DeviceActivation> activations;
  // Holds accepted states only, unlike activations and configured, which also keep refused
  // requests.
  std::vector<PersistentDeviceState> loaded;
  int destroyed = 0;
  int deactivations = 0;
  std::vector<AudioPortLayout> configured;

  std::shared_ptr<DeviceRealtimeInfo> realtime_info() override { return model_; }
  std::shared_ptr<sync_device::Device> device() override { return model_; }
  std::shared_ptr<ParamEditControl> edit_control() override { return model_; }
  std::shared_ptr<HardRealtimeDeclaration> extension() override { return nullptr; }
  // Every processor gets the same log, so call counts carry on across activations unless the test
  // resets them.
  CoreDeviceResult<DeviceActivationResult> activate(DeviceActivation activation) override {
    activations.push_back(activation);
    if (fail_activation) return std::unexpected(CoreDeviceError{"cannot activate", ErrorKind::DataLoss});
    return DeviceActivationResult{std::make_unique<TestProcessor>(log, notes, fail_blocks), latency};
  }
  // Takes ownership and does not keep the processor, so it is destroyed when the call ends.
  CoreDeviceStatus deactivate(std::unique_ptr<DeviceProcessor> processor) override {
    ++deactivations;
    return {};
  }
  void on_destroy() override { ++destroyed; }
  CoreDeviceStatus load_state(PersistentDeviceState state) override {
    if (state.version != 1) {
      return std::unexpected(CoreDeviceError{fmt::format("unsupported plugin state format_version: {}", state.version),
                                             ErrorKind::DataLoss});
    }
    // All ids are checked before any value is applied, so a state with ids 3 and 10 is refused and
    // parameter 3 keeps its value.
    for (const auto& [id, value] : state.params) {
      if (id >= kParamCount) {
        return std::unexpected(CoreDeviceError::invalid_parameter(fmt::format("Unknown parameter id: {}", id)));
      }
    }
    // Parameters missing from the state keep their current values.
    for (const auto& [id, value] : state.params) model_->set_value(id, value);
    // Must come after the loop, since the move empties the state that the loop reads.
    loaded.push_back(std::move(state));
    return {};
  }
  // The size checks come first because the channel tests read element 0 of both lists. One mono or
  // stereo pair passes; mono in with stereo out does not.
  bool supports_audio_ports(const AudioPortLayout& layout) override {
    return layout.inputs.size() == 1 && layout.outputs.size() == 1 &&
           layout.inputs[0].channel_count == layout.outputs[0].channel_count &&
           (layout.inputs[0].channel_count == 1 || layout.inputs[0].channel_count == 2);
  }
  CoreDeviceStatus configure_audio_ports(const AudioPortLayout& layout) override {
    configured.push_back(layout);
    if (!supports_audio_ports(layout))
      return std::unexpected(CoreDeviceError{"unsupported layout", ErrorKind::DataLoss});
    // From here on the model reports the accepted channel count for its ports.
    model_->channels.store(layout.inputs[0].channel_count);
    return {};
  }
  CoreDeviceStatus on_main_thread() override { return {}; }
};

}  // namespace jelt_core_device::testing

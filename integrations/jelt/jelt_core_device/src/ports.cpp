/*
 * Answers the host's questions about parameters, audio ports and note ports by passing them on to
 * the core device. Counts and current parameter values come from the realtime object, while names,
 * texts and port details come from the device. Values are multiplied by a per-parameter scale on
 * their way to the host and divided by it on their way back. Requests for another port
 * configuration are first merged into the device's present layout, and the complete layout is then
 * tested or applied under the device lock.
 */
#include "jelt_core_device/ports.hpp"

#include "foundation/log.hpp"

namespace jelt_core_device::ports {

namespace {

// Bit 2, which is MPE in CLAP, stays clear, so that dialect is not offered.
constexpr std::uint32_t kClapNoteDialects = 0b1011;  // CLAP, MIDI, MIDI 2.0
constexpr std::uint32_t kClapNoteDialectClap = 1;

// Ports accept 64-bit buffers without preferring them, but in CLAP terms all of them must use the
// same sample size at once. With no in-place pair, no input is declared as sharing its buffer with
// an output.
iface::AudioPortInfo port_info(std::uint32_t id, std::string name, std::uint32_t channels, bool is_main) {
  iface::AudioPortInfo info;
  info.id = id;
  info.name = std::move(name);
  info.channel_count = channels;
  info.is_main = is_main;
  info.supports_64bits = true;
  info.prefers_64bits = false;
  info.requires_common_sample_size = true;
  info.port_type = port_type_for(channels);
  info.in_place_pair = std::nullopt;
  return info;
}

// The port getters can answer only with an empty optional, so the device's error text has to be
// written here or it would be lost.
void log_port_failure(std::string_view what, std::uint32_t index, PortDirection direction,
                      const CoreDeviceError& error) {
  JLOG_ERROR(kLogTarget, "failed to get {} {} (is_input={}): {}", what, index, direction_text(direction),
             error.message);
}

}  // namespace

// Channel counts other than 1 and 2, for example 0 or 6, come out as Unspecified.
iface::AudioPortType port_type_for(std::uint32_t channel_count) noexcept {
  if (channel_count == 1) return iface::AudioPortType::Mono;
  if (channel_count == 2) return iface::AudioPortType::Stereo;
  return iface::AudioPortType::Unspecified;
}

// The index is a position in the stored list, not a parameter id.
std::optional<iface::ParamInfo> CoreDeviceParams::get_info(std::uint32_t index) {
  if (index >= infos_.size()) return std::nullopt;
  return infos_[index];
}

// With a scale of 4, a device value of 0.5 is reported to the host as 2.0.
iface::PluginResult<double> CoreDeviceParams::get_value(std::uint32_t param_id) {
  auto value = realtime_->param_value(param_id);
  if (!value) return std::unexpected(to_plugin_error(value.error()));
  return *value * scales_->scale(param_id);
}

// Undoes the scaling of get_value: with a scale of 4, the host's 2.0 reaches the device as 0.5.
// The scale must not be zero.
iface::PluginResult<std::string> CoreDeviceParams::value_to_text(std::uint32_t param_id, double value) {
  auto text = device_->value_to_text(param_id, value / scales_->scale(param_id));
  if (!text) return std::unexpected(to_plugin_error(text.error()));
  return std::move(*text);
}

// The device parses into its own range; scaling the result puts it in the range that value_to_text
// expects.
iface::PluginResult<double> CoreDeviceParams::text_to_value(std::uint32_t param_id, std::string_view text) {
  auto value = device_->text_to_value(param_id, text);
  if (!value) return std::unexpected(to_plugin_error(value.error()));
  return *value * scales_->scale(param_id);
}

// A dummy bus counts as one port without asking the realtime object.
std::uint32_t CoreDeviceAudioPorts::count(bool is_input) {
  if (is_input && dummy_input_) return 1;
  if (!is_input && dummy_output_) return 1;
  return realtime_->audio_port_count(direction_of(is_input));
}

std::optional<iface::AudioPortInfo> CoreDeviceAudioPorts::get(std::uint32_t index, bool is_input) {
  if ((is_input && dummy_input_) || (!is_input && dummy_output_)) {
    // The dummy bus mirrors the device's one real port of the other direction.
    auto other = device_->audio_port_info(0, is_input ? PortDirection::Output : PortDirection::Input);
    if (!other) return std::nullopt;
    // A device with a stereo output and a dummy input shows the host a stereo main input named
    // "In". Its id is 1, the same id that a real port at index 0 gets.
    return port_info(1, is_input ? "In" : "Out", other->channel_count, true);
  }
  const auto direction = direction_of(is_input);
  auto info = device_->audio_port_info(index, direction);
  if (!info) {
    log_port_failure("audio port", index, direction, info.error());
    return std::nullopt;
  }
  // Ids start at 1 and indexes at 0: index 0 becomes id 1 and is the main port, index 1 becomes id
  // 2 and is not.
  return port_info(index + 1, info->name, info->channel_count, index == 0);
}

std::uint32_t CoreDeviceNotePorts::count(bool is_input) { return realtime_->note_port_count(direction_of(is_input)); }

// The index is checked against the count first, so an index past the end is answered quietly and
// only a failure of the device is logged.
std::optional<iface::NotePortInfo> CoreDeviceNotePorts::get(std::uint32_t index, bool is_input) {
  const auto direction = direction_of(is_input);
  if (index >= realtime_->note_port_count(direction)) return std::nullopt;
  auto info = device_->note_port_info(index, direction);
  if (!info) {
    log_port_failure("note port", index, direction, info.error());
    return std::nullopt;
  }
  return iface::NotePortInfo{index + 1, kClapNoteDialects, kClapNoteDialectClap, info->name};
}

// Starts from the ports the device has now and changes only the channel counts that are asked for.
// With stereo in and stereo out, a request for one channel on input 0 gives mono in and stereo
// out.
std::optional<AudioPortLayout> CoreDeviceConfigurableAudioPorts::requested_layout(
    std::span<const iface::AudioPortConfigurationRequest> requests) {
  AudioPortLayout layout;
  for (const auto direction : {PortDirection::Input, PortDirection::Output}) {
    auto& ports = direction == PortDirection::Input ? layout.inputs : layout.outputs;
    const std::uint32_t count = realtime_->audio_port_count(direction);
    for (std::uint32_t index = 0; index < count; ++index) {
      auto info = device_->audio_port_info(index, direction);
      if (!info) {
        log_port_failure("audio port", index, direction, info.error());
        continue;
      }
      ports.push_back(std::move(*info));
    }
  }
  for (const auto& request : requests) {
    auto& ports = request.is_input ? layout.inputs : layout.outputs;
    // One request for a port that is not in the layout rejects the whole set.
    if (request.port_index >= ports.size()) return std::nullopt;
    // If two requests name the same port, the later one wins.
    ports[request.port_index].channel_count = request.channel_count;
  }
  return layout;
}

bool CoreDeviceConfigurableAudioPorts::can_apply_configuration(
    std::span<const iface::AudioPortConfigurationRequest> requests) {
  const auto layout = requested_layout(requests);
  if (!layout) return false;
  auto device = lock_device(*device_mutex_);
  return (*device)->supports_audio_ports(*layout);
}

// Builds the layout again from the current ports, so it does not depend on an earlier
// can_apply_configuration call. The lock is held until the device has answered and its error has
// been converted.
iface::PluginStatus CoreDeviceConfigurableAudioPorts::apply_configuration(
    std::span<const iface::AudioPortConfigurationRequest> requests) {
  const auto layout = requested_layout(requests);
  if (!layout) return std::unexpected(iface::PluginError::invalid_state());
  auto device = lock_device(*device_mutex_);
  auto status = (*device)->configure_audio_ports(*layout);
  if (!status) return std::unexpected(to_plugin_error(status.error()));
  return {};
}

}  // namespace jelt_core_device::ports

/*
 * Accepts a port layout of one input and one output with equal channel counts of 1 or 2, and
 * returns that count. The checks run in order and the first failure decides the message.
 */
#include "vantrel_core_device/audio_ports/port_layout.hpp"

#include <fmt/format.h>

namespace vantrel_pro_core_device::audio_ports {

CoreDeviceResult<std::uint32_t> check_audio_port_layout(std::size_t input_ports, std::size_t output_ports,
                                                        std::uint32_t input_channels, std::uint32_t output_channels) {
  auto refuse = [](std::string message) {
    return std::unexpected(device_error(ErrorKind::InvalidArgument, std::move(message)));
  };
  if (input_ports == 0) return refuse("Vantrel requires one audio input port");
  if (output_ports == 0) return refuse("Vantrel requires one audio output port");
  // Zero counts have already been refused, so this catches extra ports.
  if (input_ports != 1 || output_ports != 1)
    return refuse("Vantrel supports exactly one input port and one output port");
  if (input_channels != output_channels) return refuse("Vantrel requires matching input/output channel counts");
  // The counts are equal by now, so testing the input side covers both.
  if (input_channels != 1 && input_channels != 2)
    return refuse(fmt::format("Vantrel supports only mono or stereo audio ports, got {} channels", input_channels));
  return input_channels;
}

}  // namespace vantrel_pro_core_device::audio_ports

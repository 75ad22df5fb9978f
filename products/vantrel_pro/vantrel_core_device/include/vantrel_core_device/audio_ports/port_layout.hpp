// Which audio port layouts the clipper accepts: one input and one output
// port with the same channel count, mono or stereo.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device::audio_ports {

// The channel count (1 or 2), or ErrorKind::InvalidArgument with, checked in this order:
// "Vantrel requires one audio input port", "Vantrel requires one audio output
// port", "Vantrel supports exactly one input port and one output port",
// "Vantrel requires matching input/output channel counts", "Vantrel supports
// only mono or stereo audio ports, got N channels". Channel counts of an
// absent port are not read.
CoreDeviceResult<std::uint32_t> check_audio_port_layout(std::size_t input_ports, std::size_t output_ports,
                                                        std::uint32_t input_channels, std::uint32_t output_channels);

// The same for a requested layout with `inputs` and `outputs` lists of ports
// that carry a `channel_count`.
template <typename Layout>
CoreDeviceResult<std::uint32_t> check_audio_port_layout(const Layout& layout) {
  return check_audio_port_layout(layout.inputs.size(), layout.outputs.size(),
                                 layout.inputs.empty() ? 0 : layout.inputs.front().channel_count,
                                 layout.outputs.empty() ? 0 : layout.outputs.front().channel_count);
}

}  // namespace vantrel_pro_core_device::audio_ports

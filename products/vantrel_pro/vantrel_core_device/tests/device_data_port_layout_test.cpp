/*
 * Runs check_audio_port_layout over a table of small port layouts and compares the whole result:
 * the shared channel count on success, or the exact InvalidArgument error on refusal.
 */
#include <vector>

#include <gtest/gtest.h>

#include "vantrel_core_device/audio_ports/port_layout.hpp"

namespace vantrel_pro_core_device::audio_ports {
namespace {

struct Port {
  std::uint32_t channel_count;
};
struct Layout {
  std::vector<Port> inputs;
  std::vector<Port> outputs;
};

// The order of the checks is part of the contract. With both lists empty only the missing input is
// named, and port counts and matching channels have their own messages apart from the mono or
// stereo limit, so 6 in and 6 out reports the 6 channels.
TEST(AudioPortLayout, AcceptsOneMonoOrStereoPairAndNamesTheFirstProblem) {
  struct Case {
    Layout layout;
    CoreDeviceResult<std::uint32_t> expected;
  };
  auto refused = [](std::string message) {
    return CoreDeviceResult<std::uint32_t>(std::unexpect, device_error(ErrorKind::InvalidArgument, std::move(message)));
  };
  const Case cases[] = {
      {{{{1}}, {{1}}}, 1u},
      {{{{2}}, {{2}}}, 2u},
      {{{}, {}}, refused("Vantrel requires one audio input port")},
      {{{{2}}, {}}, refused("Vantrel requires one audio output port")},
      {{{{2}, {2}}, {{2}}}, refused("Vantrel supports exactly one input port and one output port")},
      {{{{2}}, {{2}, {2}}}, refused("Vantrel supports exactly one input port and one output port")},
      {{{{1}}, {{2}}}, refused("Vantrel requires matching input/output channel counts")},
      {{{{6}}, {{6}}}, refused("Vantrel supports only mono or stereo audio ports, got 6 channels")},
      {{{{0}}, {{0}}}, refused("Vantrel supports only mono or stereo audio ports, got 0 channels")},
  };
  for (const Case& c : cases) EXPECT_EQ(check_audio_port_layout(c.layout), c.expected);
}

}  // namespace
}  // namespace vantrel_pro_core_device::audio_ports

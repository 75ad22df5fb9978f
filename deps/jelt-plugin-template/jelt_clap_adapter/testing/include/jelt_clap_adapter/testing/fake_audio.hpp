// Host-side audio buffers and process blocks for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "clap_abi/clap.hpp"

namespace jelt_clap_adapter::testing {

// Port buffers of one direction: `channels[p]` channels for port p, each
// `frames` samples of the chosen precision(s), owned here.
class FakePorts {
 public:
  FakePorts(std::vector<std::uint32_t> channels, std::uint32_t frames, bool with32, bool with64);
  FakePorts(const FakePorts&) = delete;
  FakePorts& operator=(const FakePorts&) = delete;

  clap_audio_buffer_t* buffers() noexcept { return buffers_.empty() ? nullptr : buffers_.data(); }
  std::uint32_t count() const noexcept { return static_cast<std::uint32_t>(buffers_.size()); }
  float* channel32(std::uint32_t port, std::uint32_t channel) { return pointers32_[port][channel]; }
  double* channel64(std::uint32_t port, std::uint32_t channel) { return pointers64_[port][channel]; }
  void fill(double value);

 private:
  std::vector<std::vector<float>> storage32_;
  std::vector<std::vector<double>> storage64_;
  std::vector<std::vector<float*>> pointers32_;
  std::vector<std::vector<double*>> pointers64_;
  std::vector<clap_audio_buffer_t> buffers_;
};

// One clap_process_t over fake ports and event lists.
struct FakeBlock {
  FakeBlock(std::uint32_t frames, std::vector<std::uint32_t> in_channels, std::vector<std::uint32_t> out_channels,
            bool f64);

  FakePorts inputs;
  FakePorts outputs;
  clap_process_t process{};
  std::optional<clap_event_transport_t> transport;

  // Points the process at the lists (and the transport when set).
  const clap_process_t* bind(const clap_input_events_t* in, const clap_output_events_t* out);
};

}  // namespace jelt_clap_adapter::testing

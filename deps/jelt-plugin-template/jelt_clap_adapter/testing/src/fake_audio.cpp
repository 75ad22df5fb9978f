/*
 * Builds the audio half of a CLAP process call for tests. FakePorts owns zeroed channel memory and
 * the pointer arrays that the CLAP buffers refer to. FakeBlock pairs input and output ports in one
 * sample format, and bind() has to run before the block is handed over, since it writes the port,
 * event and transport pointers.
 */
#include "jelt_clap_adapter/testing/fake_audio.hpp"

namespace jelt_clap_adapter::testing {

FakePorts::FakePorts(std::vector<std::uint32_t> channels, std::uint32_t frames, bool with32, bool with64) {
  for (std::uint32_t count : channels) {
    auto& p32 = pointers32_.emplace_back();
    auto& p64 = pointers64_.emplace_back();
    for (std::uint32_t c = 0; c < count; ++c) {
      if (with32) p32.push_back(storage32_.emplace_back(frames, 0.0f).data());
      if (with64) p64.push_back(storage64_.emplace_back(frames, 0.0).data());
    }
  }
  // Runs only after the pointer lists are full, because a push_back could move the array that
  // data32 or data64 points at. A port without channels gets null for both.
  for (std::size_t p = 0; p < channels.size(); ++p) {
    clap_audio_buffer_t buffer{};
    buffer.data32 = with32 && channels[p] != 0 ? pointers32_[p].data() : nullptr;
    buffer.data64 = with64 && channels[p] != 0 ? pointers64_[p].data() : nullptr;
    buffer.channel_count = channels[p];
    buffers_.push_back(buffer);
  }
}

void FakePorts::fill(double value) {
  for (auto& channel : storage32_) channel.assign(channel.size(), static_cast<float>(value));
  for (auto& channel : storage64_) channel.assign(channel.size(), value);
}

FakeBlock::FakeBlock(std::uint32_t frames, std::vector<std::uint32_t> in_channels,
                     std::vector<std::uint32_t> out_channels, bool f64)
    : inputs(std::move(in_channels), frames, !f64, f64), outputs(std::move(out_channels), frames, !f64, f64) {
  process.steady_time = -1;
  process.frames_count = frames;
}

const clap_process_t* FakeBlock::bind(const clap_input_events_t* in, const clap_output_events_t* out) {
  // Looked up at each bind, so setting or clearing the transport between blocks takes effect with
  // the next call.
  process.transport = transport ? &*transport : nullptr;
  process.audio_inputs = inputs.buffers();
  process.audio_inputs_count = inputs.count();
  process.audio_outputs = outputs.buffers();
  process.audio_outputs_count = outputs.count();
  process.in_events = in;
  process.out_events = out;
  return &process;
}

}  // namespace jelt_clap_adapter::testing

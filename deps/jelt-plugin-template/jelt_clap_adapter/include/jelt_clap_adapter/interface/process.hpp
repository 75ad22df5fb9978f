// One block as the processor sees it: validated audio buffers, transport and
// the host's event lists.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "clap_abi/core.hpp"
#include "clap_abi/events.hpp"
#include "jelt_clap_adapter/interface/events.hpp"
#include "jelt_clap_adapter/interface/transport.hpp"

namespace jelt_clap_adapter::plugin_interface {

enum class AudioBufferError : std::uint8_t {
  InvalidPortBuffer,
  InvalidChannelBuffer,
  MixedSampleTypes,
  AliasedOutputs,
};

std::string_view display_text(AudioBufferError error) noexcept;

// The host's port buffer lists of one block, checked by validate_audio_buffers.
struct AudioBuffers {
  const clap_audio_buffer_t* inputs = nullptr;
  std::uint32_t input_count = 0;
  clap_audio_buffer_t* outputs = nullptr;
  std::uint32_t output_count = 0;
  std::uint32_t frames = 0;

  std::span<const clap_audio_buffer_t> input_ports() const noexcept {
    return input_count == 0 ? std::span<const clap_audio_buffer_t>() : std::span(inputs, input_count);
  }
  std::span<clap_audio_buffer_t> output_ports() const noexcept {
    return output_count == 0 ? std::span<clap_audio_buffer_t>() : std::span(outputs, output_count);
  }
};

// Checks channel pointers and that no two output channels share memory
// (inputs may share memory with outputs: in-place processing).
std::expected<AudioBuffers, AudioBufferError> validate_audio_buffers(const clap_audio_buffer_t* inputs,
                                                                     std::uint32_t input_count,
                                                                     clap_audio_buffer_t* outputs,
                                                                     std::uint32_t output_count,
                                                                     std::uint32_t frames) noexcept;

// Writes zeros into every output channel of the block (both precisions the
// host gave). Pointers are assumed validated.
void zero_outputs(const AudioBuffers& buffers) noexcept;

enum class SampleType : std::uint8_t { F32, F64 };

template <typename Sample>
struct ChannelList {
  Sample* const* channels = nullptr;
  std::uint32_t count = 0;
  std::span<Sample* const> span() const noexcept {
    return count == 0 ? std::span<Sample* const>() : std::span(channels, count);
  }
};

// Typed view of one input/output port pair; 64-bit is chosen when both sides offer it.
struct AudioPortBuffer {
  SampleType sample_type = SampleType::F32;
  ChannelList<float> input32;
  ChannelList<float> output32;
  ChannelList<double> input64;
  ChannelList<double> output64;
  std::uint32_t frames = 0;

  static std::expected<AudioPortBuffer, AudioBufferError> from_clap(const clap_audio_buffer_t* input,
                                                                    const clap_audio_buffer_t* output,
                                                                    std::uint32_t frames) noexcept;

  std::uint32_t input_channel_count() const noexcept {
    return sample_type == SampleType::F64 ? input64.count : input32.count;
  }
  std::uint32_t output_channel_count() const noexcept {
    return sample_type == SampleType::F64 ? output64.count : output32.count;
  }
};

// What ActiveProcessor::process receives for one block.
struct ProcessContext {
  std::optional<TransportInfo> transport;
  AudioBuffers audio;
  const clap_input_events_t* input_events = nullptr;
  const clap_output_events_t* output_events = nullptr;
  std::uint32_t frames_count = 0;
  // Storage for SysEx payloads of this block's input events, reserved by the instance.
  SysexStore* sysex_store = nullptr;

  InputEvents inputs() const noexcept { return InputEvents::from_raw(input_events, sysex_store); }
  OutputEvents outputs() const noexcept { return OutputEvents(output_events); }
};

}  // namespace jelt_clap_adapter::plugin_interface

/*
 * Checks the raw audio port arrays handed to a process call and wraps them in views the rest of
 * the adapter can use. validate_audio_buffers tests the port arrays, then the channel pointers of
 * inputs and outputs, then output aliasing, and returns a view over the same host memory.
 * zero_outputs works on such a view. AudioPortBuffer::from_clap pairs one input with one output
 * port and settles on a single sample precision; it looks at the channel arrays but not at the
 * pointers inside them, which only the validation step covers.
 */
#include <algorithm>
#include <cstring>

#include "jelt_clap_adapter/interface/process.hpp"

namespace jelt_clap_adapter::plugin_interface {

namespace {

// A port with neither array passes only if it declares zero channels, whatever the frame count.
// With zero frames null channel pointers are accepted, since no sample is touched. If both
// precisions are given, both must be complete.
bool channels_present(const clap_audio_buffer_t& port, std::uint32_t frames) noexcept {
  if (port.data32 == nullptr && port.data64 == nullptr) return port.channel_count == 0;
  if (frames == 0) return true;
  if (port.data32 != nullptr) {
    for (std::uint32_t c = 0; c < port.channel_count; ++c) {
      if (port.data32[c] == nullptr) return false;
    }
  }
  if (port.data64 != nullptr) {
    for (std::uint32_t c = 0; c < port.channel_count; ++c) {
      if (port.data64[c] == nullptr) return false;
    }
  }
  return true;
}

// Whether channel `channel` of port `port` (of one precision) repeats a pointer
// seen in an earlier port or an earlier channel of the same port.
template <typename Sample>
bool aliases_earlier(std::span<const clap_audio_buffer_t> ports, std::uint32_t port, std::uint32_t channel,
                     Sample** clap_audio_buffer_t::*member) noexcept {
  const Sample* pointer = (ports[port].*member)[channel];
  for (std::uint32_t p = 0; p <= port; ++p) {
    Sample** data = ports[p].*member;
    if (data == nullptr) continue;
    // In its own port a channel is compared only with those before it, otherwise it would match
    // itself. For port 1, channel 2 that means every channel of port 0, then channels 0 and 1 of
    // port 1.
    const std::uint32_t limit = p == port ? channel : ports[p].channel_count;
    for (std::uint32_t c = 0; c < limit; ++c) {
      if (data[c] == pointer) return true;
    }
  }
  return false;
}

template <typename Sample>
void zero_channels(Sample** data, std::uint32_t count, std::uint32_t frames) noexcept {
  if (data == nullptr) return;
  for (std::uint32_t c = 0; c < count; ++c) {
    if (data[c] != nullptr) std::fill_n(data[c], frames, Sample(0));
  }
}

// The precisions a port can serve. Both true also stands for a port without arrays, which puts no
// limit on the choice.
struct Offer {
  bool f32 = false;
  bool f64 = false;
};

}  // namespace

std::string_view display_text(AudioBufferError error) noexcept {
  switch (error) {
    case AudioBufferError::InvalidPortBuffer:
      return "invalid audio port buffer";
    case AudioBufferError::InvalidChannelBuffer:
      return "invalid audio channel buffer";
    case AudioBufferError::MixedSampleTypes:
      return "input and output audio buffers use different sample types";
    case AudioBufferError::AliasedOutputs:
      return "output audio buffers alias each other";
  }
  return "invalid audio port buffer";
}

std::expected<AudioBuffers, AudioBufferError> validate_audio_buffers(const clap_audio_buffer_t* inputs,
                                                                     std::uint32_t input_count,
                                                                     clap_audio_buffer_t* outputs,
                                                                     std::uint32_t output_count,
                                                                     std::uint32_t frames) noexcept {
  // A null array is fine only with a count of zero; this must be settled before the ports are
  // walked.
  if ((inputs == nullptr && input_count != 0) || (outputs == nullptr && output_count != 0)) {
    return std::unexpected(AudioBufferError::InvalidPortBuffer);
  }
  const AudioBuffers buffers{inputs, input_count, outputs, output_count, frames};
  for (const auto& port : buffers.input_ports()) {
    if (!channels_present(port, frames)) return std::unexpected(AudioBufferError::InvalidChannelBuffer);
  }
  const std::span<const clap_audio_buffer_t> out = buffers.output_ports();
  for (const auto& port : out) {
    if (!channels_present(port, frames)) return std::unexpected(AudioBufferError::InvalidChannelBuffer);
  }
  // With zero frames channels_present lets null pointers through, and two nulls would count as
  // aliases here.
  if (frames != 0) {
    for (std::uint32_t p = 0; p < out.size(); ++p) {
      for (std::uint32_t c = 0; c < out[p].channel_count; ++c) {
        // Each precision is compared within itself. Inputs are left out, so an output sharing
        // memory with an input is accepted.
        if ((out[p].data32 != nullptr && aliases_earlier<float>(out, p, c, &clap_audio_buffer_t::data32)) ||
            (out[p].data64 != nullptr && aliases_earlier<double>(out, p, c, &clap_audio_buffer_t::data64))) {
          return std::unexpected(AudioBufferError::AliasedOutputs);
        }
      }
    }
  }
  return buffers;
}

void zero_outputs(const AudioBuffers& buffers) noexcept {
  if (buffers.frames == 0) return;
  for (const auto& port : buffers.output_ports()) {
    zero_channels(port.data32, port.channel_count, buffers.frames);
    zero_channels(port.data64, port.channel_count, buffers.frames);
  }
}

// Either port may be null, for a port that exists in one direction only.
std::expected<AudioPortBuffer, AudioBufferError> AudioPortBuffer::from_clap(const clap_audio_buffer_t* input,
                                                                            const clap_audio_buffer_t* output,
                                                                            std::uint32_t frames) noexcept {
  bool invalid = false;
  auto offer_of = [&invalid](const clap_audio_buffer_t& port) {
    Offer offer{port.data32 != nullptr, port.data64 != nullptr};
    if (!offer.f32 && !offer.f64) {
      // Only flagged here; the check after the loop reports it ahead of a precision mismatch.
      if (port.channel_count != 0) invalid = true;
      offer = {true, true};
    }
    return offer;
  };
  Offer offer;
  bool any = false;
  for (const clap_audio_buffer_t* port : {input, output}) {
    if (port == nullptr) continue;
    const Offer own = offer_of(*port);
    // The first port sets the offer, since combining it with the all-false default would leave
    // nothing. A float-only input with an output offering both gives float.
    offer = any ? Offer{offer.f32 && own.f32, offer.f64 && own.f64} : own;
    any = true;
  }
  if (invalid) return std::unexpected(AudioBufferError::InvalidChannelBuffer);
  if (!offer.f32 && !offer.f64) return std::unexpected(AudioBufferError::MixedSampleTypes);

  AudioPortBuffer view;
  view.frames = frames;
  // Double wins when both precisions are possible, which includes two ports without channels.
  view.sample_type = offer.f64 ? SampleType::F64 : SampleType::F32;
  auto take = [&invalid](const clap_audio_buffer_t* port, auto** array, auto& list) {
    if (port == nullptr) return;
    // The chosen precision is in each port's offer, so a null array here belongs to a port that
    // has neither, and such ports with channels were already turned away.
    if (array == nullptr) {
      if (port->channel_count != 0) invalid = true;
      return;
    }
    if (port->channel_count == 0) return;
    list.channels = array;
    list.count = port->channel_count;
  };
  if (view.sample_type == SampleType::F64) {
    take(input, input ? input->data64 : nullptr, view.input64);
    take(output, output ? output->data64 : nullptr, view.output64);
  } else {
    take(input, input ? input->data32 : nullptr, view.input32);
    take(output, output ? output->data32 : nullptr, view.output32);
  }
  if (invalid) return std::unexpected(AudioBufferError::InvalidChannelBuffer);
  return view;
}

}  // namespace jelt_clap_adapter::plugin_interface

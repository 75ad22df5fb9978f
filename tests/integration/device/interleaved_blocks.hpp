// Interleaved stereo samples through a started plug-in, block by block, as a
// host's audio thread passes them (planar 32-bit buffers, no events in, every
// event out taken), and the delay of its output measured with them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "clap_abi/clap.hpp"

namespace product_harness {

// Runs the interleaved stereo `in` through the started `plugin` in blocks of
// `frames` (a partial last block is left out) into `out` (as long);
// `steady_time` counts the frames. Stops at a block the plug-in fails.
inline clap_process_status process_interleaved(const clap_plugin_t& plugin, std::uint32_t frames,
                                               const std::vector<float>& in, std::vector<float>& out,
                                               std::int64_t& steady_time) {
  clap_process_status status = CLAP_PROCESS_CONTINUE;
  std::vector<float> planar[4] = {std::vector<float>(frames), std::vector<float>(frames), std::vector<float>(frames),
                                  std::vector<float>(frames)};
  float* ins[2] = {planar[0].data(), planar[1].data()};
  float* outs[2] = {planar[2].data(), planar[3].data()};
  clap_audio_buffer_t in_buffer{ins, nullptr, 2, 0, 0};
  clap_audio_buffer_t out_buffer{outs, nullptr, 2, 0, 0};
  const clap_input_events_t no_events{
      nullptr, [](const clap_input_events_t*) -> std::uint32_t { return 0; },
      [](const clap_input_events_t*, std::uint32_t) -> const clap_event_header_t* { return nullptr; }};
  const clap_output_events_t ignored{nullptr,
                                     [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
  for (std::size_t start = 0; start + std::size_t{frames} * 2 <= in.size(); start += std::size_t{frames} * 2) {
    for (std::uint32_t i = 0; i < frames; ++i)
      for (int c = 0; c < 2; ++c) planar[c][i] = in[start + i * 2 + c];
    clap_process_t block{};
    block.steady_time = steady_time;
    block.frames_count = frames;
    block.audio_inputs = &in_buffer;
    block.audio_outputs = &out_buffer;
    block.audio_inputs_count = 1;
    block.audio_outputs_count = 1;
    block.in_events = &no_events;
    block.out_events = &ignored;
    steady_time += frames;
    status = plugin.process(&plugin, &block);
    if (status == CLAP_PROCESS_ERROR) return status;
    for (std::uint32_t i = 0; i < frames; ++i)
      for (int c = 0; c < 2; ++c) out[start + i * 2 + c] = planar[2 + c][i];
  }
  return status;
}

// The delay of the started plug-in's output behind its input, in stereo
// blocks of `frames`: a quiet impulse, once eight blocks of silence let any
// change of the plug-in's settings settle.
inline std::optional<std::uint32_t> output_delay(const clap_plugin_t& plugin, std::uint32_t frames) {
  constexpr std::uint32_t kSettle = 8, kListen = 4;
  std::vector<float> in(std::size_t{frames} * 2 * (kSettle + kListen), 0.0f), out(in.size());
  const std::size_t impulse = std::size_t{frames} * 2 * kSettle;
  in[impulse] = in[impulse + 1] = 0.05f;
  std::int64_t steady_time = 0;
  if (process_interleaved(plugin, frames, in, out, steady_time) == CLAP_PROCESS_ERROR) return std::nullopt;
  std::size_t peak = impulse;
  for (std::size_t i = impulse; i < out.size(); i += 2)
    if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
  if (out[peak] == 0.0f) return std::nullopt;
  return static_cast<std::uint32_t>((peak - impulse) / 2);
}

}  // namespace product_harness

#include "audio_input/header_length.hpp"

#include <array>
#include <cstring>

#include "audio_input/byte_order.hpp"

namespace clap_host_tool::audio_input {

// AIFF/AIFC: big-endian chunks padded to an even length; the COMM chunk
// counts the sample frames (channels, frames, bits per sample).
HeaderLength aiff_length(std::istream& in) {
  std::array<unsigned char, 8> header{};
  while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    const std::uint32_t size = be32(header.data() + 4);
    const auto body_start = in.tellg();
    if (std::memcmp(header.data(), "COMM", 4) == 0 && size >= 8) {
      std::array<unsigned char, 8> comm{};
      if (!in.read(reinterpret_cast<char*>(comm.data()), comm.size())) return {};
      const std::uint64_t frames = be32(comm.data() + 2);
      const std::uint64_t frame_bytes = std::uint64_t{be16(comm.data())} * ((be16(comm.data() + 6) + 7u) / 8u);
      if (frame_bytes != 0 && frames == kUnknownAiffBytes / frame_bytes) return kUntold;
      return {frames};
    }
    if (!skip_chunk(in, body_start, std::uint64_t{size} + (size & 1u))) return {};
  }
  return {};
}

}  // namespace clap_host_tool::audio_input

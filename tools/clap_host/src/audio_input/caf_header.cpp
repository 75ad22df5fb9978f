#include "audio_input/header_length.hpp"

#include <array>
#include <cstring>
#include <limits>

#include "audio_input/byte_order.hpp"

namespace clap_host_tool::audio_input {

// Core Audio Format: after the 8-byte file header, chunks of a 4-byte id and
// a 64-bit big-endian size, unpadded. The desc chunk gives the bytes and
// frames of a packet; the data chunk's size counts a 4-byte edit count
// before the packets (-1: to the end of the file); the pakt chunk counts the
// valid frames of packets of varying size.
HeaderLength caf_length(std::istream& in) {
  std::uint32_t packet_bytes = 0;
  std::uint32_t packet_frames = 0;
  std::optional<std::uint64_t> valid_frames;
  std::array<unsigned char, 12> header{};
  while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    const std::uint64_t size = be64(header.data() + 4);
    if (std::memcmp(header.data(), "data", 4) == 0) {
      if (is_unknown_size64(size)) return kUntold;
      if (packet_bytes != 0 && packet_frames != 0 && size >= 4) return {(size - 4) / packet_bytes * packet_frames};
      return {valid_frames};
    }
    if (size > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) return {};
    const auto body_start = in.tellg();
    if (std::memcmp(header.data(), "desc", 4) == 0 && size >= 32) {
      std::array<unsigned char, 32> desc{};
      if (!in.read(reinterpret_cast<char*>(desc.data()), desc.size())) return {};
      packet_bytes = be32(desc.data() + 16);
      packet_frames = be32(desc.data() + 20);
    } else if (std::memcmp(header.data(), "pakt", 4) == 0 && size >= 16) {
      std::array<unsigned char, 16> pakt{};
      if (!in.read(reinterpret_cast<char*>(pakt.data()), pakt.size())) return {};
      valid_frames = be64(pakt.data() + 8);
    }
    if (!skip_chunk(in, body_start, size)) return {};
  }
  return {};
}

}  // namespace clap_host_tool::audio_input

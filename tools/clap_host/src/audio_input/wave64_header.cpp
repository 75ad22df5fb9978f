#include "audio_input/header_length.hpp"

#include <array>
#include <cstring>

#include "audio_input/byte_order.hpp"

namespace clap_host_tool::audio_input {

// Sony Wave64: chunks of a 16-byte GUID (its first four bytes are the RIFF
// id) and a 64-bit little-endian size that counts the 24-byte chunk header,
// each chunk aligned to 8 bytes.
HeaderLength w64_length(std::istream& in) {
  std::uint16_t block_align = 0;
  std::array<unsigned char, 24> header{};
  while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    const std::uint64_t size = le64(header.data() + 16);
    if (std::memcmp(header.data(), "data", 4) == 0 && is_unknown_size64(size)) return kUntold;
    if (size < header.size()) return {};
    const auto body_start = in.tellg();
    if (std::memcmp(header.data(), "data", 4) == 0) {
      if (block_align == 0) return {};
      return {(size - header.size()) / block_align};
    }
    if (std::memcmp(header.data(), "fmt ", 4) == 0 && size >= header.size() + 16) {
      std::array<unsigned char, 16> fmt{};
      if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size())) return {};
      block_align = le16(fmt.data() + 12);
    }
    const std::uint64_t body = size - header.size();
    if (!skip_chunk(in, body_start, body) || !skip_chunk(in, in.tellg(), (8 - size % 8) % 8)) return {};
  }
  return {};
}

}  // namespace clap_host_tool::audio_input

#include "audio_input/header_length.hpp"

#include <array>
#include <cstring>

#include "audio_input/byte_order.hpp"

namespace clap_host_tool::audio_input {

// RIFF/RF64 WAVE: chunks of a 4-byte id and a 32-bit little-endian size, the
// body padded to an even length; RF64 keeps the data size in its ds64 chunk.
HeaderLength wave_length(std::istream& in, bool rf64) {
  std::optional<std::uint64_t> ds64_data_size;
  std::uint16_t block_align = 0;
  std::array<unsigned char, 8> header{};
  while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    const std::uint32_t size = le32(header.data() + 4);
    const auto body_start = in.tellg();
    if (std::memcmp(header.data(), "data", 4) == 0) {
      if (block_align == 0) return {};
      if (rf64 && size == 0xFFFFFFFFu) {
        if (!ds64_data_size) return {};
        if (*ds64_data_size == 0 || is_unknown_size64(*ds64_data_size)) return kUntold;
        return {*ds64_data_size / block_align};
      }
      // A writer that cannot seek back announces nothing or the most it
      // could write; its 2 GiB cap is a length only where it holds whole frames.
      if (is_unknown_data_size(size, block_align) || (size == kCappedDataBytes && size % block_align != 0))
        return kUntold;
      return {size / block_align, false, size == kCappedDataBytes};
    }
    if (std::memcmp(header.data(), "fmt ", 4) == 0 && size >= 16) {
      std::array<unsigned char, 16> fmt{};
      if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size())) return {};
      block_align = le16(fmt.data() + 12);
    } else if (std::memcmp(header.data(), "ds64", 4) == 0 && size >= 16) {
      std::array<unsigned char, 16> ds64{};
      if (!in.read(reinterpret_cast<char*>(ds64.data()), ds64.size())) return {};
      ds64_data_size = le64(ds64.data() + 8);
    }
    if (!skip_chunk(in, body_start, std::uint64_t{size} + (size & 1u))) return {};
  }
  return {};
}

}  // namespace clap_host_tool::audio_input

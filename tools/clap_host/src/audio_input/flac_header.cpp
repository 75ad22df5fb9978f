#include "audio_input/header_length.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "audio_input/byte_order.hpp"
#include "audio_input/pread_buffer.hpp"

namespace clap_host_tool::audio_input {

// FLAC: "fLaC", then the STREAMINFO block, whose 36-bit count of samples per
// channel is 0 when the writer did not know it.
HeaderLength flac_length(std::istream& in) {
  std::array<unsigned char, 4 + 34> block{};
  if (!in.read(reinterpret_cast<char*>(block.data()), block.size()) || (block[0] & 0x7Fu) != 0) return {};
  const unsigned char* info = block.data() + 4;
  const std::uint64_t frames = std::uint64_t{info[13] & 0x0Fu} << 32 | be32(info + 14);
  if (frames == 0) return {};
  return {frames};
}

namespace {

// The samples per channel a regular FLAC file holds to the end of its last
// frame, from that frame's header (found from the end: a sync code, then a
// header whose CRC-8 holds); none where it is not found. A frame counts its
// first sample, or its number in a stream of blocks of STREAMINFO's size.
std::optional<std::uint64_t> flac_file_samples(int fd) {
  struct stat status {};
  std::array<unsigned char, 4 + 4 + 34> head{};
  if (::fstat(fd, &status) != 0 || ::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
    return std::nullopt;
  const unsigned char* info = head.data() + 8;
  const std::uint32_t block_size = be16(info + 2);  // the largest
  const std::uint32_t max_frame = std::uint32_t{info[7]} << 16 | std::uint32_t{info[8]} << 8 | info[9];
  const auto span = static_cast<off_t>(std::max<std::uint32_t>(max_frame, 1 << 16)) + 16;
  const off_t from = std::max<off_t>(status.st_size - span, 0);
  std::vector<unsigned char> tail(static_cast<std::size_t>(status.st_size - from));
  if (::pread(fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) return std::nullopt;
  const auto crc8 = [](const unsigned char* p, std::size_t n) {
    unsigned crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int b = 0; b < 8; ++b) crc = (crc & 0x80u) != 0 ? ((crc << 1) ^ 0x07u) & 0xFFu : (crc << 1) & 0xFFu;
    }
    return crc;
  };
  for (std::size_t at = tail.size() >= 6 ? tail.size() - 6 + 1 : 0; at-- > 0;) {
    const unsigned char* p = tail.data() + at;
    const std::size_t left = tail.size() - at;
    if (p[0] != 0xFFu || (p[1] & 0xFEu) != 0xF8u || (p[3] & 0x01u) != 0) continue;
    const unsigned size_code = p[2] >> 4, rate_code = p[2] & 0x0Fu;
    if (size_code == 0 || rate_code == 15) continue;
    // The frame's or sample's number, UTF-8 coded in up to 7 bytes.
    std::size_t n = 4;
    std::uint64_t number = p[4];
    std::size_t more = 0;
    if ((p[4] & 0x80u) != 0) {
      if ((p[4] & 0xC0u) == 0x80u || p[4] == 0xFFu) continue;
      while ((p[4] << (more + 1) & 0x80u) != 0) ++more;
      number = p[4] & (0x3Fu >> more);
    }
    if (left < 5 + more + 4) continue;
    bool coded = true;
    for (std::size_t i = 0; i < more; ++i) {
      if ((p[5 + i] & 0xC0u) != 0x80u) coded = false;
      number = number << 6 | (p[5 + i] & 0x3Fu);
    }
    if (!coded) continue;
    n = 5 + more;
    std::uint64_t samples = 0;
    if (size_code == 1) samples = 192;
    if (size_code >= 2 && size_code <= 5) samples = 576u << (size_code - 2);
    if (size_code >= 8) samples = 256u << (size_code - 8);
    if (size_code == 6) samples = p[n++] + 1u;
    if (size_code == 7) {
      samples = be16(p + n) + 1u;
      n += 2;
    }
    if (rate_code == 12) n += 1;
    if (rate_code == 13 || rate_code == 14) n += 2;
    if (n + 1 > left || crc8(p, n) != p[n]) continue;
    const bool variable = (p[1] & 0x01u) != 0;
    return (variable ? number : number * block_size) + samples;
  }
  return std::nullopt;
}

}  // namespace

// Whether a regular FLAC file's frames hold more samples than its STREAMINFO
// counts: its reader would stop at the count.
bool flac_file_holds_more(int fd) {
  std::array<unsigned char, 4> magic{};
  if (::pread(fd, magic.data(), magic.size(), 0) != 4 || std::memcmp(magic.data(), "fLaC", 4) != 0) return false;
  PreadBuffer start(fd);
  std::istream header(&start);
  const auto counted = header_length(header).frames;
  const auto held = counted ? flac_file_samples(fd) : std::nullopt;
  return held && *held > *counted;
}

}  // namespace clap_host_tool::audio_input

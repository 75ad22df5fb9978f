/*
 * Reads the first 12 bytes of a stream, recognises the container by them and hands the stream to
 * that container's walk, placed where the walk begins. Those seeks are absolute, so the header has
 * to start at stream position 0. Too few bytes or an unknown start give an empty HeaderLength,
 * which is neither a length nor a placeholder.
 */
#include "audio_input/header_length.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <spanstream>

#include "audio_input/pread_buffer.hpp"
#include "clap_host/audio_file.hpp"

namespace clap_host_tool::audio_input {

bool is_unknown_data_size(std::uint32_t size, std::uint16_t block_align) {
  if (size == 0 || size == 0xFFFFFFFFu) return true;
  return std::ranges::any_of(kUnknownDataBytes, [&](std::uint32_t unknown) {
    // With frames of 6 bytes, 0x7FFFF000 (2147479552) leaves a remainder of 4, so 2147479548
    // counts as unknown too. A block_align of 0 would divide by zero and is kept out.
    return size == unknown || (block_align != 0 && size == unknown - unknown % block_align);
  });
}
bool is_unknown_size64(std::uint64_t size) { return std::ranges::find(kUnknown64, size) != std::end(kUnknown64); }

bool skip_chunk(std::istream& in, std::streampos from, std::uint64_t length) {
  const std::streamoff start = from;
  // A failed position is -1 and is refused. Comparing with the room above start, before adding,
  // keeps the sum from overflowing.
  if (start < 0 || length > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max() - start))
    return false;
  return static_cast<bool>(in.seekg(start + static_cast<std::streamoff>(length)));
}

HeaderLength header_length(std::istream& in) {
  std::array<unsigned char, 12> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return {};
  const bool rf64 = std::memcmp(head.data(), "RF64", 4) == 0;
  if ((rf64 || std::memcmp(head.data(), "RIFF", 4) == 0) && std::memcmp(head.data() + 8, "WAVE", 4) == 0)
    return wave_length(in, rf64);
  if (std::memcmp(head.data(), "FORM", 4) == 0 &&
      (std::memcmp(head.data() + 8, "AIFF", 4) == 0 || std::memcmp(head.data() + 8, "AIFC", 4) == 0))
    return aiff_length(in);
  if (std::memcmp(head.data(), kW64Riff, head.size()) == 0) {
    // The rest of the riff GUID, its 64-bit size and the 16-byte wave GUID.
    in.seekg(16 + 8 + 16);
    return w64_length(in);
  }
  if (std::memcmp(head.data(), "caff", 4) == 0) {
    // The 12 bytes read run past CAF's 8-byte file header into its first chunk, so the stream
    // steps back.
    in.seekg(8);
    return caf_length(in);
  }
  if (std::memcmp(head.data(), "fLaC", 4) == 0) {
    in.seekg(4);
    return flac_length(in);
  }
  if (std::memcmp(head.data(), ".snd", 4) == 0 || std::memcmp(head.data(), "dns.", 4) == 0) {
    std::array<unsigned char, 24> au{};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(au.data()), au.size())) return {};
    return au_length(au.data(), au[0] == '.');
  }
  if (std::memcmp(head.data(), "NIST_1A\n", 8) == 0) {
    in.seekg(0);
    return nist_length(in);
  }
  return {};
}

HeaderLength header_length_in(std::span<const unsigned char> bytes) {
  // The stream reads the caller's bytes in place, without a copy.
  std::ispanstream in(std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return header_length(in);
}

}  // namespace clap_host_tool::audio_input

namespace clap_host_tool {

std::optional<std::uint64_t> announced_frames(std::istream& in) { return audio_input::header_length(in).frames; }

}  // namespace clap_host_tool

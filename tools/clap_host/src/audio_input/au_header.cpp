#include "audio_input/header_length.hpp"

#include "audio_input/byte_order.hpp"

namespace clap_host_tool::audio_input {

// Sun/NeXT AU: ".snd", then the offset of the audio, its size in bytes
// (0xFFFFFFFF: not known), the encoding, the rate and the channels, each 32
// bits big-endian; little-endian after "dns." (DEC). The encodings of whole
// bytes per sample: mu-law, 8, 16, 24 and 32-bit linear, float, double,
// A-law.
HeaderLength au_length(const unsigned char* head, bool big_endian) {
  const auto get = [&](int i) { return big_endian ? be32(head + 4 * i) : le32(head + 4 * i); };
  const std::uint32_t size = get(2);
  if (size == 0xFFFFFFFFu) return kUntold;
  std::uint32_t sample_bytes = 0;
  switch (get(3)) {
    case 1:
    case 2:
    case 27:
      sample_bytes = 1;
      break;
    case 3:
      sample_bytes = 2;
      break;
    case 4:
      sample_bytes = 3;
      break;
    case 5:
    case 6:
      sample_bytes = 4;
      break;
    case 7:
      sample_bytes = 8;
      break;
    default:
      return {};
  }
  const std::uint64_t frame_bytes = std::uint64_t{sample_bytes} * get(5);
  if (frame_bytes == 0) return {};
  return {size / frame_bytes};
}

}  // namespace clap_host_tool::audio_input

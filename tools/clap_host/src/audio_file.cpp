#include "clap_host/audio_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <span>
#include <spanstream>
#include <streambuf>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sndfile.h>

#include "clap_host/mpeg_input.hpp"
#include "clap_host/standard_streams.hpp"
#include "foundation/unique_fd.hpp"

namespace clap_host_tool {

using foundation::UniqueFd;
namespace {

struct SndFileCloser {
  void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
std::uint64_t be64(const unsigned char* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

// Frames read at a time.
constexpr sf_count_t kChunkFrames = 64 * 1024;

std::string seconds(std::uint64_t frames, double rate) {
  return fmt::format("{:.3f} s", rate > 0.0 ? static_cast<double>(frames) / rate : 0.0);
}

std::string ends_early(const std::string& name, std::uint64_t announced, std::uint64_t held, double rate) {
  const std::uint64_t missing = announced - held;
  return fmt::format("{} ends early: its header announces {} frames ({}), the file holds {} ({}); {} frame{} missing",
                     name, announced, seconds(announced, rate), held, seconds(held, rate), missing,
                     missing == 1 ? " is" : "s are");
}

}  // namespace

namespace {

// The data sizes writers that cannot tell the length put in a RIFF header:
// 0x7FFFF000 bytes, and 0x7FFFFF00 (a recorder writing into a pipe), as they
// are or cut to whole frames; besides 0 and 0xFFFFFFFF.
constexpr std::uint32_t kUnknownDataBytes[] = {0x7FFFF000u, 0x7FFFFF00u};
// A recorder writing into a pipe caps the data size it announces here (2 GiB),
// and one stopped by a signal leaves it in the file it wrote: the audio may
// go on. In whole frames of 4 bytes (or 2, 8...) it is also the length of a
// whole 2 GiB recording, so it is read as a hint, to the end, with a notice
// where the audio ends elsewhere; in frames it does not divide (24-bit), it
// is no length at all.
constexpr std::uint32_t kCappedDataBytes = 0x80000000u;
// The bytes of frames an AIFF header announces when its writer cannot tell
// the length, cut to whole frames.
constexpr std::uint64_t kUnknownAiffBytes = 0x7F000000u;
// The 64-bit sizes (Wave64, CAF, RF64's ds64) of a writer that cannot tell
// the length: CAF's -1, and the largest signed size.
constexpr std::uint64_t kUnknown64[] = {0xFFFFFFFFFFFFFFFFu, 0x7FFFFFFFFFFFFFFFu};

bool is_unknown_data_size(std::uint32_t size, std::uint16_t block_align) {
  if (size == 0 || size == 0xFFFFFFFFu) return true;
  return std::ranges::any_of(kUnknownDataBytes, [&](std::uint32_t unknown) {
    return size == unknown || (block_align != 0 && size == unknown - unknown % block_align);
  });
}
bool is_unknown_size64(std::uint64_t size) { return std::ranges::find(kUnknown64, size) != std::end(kUnknown64); }

// What a header tells of the length: the frames it states, or a placeholder
// its writer put there for a length it could not tell (neither: the header
// does not say, or is not one of these).
struct HeaderLength {
  std::optional<std::uint64_t> frames;
  bool placeholder = false;
  bool capped = false;  // the frames are a recorder's cap: the audio may go on
};
constexpr HeaderLength kUntold{std::nullopt, true};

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
    in.seekg(body_start + static_cast<std::streamoff>(std::uint64_t{size} + (size & 1u)));
  }
  return {};
}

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
    in.seekg(body_start + static_cast<std::streamoff>(std::uint64_t(size) + (size & 1u)));
  }
  return {};
}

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
    const std::uint64_t padded = (size + 7) & ~std::uint64_t{7};
    in.seekg(body_start + static_cast<std::streamoff>(padded - header.size()));
  }
  return {};
}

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
    in.seekg(body_start + static_cast<std::streamoff>(size));
  }
  return {};
}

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

// NIST SPHERE: "NIST_1A\n", the header's length, then lines of a name, a type
// and a value up to "end_head"; "sample_count -i N" counts the frames.
HeaderLength nist_length(std::istream& in) {
  std::array<char, 1024> text{};
  in.read(text.data(), text.size());
  const std::string_view header(text.data(), static_cast<std::size_t>(in.gcount()));
  const auto at = header.find("\nsample_count -i ");
  if (at == std::string_view::npos || header.find("end_head") < at) return {};
  std::uint64_t frames = 0;
  bool digits = false;
  for (std::size_t i = at + 17; i < header.size() && header[i] >= '0' && header[i] <= '9'; ++i) {
    if (frames > std::numeric_limits<std::uint64_t>::max() / 10 - 1) return {};
    frames = frames * 10 + static_cast<std::uint64_t>(header[i] - '0');
    digits = true;
  }
  if (!digits) return {};
  return {frames};
}

constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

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

}  // namespace

std::optional<std::uint64_t> announced_frames(std::istream& in) { return header_length(in).frames; }

namespace {

// libsndfile's virtual I/O over a descriptor that cannot seek (a pipe, a
// FIFO, a device), or a file read as one (its header holds placeholders):
// reads go straight through, and the first kLookBack bytes are kept, so that
// the reader can seek back within the header as it does in a file (on a
// descriptor it knows for a pipe it loses bytes of an RF64 header), and the
// header can be read again for its announced length. A seek only moves the
// position; reading past what was taken skips ahead while the skipped bytes
// fit in what is kept, and otherwise finds the end: the reader looks for
// chunks after the audio by seeking past it, and a stream's audio must not
// be dropped for that. The length is unknown: the largest there is.
struct StreamInput {
  static constexpr std::size_t kLookBack = 1 << 20;
  // The chunks before the audio that are kept whole, up to this in all.
  static constexpr std::size_t kMaxHeader = 16 << 20;
  int fd = -1;
  std::size_t limit = kLookBack;            // what is kept of the start
  std::optional<std::size_t> data_size_at;  // a WAVE stream's data chunk size
  std::optional<std::size_t> ds64_data_at;  // an RF64 stream's ds64 data size
  std::optional<std::size_t> caf_data_at;   // a CAF stream's data chunk size
  std::optional<std::size_t> ssnd_size_at;  // an AIFF stream's SSND chunk size
  std::uint16_t block_align = 0;            // a WAVE stream's frame size
  // What is read again: the stream's first bytes, less the bodies of large
  // chunks before the audio that the reader has no use for.
  std::vector<unsigned char> kept;
  sf_count_t consumed = 0;  // bytes taken from the descriptor, less those dropped
  sf_count_t position = 0;
  int error = 0;  // the first read error

  // The Ogg pages the stream's bytes make, as they pass: whether it ended
  // with its last page whole (one marked as the end of its stream), as the
  // format requires; the pages state no length ahead.
  struct OggPages {
    bool pages = true;  // until the bytes are no Ogg pages
    std::array<unsigned char, 27 + 255> header{};
    std::size_t have = 0;         // bytes of a page header
    std::uint64_t body_left = 0;  // of the page
    bool last = false;            // the page was marked as the last
    // Logical streams begun one after another (a chain): each begins with
    // pages marked as first, after a page that was not.
    std::size_t links = 0;
    bool first = false;  // the page was marked as the first of its stream
    bool ended_whole() const { return pages && have == 0 && body_left == 0 && last; }
    void see(const unsigned char* bytes, std::size_t n) {
      while (n > 0 && pages) {
        if (body_left > 0) {
          const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(body_left, n));
          body_left -= k;
          bytes += k;
          n -= k;
          continue;
        }
        const std::size_t need = have < 27 ? 27 : 27 + std::size_t{header[26]};
        const std::size_t k = std::min(need - have, n);
        std::memcpy(header.data() + have, bytes, k);
        have += k;
        bytes += k;
        n -= k;
        if (have == 27 && std::memcmp(header.data(), "OggS", 4) != 0) pages = false;
        if (have >= 27 && have == 27 + std::size_t{header[26]}) {
          for (std::size_t i = 27; i < have; ++i) body_left += header[i];
          last = (header[5] & 0x04u) != 0;
          const bool begins = (header[5] & 0x02u) != 0;
          if (begins && !first) ++links;
          first = begins;
          have = 0;
        }
      }
    }
  };
  OggPages ogg;

  bool keeps_all() const { return consumed == static_cast<sf_count_t>(kept.size()); }

  sf_count_t take(unsigned char* out, sf_count_t count) {
    while (true) {
      const ssize_t n = ::read(fd, out, static_cast<std::size_t>(count));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (error == 0) error = errno;
        return 0;
      }
      if (static_cast<std::size_t>(consumed) < limit) {
        const auto keep = std::min<std::size_t>(static_cast<std::size_t>(n), limit - kept.size());
        kept.insert(kept.end(), out, out + keep);
      }
      ogg.see(out, static_cast<std::size_t>(n));
      consumed += n;
      return n;
    }
  }

  // Reads `count` bytes and drops them: the reader never sees them. False at
  // the stream's end.
  bool drop(std::uint64_t count) {
    std::array<unsigned char, 64 * 1024> bytes{};
    while (count > 0) {
      const ssize_t n =
          ::read(fd, bytes.data(), static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && error == 0) error = errno;
        return false;
      }
      count -= static_cast<std::uint64_t>(n);
    }
    return true;
  }
};

// Takes what is kept up to `end` bytes; false at the stream's end.
bool take_to(StreamInput& in, std::size_t end) {
  if (in.kept.size() >= end) return true;
  std::vector<unsigned char> bytes(end - in.kept.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const sf_count_t n = in.take(bytes.data() + done, static_cast<sf_count_t>(bytes.size() - done));
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  in.position = in.consumed;
  return true;
}

// The chunked files whose headers a stream's reader is handed whole.
enum class Container { Other, Wave, Aiff, Wave64, Caf };

// How a container's chunks are laid out before the audio.
struct ChunkLayout {
  std::size_t first;         // where the first chunk lies
  std::size_t header_bytes;  // of a chunk: its id and size
  bool big_endian;
  bool size_counts_header;
  std::uint64_t align;
  const char* audio;                     // the id of the chunk the audio is in
  std::array<const char*, 4> needed;     // chunks the reader parses for the format ("": none)
  std::array<unsigned char, 16> filler;  // the id of a chunk the reader skips
};

const ChunkLayout& layout(Container c) {
  static const ChunkLayout wave{12, 8, false, false, 2, "data", {"fmt ", "ds64", "fact", ""}, {'J', 'U', 'N', 'K'}};
  static const ChunkLayout aiff{12, 8, true, false, 2, "SSND", {"COMM", "FVER", "", ""}, {'F', 'L', 'L', 'R'}};
  static const ChunkLayout w64{
      40,
      24,
      false,
      true,
      8,
      "data",
      {"fmt ", "fact", "", ""},
      {'j', 'u', 'n', 'k', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
  static const ChunkLayout caf{8, 12, true, false, 1, "data", {"desc", "pakt", "kuki", "chan"}, {'f', 'r', 'e', 'e'}};
  switch (c) {
    case Container::Aiff:
      return aiff;
    case Container::Wave64:
      return w64;
    case Container::Caf:
      return caf;
    default:
      return wave;
  }
}

Container container_of(const unsigned char* head) {
  if ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) && std::memcmp(head + 8, "WAVE", 4) == 0)
    return Container::Wave;
  if (std::memcmp(head, "FORM", 4) == 0 &&
      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
    return Container::Aiff;
  if (std::memcmp(head, kW64Riff, 12) == 0) return Container::Wave64;
  if (std::memcmp(head, "caff", 4) == 0) return Container::Caf;
  return Container::Other;
}

// The chunks of a WAVE, AIFF, Wave64 or CAF stream up to its audio, so that
// the reader can seek anywhere in them. The chunks the reader parses are kept
// whole (up to kMaxHeader in all); a large one it has no use for (a 70 MB
// JUNK chunk, cover art) is read and dropped, and left as an empty chunk of
// a kind the reader skips: what follows lies that much nearer, and the
// container's size is made smaller by as much. Other streams are kept by
// the look-back alone.
Container take_header(StreamInput& in) {
  if (!take_to(in, 12)) return Container::Other;
  const Container container = container_of(in.kept.data());
  if (container == Container::Other) return container;
  const ChunkLayout& l = layout(container);
  const auto get = [&](std::size_t at, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      v |= std::uint64_t{in.kept[at + (l.big_endian ? bytes - 1 - i : i)]} << (8 * i);
    return v;
  };
  const auto set = [&](std::size_t at, std::size_t bytes, std::uint64_t v) {
    for (std::size_t i = 0; i < bytes; ++i)
      in.kept[at + (l.big_endian ? bytes - 1 - i : i)] = static_cast<unsigned char>(v >> (8 * i));
  };
  const std::size_t id_bytes = l.header_bytes == 24 ? 16 : 4;
  const std::size_t size_bytes = l.header_bytes - id_bytes;
  const bool rf64 = std::memcmp(in.kept.data(), "RF64", 4) == 0;
  std::uint64_t dropped = 0;
  std::size_t at = l.first;
  while (true) {
    // Chunk after empty chunk (an endless stream of zeros) is held no further.
    if (at + l.header_bytes > StreamInput::kMaxHeader) break;
    // The reader reads on past the header before it seeks back to the audio.
    in.limit = std::max(in.limit, at + StreamInput::kLookBack);
    if (!take_to(in, at + l.header_bytes)) break;
    // A copy: taking the body moves what is kept.
    std::array<char, 4> id{};
    std::memcpy(id.data(), in.kept.data() + at, id.size());
    const std::uint64_t size = get(at + id_bytes, size_bytes);
    if (std::memcmp(id.data(), l.audio, 4) == 0) {
      if (container == Container::Wave) in.data_size_at = at + 4;
      if (container == Container::Caf) in.caf_data_at = at + 4;
      if (container == Container::Aiff) in.ssnd_size_at = at + 4;
      break;
    }
    if (l.size_counts_header && size < l.header_bytes) break;
    if (container == Container::Caf && size > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) break;
    const std::uint64_t span = (size + l.align - 1) / l.align * l.align;
    const std::uint64_t body = l.size_counts_header ? span - l.header_bytes : span;
    const bool needed =
        std::ranges::any_of(l.needed, [&](const char* n) { return *n && std::memcmp(id.data(), n, 4) == 0; });
    const bool fits = body <= StreamInput::kMaxHeader && at + l.header_bytes + body <= StreamInput::kMaxHeader;
    if (!needed && (body > StreamInput::kLookBack || !fits)) {
      if (!in.drop(body)) break;
      std::memcpy(in.kept.data() + at, l.filler.data(), id_bytes);
      set(at + id_bytes, size_bytes, l.size_counts_header ? l.header_bytes : 0);
      dropped += body;
      at += l.header_bytes;
      continue;
    }
    // One the reader needs that is larger than all that is kept: left to the reader.
    if (!fits) break;
    const auto end = at + l.header_bytes + static_cast<std::size_t>(body);
    in.limit = std::max(in.limit, end + StreamInput::kLookBack);
    if (!take_to(in, end)) break;
    if (container == Container::Wave && rf64 && std::memcmp(id.data(), "ds64", 4) == 0 && size >= 16)
      in.ds64_data_at = at + 8 + 8;
    if (container == Container::Wave && std::memcmp(id.data(), "fmt ", 4) == 0 && size >= 16)
      in.block_align = le16(in.kept.data() + at + 8 + 12);
    at = end;
  }
  // The container's own size, where it states one.
  if (dropped > 0 && container != Container::Caf) {
    const std::size_t size_at = container == Container::Wave64 ? 16 : 4;
    const std::size_t bytes = container == Container::Wave64 ? 8 : 4;
    const std::uint64_t size = get(size_at, bytes);
    const bool told = bytes == 8 ? !is_unknown_size64(size) : size != 0xFFFFFFFFu;
    if (told && size >= dropped) set(size_at, bytes, size - dropped);
    if (in.ds64_data_at) {
      const std::size_t riff_at = *in.ds64_data_at - 8;
      const std::uint64_t riff = le64(in.kept.data() + riff_at);
      if (riff >= dropped) {
        for (int i = 0; i < 8; ++i) in.kept[riff_at + i] = static_cast<unsigned char>((riff - dropped) >> (8 * i));
      }
    }
  }
  return container;
}

// A streaming writer that cannot seek back leaves sizes that are no length:
// a RIFF data size of 0, 0xFFFFFFFF or one of kUnknownDataBytes, and RF64
// ds64 sizes of 0; or it caps the size at kCappedDataBytes. The reader would
// stop at such a size (at 2 or 4 GiB) or read nothing, so the header it reads
// is made RF64 with the largest sizes there are, and the stream is read to its
// end: a ds64 chunk goes in after "WAVE", and everything after it lies that
// much further on. A CAF data size of -1 ("to the end"), which the reader
// refuses, becomes the largest size there is. An AIFF header whose frames are
// a placeholder (`told`) gets an SSND size of 0, which the reader takes for
// "to the end" (it would stop at the 2 GiB its writer put there).
void put_placeholders(StreamInput& in, const HeaderLength& told) {
  // A size the reader takes for a length it then cuts to the stream's.
  const std::uint64_t unknown = std::numeric_limits<std::int64_t>::max() / 2;
  if (in.caf_data_at && is_unknown_size64(be64(in.kept.data() + *in.caf_data_at))) {
    for (int i = 0; i < 8; ++i) in.kept[*in.caf_data_at + i] = static_cast<unsigned char>(unknown >> (8 * (7 - i)));
  }
  if (in.ssnd_size_at && (told.placeholder || told.capped)) std::memset(in.kept.data() + *in.ssnd_size_at, 0, 4);
  if (!in.data_size_at) return;
  const bool rf64 = std::memcmp(in.kept.data(), "RF64", 4) == 0;
  const std::uint32_t size = le32(in.kept.data() + *in.data_size_at);
  const auto put64 = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) in.kept[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  if (rf64) {
    if (size == 0xFFFFFFFFu && in.ds64_data_at) {
      const std::uint64_t data = le64(in.kept.data() + *in.ds64_data_at);
      if (data == 0 || is_unknown_size64(data)) put64(*in.ds64_data_at, unknown);
    }
    return;
  }
  if (size != kCappedDataBytes && !is_unknown_data_size(size, in.block_align)) return;
  std::vector<unsigned char> ds64(36, 0);
  std::memcpy(ds64.data(), "ds64", 4);
  ds64[4] = 28;
  in.kept.insert(in.kept.begin() + 12, ds64.begin(), ds64.end());
  put64(12 + 8, unknown);      // the RF64 size
  put64(12 + 8 + 8, unknown);  // the data size
  std::memcpy(in.kept.data(), "RF64", 4);
  std::memset(in.kept.data() + 4, 0xFF, 4);
  std::memset(in.kept.data() + *in.data_size_at + ds64.size(), 0xFF, 4);
  in.consumed += static_cast<sf_count_t>(ds64.size());
  in.limit += ds64.size();
}

sf_count_t stream_length(void*) { return SF_COUNT_MAX; }
sf_count_t stream_tell(void* user) { return static_cast<StreamInput*>(user)->position; }
sf_count_t stream_read(void* out, sf_count_t count, void* user) {
  auto* in = static_cast<StreamInput*>(user);
  auto* bytes = static_cast<unsigned char*>(out);
  // Ahead of what was taken: skipped while the look-back keeps it all.
  if (in->position > in->consumed) {
    if (!in->keeps_all() || in->position > static_cast<sf_count_t>(in->limit)) return 0;
    std::array<unsigned char, 16384> skipped{};
    while (in->consumed < in->position) {
      if (in->take(skipped.data(), std::min<sf_count_t>(in->position - in->consumed, skipped.size())) == 0) return 0;
    }
  }
  sf_count_t done = 0;
  // Bytes taken before and sought back to: from what was kept.
  if (in->position < in->consumed) {
    if (in->position >= static_cast<sf_count_t>(in->kept.size())) return 0;
    done = std::min({count, in->consumed - in->position, static_cast<sf_count_t>(in->kept.size()) - in->position});
    std::memcpy(bytes, in->kept.data() + in->position, static_cast<std::size_t>(done));
    in->position += done;
    if (in->position < in->consumed) return done;  // the rest was not kept
  }
  while (done < count) {
    const sf_count_t n = in->take(bytes + done, count - done);
    if (n == 0) break;
    done += n;
    in->position += n;
  }
  return done;
}
sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
  auto* in = static_cast<StreamInput*>(user);
  if (whence == SEEK_END) return -1;
  const sf_count_t target = whence == SEEK_CUR ? in->position + offset : offset;
  if (target < 0) return -1;
  in->position = target;
  return target;
}
sf_count_t no_write(const void*, sf_count_t, void*) { return 0; }

// A regular file's bytes from its start through pread(), a page at a time,
// for reading its header without moving the descriptor's position.
class PreadBuffer : public std::streambuf {
 public:
  explicit PreadBuffer(int fd) : fd_(fd) { setg(buffer_.data(), buffer_.data(), buffer_.data()); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const off_t at = start_ + (egptr() - eback());
    ssize_t n = 0;
    do {
      n = ::pread(fd_, buffer_.data(), buffer_.size(), at);
    } while (n < 0 && errno == EINTR);
    start_ = at;
    setg(buffer_.data(), buffer_.data(), buffer_.data() + std::max<ssize_t>(n, 0));
    return n > 0 ? traits_type::to_int_type(buffer_[0]) : traits_type::eof();
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (dir == std::ios_base::end) return pos_type(off_type(-1));
    if (dir == std::ios_base::cur) offset += start_ + (gptr() - eback());
    return seekpos(pos_type(offset), which);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    const off_type at = position;
    if (at < 0) return pos_type(off_type(-1));
    if (at >= start_ && at <= start_ + (egptr() - eback())) {
      setg(eback(), eback() + (at - start_), egptr());
    } else {
      start_ = static_cast<off_t>(at);
      setg(buffer_.data(), buffer_.data(), buffer_.data());
    }
    return position;
  }

 private:
  int fd_;
  off_t start_ = 0;  // the file offset of the buffer's first byte
  std::array<char, 4096> buffer_{};
};

HeaderLength header_length_in(std::span<const unsigned char> bytes) {
  std::ispanstream in(std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return header_length(in);
}

// ID3v2 tags at a stream's start (a tagger's, before audio of any kind):
// dropped however large, so that the reader meets the audio's own header
// first (it would skip a tag it is handed only within what is kept).
void drop_id3v2_tags(StreamInput& in) {
  while (take_to(in, kId3HeaderBytes)) {
    const auto tag = id3v2_tag_bytes(in.kept);
    if (!tag) return;
    in.kept.erase(in.kept.begin(), in.kept.begin() + kId3HeaderBytes);
    in.consumed -= kId3HeaderBytes;
    in.position = in.consumed;
    if (!in.drop(*tag - kId3HeaderBytes - in.kept.size())) return;
    in.kept.clear();
    in.consumed = in.position = 0;
    in.ogg = {};
  }
}

// The length an AU or FLAC stream's header states, before it is taken out:
// the reader would stop there, and a stream goes on to its end (a header
// written before its writer knew the length, a recording cut or joined).
std::optional<std::uint64_t> take_stated_length(StreamInput& in) {
  if (in.kept.size() < 4) return std::nullopt;
  const bool au = std::memcmp(in.kept.data(), ".snd", 4) == 0 || std::memcmp(in.kept.data(), "dns.", 4) == 0;
  const bool flac = std::memcmp(in.kept.data(), "fLaC", 4) == 0;
  if ((!au && !flac) || !take_to(in, au ? 24 : 4 + 4 + 34)) return std::nullopt;
  const auto announced = header_length_in(in.kept).frames;
  if (!announced) return std::nullopt;
  if (au) std::memset(in.kept.data() + 8, 0xFF, 4);  // not known
  // STREAMINFO's 36-bit count of samples: 0, not known.
  if (flac) {
    in.kept[8 + 13] &= 0xF0u;
    std::memset(in.kept.data() + 8 + 14, 0, 4);
  }
  return announced;
}

// Whether a regular Ogg file ends with a whole page marked as the last of its
// stream, as its format requires: a page is at most 65,307 bytes, so its
// start lies in the file's last ones.
bool ogg_file_ends_whole(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  const off_t end = status.st_size;
  std::vector<unsigned char> tail(static_cast<std::size_t>(std::min<off_t>(end, 27 + 255 + 255 * 255)));
  const off_t from = end - static_cast<off_t>(tail.size());
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  // The last page: the latest "OggS" whose header and segments end at the file's end.
  for (std::size_t at = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; at-- > 0;) {
    if (std::memcmp(tail.data() + at, "OggS", 4) != 0) continue;
    const std::size_t segments = tail[at + 26];
    if (at + 27 + segments > tail.size()) continue;
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) size += tail[at + 27 + i];
    if (at + size == tail.size()) return (tail[at + 5] & 0x04u) != 0;
  }
  return false;
}

// The logical streams a regular Ogg file chains one after another (each
// begins with pages marked as first, after a page that was not), walking its
// pages from the start to the first bytes that are no page.
std::size_t ogg_file_links(int fd) {
  std::size_t links = 0;
  bool first = false;
  std::array<unsigned char, 27 + 255> header{};
  off_t at = 0;
  while (true) {
    std::size_t got = 0;
    while (got < header.size()) {
      const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, at + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < 27 || std::memcmp(header.data(), "OggS", 4) != 0 || got < 27 + std::size_t{header[26]}) return links;
    std::size_t size = 27 + header[26];
    for (std::size_t i = 0; i < header[26]; ++i) size += header[27 + i];
    const bool begins = (header[5] & 0x02u) != 0;
    if (begins && !first) ++links;
    first = begins;
    at += static_cast<off_t>(size);
  }
}

std::string ogg_chain(const std::string& name, std::size_t links) {
  return fmt::format(
      "cannot read {}: it chains {} Ogg streams one after another (as a recording of a broadcast does), and only "
      "the first of them can be read; the audio of {} would be lost",
      name, links, links == 2 ? std::string("the second") : fmt::format("the other {}", links - 1));
}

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

// Whether a regular file's header holds a streaming writer's placeholders
// for its length, or its cap (the file was saved from a pipe, or its writer
// was stopped): its reader would stop short of its end, or refuse it.
bool holds_placeholders(int fd) {
  PreadBuffer start(fd);
  std::istream header(&start);
  const HeaderLength told = header_length(header);
  return told.placeholder || told.capped;
}

// Whether a regular file starts with an ID3v2 tag.
bool starts_with_id3v2(int fd) {
  std::array<unsigned char, kId3HeaderBytes> head{};
  return ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
         id3v2_tag_bytes(head).has_value();
}

// Whether a regular FLAC file's frames hold more samples than its STREAMINFO
// counts: its reader would stop at the count.
bool flac_file_holds_more(int fd) {
  std::array<unsigned char, 4> magic{};
  if (::pread(fd, magic.data(), magic.size(), 0) != 4 || std::memcmp(magic.data(), "fLaC", 4) != 0) return false;
  PreadBuffer start(fd);
  std::istream header(&start);
  const auto counted = announced_frames(header);
  const auto held = counted ? flac_file_samples(fd) : std::nullopt;
  return held && *held > *counted;
}

}  // namespace

struct AudioReader::State {
  std::string name;
  UniqueFd input;
  std::unique_ptr<StreamInput> stream;  // none: a regular file, read through its descriptor
  SndFile file;
  std::optional<MpegInput> mpeg;  // MPEG audio, decoded on its own instead of through `file`
  SF_INFO info{};
  std::uint64_t frames = 0;  // read so far
  // A stream's header's length, where it states one (a WAVE stream's read
  // before its placeholders were put in): a hint, the stream is read to its end.
  // An MPEG file's Xing or Info count is one too: the file is read to its last frame.
  std::optional<std::uint64_t> stream_announced;
  std::optional<std::string> notice;  // set by finish()
  // The frames a Wave64 header states, where the reader would go on past
  // them into the chunks after the audio.
  std::optional<std::uint64_t> limit;
  // A regular file read as a stream for the ID3v2 tag it starts with alone:
  // its header's length holds, as any other file's does.
  bool tagged_file = false;
};

AudioReader::AudioReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

std::uint32_t AudioReader::channels() const { return static_cast<std::uint32_t>(state_->info.channels); }
double AudioReader::sample_rate() const { return state_->info.samplerate; }
std::optional<std::uint64_t> AudioReader::length() const {
  if (state_->stream || state_->info.frames >= SF_COUNT_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(state_->info.frames);
}

std::expected<AudioReader, std::string> AudioReader::open(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->name = path.string();
  const std::string& name = state->name;
  // Opened once: a FIFO's writer is met by this open alone, and a regular
  // file's header is read again through the same descriptor.
  state->input = UniqueFd(::open(standard_stream_path(path, STDIN_FILENO).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!state->input) {
    if (errno == ENOENT) return std::unexpected(fmt::format("cannot read {}: no such file", name));
    return std::unexpected(fmt::format("cannot read {}: {}", name, std::strerror(errno)));
  }
  const int fd = state->input.get();
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(fmt::format("cannot read {}: {}", name, std::strerror(errno)));
  if (S_ISDIR(status.st_mode)) return std::unexpected(fmt::format("cannot read {}: it is a folder", name));
  // MPEG audio is decoded on its own, to its last frame (libsndfile's reader
  // stops at the frame count of a Xing or Info header, and fails on junk
  // after the last frame).
  const auto open_mpeg = [&](std::expected<MpegInput, std::string> input) -> std::expected<AudioReader, std::string> {
    if (!input) return std::unexpected(fmt::format("cannot read {}: {}", name, input.error()));
    state->file.reset();
    state->mpeg = std::move(*input);
    state->info.channels = static_cast<int>(state->mpeg->channels());
    state->info.samplerate = static_cast<int>(state->mpeg->sample_rate());
    // The length is not known before the last frame: none is promised.
    state->info.frames = SF_COUNT_MAX;
    state->stream_announced = state->mpeg->announced();
    return AudioReader(std::move(state));
  };
  if (S_ISREG(status.st_mode) && is_mpeg_file(fd)) return open_mpeg(MpegInput::open_file(fd));
  // A stream, or a file whose header tells no length, too short a one, or
  // that starts with an ID3v2 tag (which the reader skips for some formats
  // only): read to the end.
  const auto open_stream = [&]() -> std::optional<std::expected<AudioReader, std::string>> {
    state->file.reset();
    state->info = SF_INFO{};
    state->stream = std::make_unique<StreamInput>();
    state->stream->fd = fd;
    drop_id3v2_tags(*state->stream);
    const bool chunked = take_header(*state->stream) != Container::Other;
    if (!chunked && state->stream->keeps_all()) {
      StreamInput& in = *state->stream;
      const auto start = mpeg_stream_start(in.kept, [&in](unsigned char* out, std::size_t count) {
        return static_cast<std::size_t>(in.take(out, static_cast<sf_count_t>(count)));
      });
      if (start) return open_mpeg(MpegInput::open_stream(fd, *start));
    }
    // What the header announced, read before placeholders were put in.
    if (chunked) {
      const HeaderLength told = header_length_in(state->stream->kept);
      state->stream_announced = told.frames;
      put_placeholders(*state->stream, told);
    }
    const auto stated = chunked ? std::nullopt : take_stated_length(*state->stream);
    if (stated) state->stream_announced = stated;
    state->stream->position = 0;
    SF_VIRTUAL_IO io{stream_length, stream_seek, stream_read, no_write, stream_tell};
    state->file.reset(sf_open_virtual(&io, SFM_READ, &state->info, state->stream.get()));
    // Another stream's header has been read by now.
    if (state->file && !chunked && !stated) state->stream_announced = header_length_in(state->stream->kept).frames;
    if (state->file && (state->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64)
      state->limit = state->stream_announced;
    return std::nullopt;
  };
  const bool regular = S_ISREG(status.st_mode);
  const bool placeholders = regular && (holds_placeholders(fd) || flac_file_holds_more(fd));
  state->tagged_file = regular && !placeholders && starts_with_id3v2(fd);
  if (regular && !placeholders && !state->tagged_file) {
    state->file.reset(sf_open_fd(fd, SFM_READ, &state->info, SF_FALSE));
    // MPEG audio that libsndfile finds where the check above did not.
    if (state->file && (state->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
      return open_mpeg(MpegInput::open_file(fd));
  } else if (auto opened = open_stream()) {
    return std::move(*opened);
  }
  if (!state->file) return std::unexpected(fmt::format("cannot read {}: {}", name, sf_strerror(nullptr)));
  if (!state->stream && (state->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
    if (const std::size_t links = ogg_file_links(fd); links > 1) return std::unexpected(ogg_chain(name, links));
  }
  if (state->info.channels < 1 || state->info.channels > 2)
    return std::unexpected(fmt::format("{} has {} channels; mono or stereo is supported", name, state->info.channels));
  // The reader quietly shortens a file whose data ends early; its header
  // still tells, so the file is refused before anything is rendered.
  if (!state->stream && state->info.frames < SF_COUNT_MAX) {
    PreadBuffer start(fd);
    std::istream header(&start);
    const auto announced = announced_frames(header);
    const auto held = static_cast<std::uint64_t>(state->info.frames);
    if (announced && *announced > held)
      return std::unexpected(ends_early(name, *announced, held, state->info.samplerate));
    if (announced && *announced < held && (state->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64) {
      state->limit = announced;
      state->info.frames = static_cast<sf_count_t>(*announced);
    }
  }
  return AudioReader(std::move(state));
}

std::size_t AudioReader::read(float* out, std::size_t frames) {
  if (state_->mpeg) {
    const std::size_t n = state_->mpeg->read(out, frames);
    state_->frames += n;
    return n;
  }
  if (state_->limit)
    frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, *state_->limit - state_->frames));
  if (frames == 0) return 0;
  const sf_count_t n = sf_readf_float(state_->file.get(), out, static_cast<sf_count_t>(frames));
  if (n <= 0) return 0;
  state_->frames += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

std::expected<std::uint64_t, std::string> AudioReader::finish() {
  State& s = *state_;
  const std::string& name = s.name;
  const std::uint64_t frames = s.frames;
  const double rate = s.info.samplerate;
  if (s.mpeg && s.mpeg->error())
    return std::unexpected(fmt::format("cannot read {} after {} frames: {}", name, frames, *s.mpeg->error()));
  // An MPEG file that holds fewer frames than its header counts is refused,
  // as a WAVE file is; one that holds more is read whole.
  if (s.mpeg && !s.stream && s.stream_announced && frames < *s.stream_announced && !s.mpeg->stitched())
    return std::unexpected(ends_early(name, *s.stream_announced, frames, rate));
  if (!s.stream && s.info.frames < SF_COUNT_MAX && frames < static_cast<std::uint64_t>(s.info.frames))
    return std::unexpected(ends_early(name, static_cast<std::uint64_t>(s.info.frames), frames, rate));
  // An Ogg file without its last page: one whose length the reader cannot
  // tell has been handed the first part of it, and one cut at a page's end
  // is taken for whole.
  if (!s.stream && (s.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
      (s.info.frames == SF_COUNT_MAX || !ogg_file_ends_whole(s.input.get()))) {
    return std::unexpected(
        fmt::format("{} ends early: it does not end as its format requires (its last page is missing); the file "
                    "holds {} frames ({})",
                    name, frames, seconds(frames, rate)));
  }
  if (const int error = s.mpeg ? SF_ERR_NO_ERROR : sf_error(s.file.get()); error != SF_ERR_NO_ERROR)
    return std::unexpected(fmt::format("cannot read {} after {} frames: {}", name, frames, sf_error_number(error)));
  // An Ogg stream's reader stops at the end of its first logical stream:
  // the rest is read, for another one chained after it.
  if (s.stream && (s.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && s.stream->error == 0) {
    std::array<unsigned char, 64 * 1024> rest{};
    while (s.stream->take(rest.data(), rest.size()) > 0) {
    }
    if (s.stream->ogg.links > 1) return std::unexpected(ogg_chain(name, s.stream->ogg.links));
  }
  if (s.stream && s.stream->error != 0)
    return std::unexpected(
        fmt::format("cannot read {} after {} frames: {}", name, frames, std::strerror(s.stream->error)));
  if (frames == 0) return std::unexpected(fmt::format("{} holds no audio frames; nothing to render", name));
  // An Ogg stream states no length ahead: cut short, it lacks its last page.
  if (s.stream && (s.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && !s.stream->ogg.ended_whole()) {
    s.notice = fmt::format(
        "{} ended after {} frames ({}) without the last page its format requires; all of them "
        "were read",
        name, frames, seconds(frames, rate));
  }
  // A stream's header may have been written before its writer knew the
  // length; an MPEG file's may count less than the file holds.
  if (s.tagged_file && s.stream_announced && frames < *s.stream_announced)
    return std::unexpected(ends_early(name, *s.stream_announced, frames, rate));
  if ((s.stream || s.mpeg) && s.stream_announced && *s.stream_announced != 0 && frames != *s.stream_announced) {
    s.notice =
        fmt::format("{} ended after {} frames ({}) where its header announced {} ({}); all of them were read", name,
                    frames, seconds(frames, rate), *s.stream_announced, seconds(*s.stream_announced, rate));
  }
  return frames;
}

const std::optional<std::string>& AudioReader::notice() const { return state_->notice; }

std::expected<Audio, std::string> read_audio(const std::filesystem::path& path) {
  auto reader = AudioReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  Audio audio;
  audio.channels = reader->channels();
  audio.sample_rate = reader->sample_rate();
  // The buffer grows by what is read, never by what a header claims.
  std::uint64_t frames = 0;
  while (true) {
    audio.samples.resize((frames + kChunkFrames) * audio.channels);
    const std::size_t read = reader->read(audio.samples.data() + frames * audio.channels, kChunkFrames);
    if (read == 0) break;
    frames += read;
  }
  audio.samples.resize(frames * audio.channels);
  audio.samples.shrink_to_fit();
  if (auto done = reader->finish(); !done) return std::unexpected(done.error());
  audio.notice = reader->notice();
  return audio;
}

}  // namespace clap_host_tool

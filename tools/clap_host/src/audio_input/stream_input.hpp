// A stream (a pipe, a FIFO, or a file read as one) under libsndfile: its
// bytes pass through once, its start is kept so that the reader can seek
// within the header, and the header is reworked where the reader would stop
// at a length the stream does not have.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <sndfile.h>

#include "audio_input/header_length.hpp"
#include "audio_input/ogg_pages.hpp"

namespace clap_host_tool::audio_input {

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
  OggPages ogg;   // the pages its bytes make, as they pass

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

// The chunked files whose headers a stream's reader is handed whole.
enum class Container { Other, Wave, Aiff, Wave64, Caf };

// Takes what is kept up to `end` bytes; false at the stream's end.
bool take_to(StreamInput& in, std::size_t end);

// The chunks of a WAVE, AIFF, Wave64 or CAF stream up to its audio, so that
// the reader can seek anywhere in them. The chunks the reader parses are kept
// whole (up to kMaxHeader in all); a large one it has no use for (a 70 MB
// JUNK chunk, cover art) is read and dropped, and left as an empty chunk of
// a kind the reader skips: what follows lies that much nearer, and the
// container's size is made smaller by as much. Other streams are kept by
// the look-back alone.
Container take_header(StreamInput& in);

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
void put_placeholders(StreamInput& in, const HeaderLength& told);

// ID3v2 tags at a stream's start (a tagger's, before audio of any kind):
// dropped however large, so that the reader meets the audio's own header
// first (it would skip a tag it is handed only within what is kept).
void drop_id3v2_tags(StreamInput& in);

// The length an AU or FLAC stream's header states, before it is taken out:
// the reader would stop there, and a stream goes on to its end (a header
// written before its writer knew the length, a recording cut or joined).
std::optional<std::uint64_t> take_stated_length(StreamInput& in);

// libsndfile's virtual I/O over a StreamInput (its user data).
SF_VIRTUAL_IO stream_io();

}  // namespace clap_host_tool::audio_input

#include "clap_host/mpeg_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <mpg123.h>

namespace clap_host_tool {

// The bytes of the ID3v2 tag `bytes` start with (its header, body and
// footer); none when they start with none.
std::optional<std::uint64_t> id3v2_tag_bytes(std::span<const unsigned char> bytes) {
  if (bytes.size() < kId3HeaderBytes || std::memcmp(bytes.data(), "ID3", 3) != 0) return std::nullopt;
  if (bytes[3] == 0xFF || bytes[4] == 0xFF) return std::nullopt;
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < kId3HeaderBytes; ++i) {
    if (bytes[i] & 0x80) return std::nullopt;  // the size is 4 bytes of 7 bits
    size = size << 7 | bytes[i];
  }
  const bool footer = (bytes[5] & 0x10) != 0;
  return kId3HeaderBytes + size + (footer ? kId3HeaderBytes : 0);
}

namespace {

bool pread_exactly(int fd, unsigned char* out, std::size_t count, off_t at) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, out, count, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    count -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// Where libmpg123 reads from: the bytes already taken from a stream, then
// the descriptor. A regular file seeks; libmpg123 learns its end only where
// `end_known`.
struct MpegSource {
  int fd = -1;
  bool seeks = false;
  bool end_known = false;
  std::vector<unsigned char> start;
  std::size_t start_at = 0;
  // Read a block at a time: the decoder hunting for a frame header through
  // junk asks for a byte at a time.
  std::vector<unsigned char> buffer;
  std::size_t buffer_at = 0;
  bool ended = false;  // a read found the end
  int error = 0;       // the first read error's number
};

ssize_t source_read(void* handle, void* out, std::size_t count) {
  auto* source = static_cast<MpegSource*>(handle);
  if (source->start_at < source->start.size()) {
    const std::size_t n = std::min(count, source->start.size() - source->start_at);
    std::memcpy(out, source->start.data() + source->start_at, n);
    source->start_at += n;
    if (source->start_at == source->start.size()) std::vector<unsigned char>().swap(source->start);
    return static_cast<ssize_t>(n);
  }
  if (source->buffer_at == source->buffer.size()) {
    source->buffer.resize(64 * 1024);
    source->buffer_at = 0;
    while (true) {
      const ssize_t n = ::read(source->fd, source->buffer.data(), source->buffer.size());
      if (n < 0 && errno == EINTR) continue;
      source->buffer.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && source->error == 0) source->error = errno;
      if (n == 0) source->ended = true;
      if (n <= 0) return n;
      break;
    }
  }
  const std::size_t n = std::min(count, source->buffer.size() - source->buffer_at);
  std::memcpy(out, source->buffer.data() + source->buffer_at, n);
  source->buffer_at += n;
  return static_cast<ssize_t>(n);
}

off_t source_seek(void* handle, off_t offset, int whence) {
  auto* source = static_cast<MpegSource*>(handle);
  if (!source->seeks || (whence == SEEK_END && !source->end_known)) return -1;
  // What was read ahead and not handed out lies behind the descriptor's position.
  const auto unread = static_cast<off_t>(source->buffer.size() - source->buffer_at);
  source->buffer.clear();
  source->buffer_at = 0;
  return ::lseek(source->fd, whence == SEEK_CUR ? offset - unread : offset, whence);
}

struct Mpg123Closer {
  void operator()(mpg123_handle* handle) const noexcept {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Closer>;

struct PcmFormat {
  long rate = 0;
  int channels = 0;
};

// A decoder over `source` that has read the first frame: 32-bit float at the
// stream's own rate, gapless, silent, and on to the stream's end whatever
// its header counts and whatever junk it meets (a stream cut by junk goes on
// where the frames do).
std::expected<std::pair<Mpg123Handle, PcmFormat>, std::string> open_decoder(MpegSource& source) {
  static const int initialised = mpg123_init();
  if (initialised != MPG123_OK) return std::unexpected(std::string(mpg123_plain_strerror(initialised)));
  int error = MPG123_OK;
  Mpg123Handle handle(mpg123_new(nullptr, &error));
  if (!handle) return std::unexpected(std::string(mpg123_plain_strerror(error)));
  mpg123_handle* h = handle.get();
  long flags = MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2;
  if (!source.seeks) flags |= MPG123_NO_PEEK_END;
  if (mpg123_replace_reader_handle(h, source_read, source_seek, nullptr) != MPG123_OK ||
      mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0) != MPG123_OK ||
      mpg123_param(h, MPG123_ADD_FLAGS, flags, 0.0) != MPG123_OK ||
      mpg123_param(h, MPG123_RESYNC_LIMIT, 0, 0.0) != MPG123_OK)
    return std::unexpected(std::string(mpg123_strerror(h)));
  if (mpg123_open_handle(h, &source) != MPG123_OK) return std::unexpected(std::string(mpg123_strerror(h)));
  PcmFormat format;
  int encoding = 0;
  if (mpg123_getformat(h, &format.rate, &format.channels, &encoding) != MPG123_OK) {
    if (source.error != 0) return std::unexpected(std::string(std::strerror(source.error)));
    return std::unexpected(std::string("no MPEG audio frame could be decoded"));
  }
  if (encoding != MPG123_ENC_FLOAT_32) return std::unexpected(std::string("the decoder gives no 32-bit float samples"));
  return std::pair{std::move(handle), format};
}

std::optional<std::uint64_t> track_length(mpg123_handle* h) {
  const off_t length = mpg123_length(h);
  if (length <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

}  // namespace

bool is_mpeg_frame_header(std::span<const unsigned char> bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return false;
  const int version = bytes[1] >> 3 & 3;  // 1: reserved
  const int layer = bytes[1] >> 1 & 3;    // 0: reserved
  const int bitrate = bytes[2] >> 4;      // 15: invalid
  const int rate = bytes[2] >> 2 & 3;     // 3: reserved
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

// The bytes of a first frame that reach past its Xing or Info frame count:
// the frame header, a CRC, the longest side information, the tag, its flags
// and its count.
constexpr std::size_t kXingHeaderReach = 4 + 2 + 32 + 12;

namespace {

// Where the Xing or Info tag of `frame` (an MPEG audio frame from its
// header on) lies; none where it has none.
std::optional<std::size_t> xing_tag_at(std::span<const unsigned char> frame) {
  if (!is_mpeg_frame_header(frame)) return std::nullopt;
  const bool mpeg1 = (frame[1] >> 3 & 3) == 3;
  const bool mono = (frame[3] >> 6) == 3;
  const bool crc = (frame[1] & 1) == 0;
  // The tag follows the side information, which the first frame leaves empty.
  const std::size_t at = 4 + (crc ? 2 : 0) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (frame.size() < at + 12) return std::nullopt;
  if (std::memcmp(frame.data() + at, "Xing", 4) != 0 && std::memcmp(frame.data() + at, "Info", 4) != 0)
    return std::nullopt;
  return at;
}

}  // namespace

std::optional<std::uint32_t> xing_frame_count(std::span<const unsigned char> frame) {
  const auto tag = xing_tag_at(frame);
  if (!tag) return std::nullopt;
  const std::size_t at = *tag;
  const auto be32 = [&](std::size_t i) {
    return std::uint32_t{frame[i]} << 24 | std::uint32_t{frame[i + 1]} << 16 | std::uint32_t{frame[i + 2]} << 8 |
           frame[i + 3];
  };
  if ((be32(at + 4) & 1u) == 0) return std::nullopt;  // no frame count
  const std::uint32_t frames = be32(at + 8);
  if (frames == 0) return std::nullopt;
  return frames;
}

namespace {

// Where a regular file's audio starts: past the ID3v2 tags it starts with.
off_t past_id3v2_tags(int fd) {
  std::array<unsigned char, kId3HeaderBytes> head{};
  off_t at = 0;
  while (pread_exactly(fd, head.data(), head.size(), at)) {
    const auto tag = id3v2_tag_bytes(head);
    if (!tag) break;
    at += static_cast<off_t>(*tag);
  }
  return at;
}

}  // namespace

bool is_mpeg_file(int fd) {
  std::array<unsigned char, 4> head{};
  return pread_exactly(fd, head.data(), head.size(), past_id3v2_tags(fd)) && is_mpeg_frame_header(head);
}

std::optional<std::vector<unsigned char>> mpeg_stream_start(std::span<const unsigned char> taken,
                                                            const TakeBytes& take) {
  std::vector<unsigned char> bytes(taken.begin(), taken.end());
  const auto fill = [&](std::size_t count) {
    while (bytes.size() < count) {
      const std::size_t had = bytes.size();
      bytes.resize(count);
      const std::size_t n = take(bytes.data() + had, count - had);
      bytes.resize(had + n);
      if (n == 0) return false;
    }
    return true;
  };
  if (!fill(4) || !is_mpeg_frame_header(bytes)) return std::nullopt;
  // Enough of the first frame for its Xing or Info header (a shorter stream
  // has none).
  fill(kXingHeaderReach);
  return bytes;
}

struct MpegInput::Decoder {
  MpegSource source;
  Mpg123Handle handle;
  PcmFormat format;
  std::optional<std::uint64_t> announced;
  // Frames decoded to find where the audio goes on after bytes of no frame:
  // handed out before the decoder is read again.
  std::vector<unsigned char> pending;
  std::size_t pending_at = 0;
  bool done = false;
  std::optional<std::string> error;
};

MpegInput::MpegInput(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
MpegInput::MpegInput(MpegInput&&) noexcept = default;
MpegInput& MpegInput::operator=(MpegInput&&) noexcept = default;
MpegInput::~MpegInput() = default;

std::expected<MpegInput, std::string> MpegInput::open_file(int fd) {
  auto decoder = std::make_unique<Decoder>();
  // The header's count, where its Xing or Info header states one, read
  // where the decoder cannot tell the file's end (it would otherwise estimate
  // a length from the file's size).
  std::array<unsigned char, kXingHeaderReach> frame{};
  if (pread_exactly(fd, frame.data(), frame.size(), past_id3v2_tags(fd)) && xing_frame_count(frame)) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(std::string(std::strerror(errno)));
    MpegSource first;
    first.fd = fd;
    first.seeks = true;
    auto opened = open_decoder(first);
    if (!opened) return std::unexpected(opened.error());
    decoder->announced = track_length(opened->first.get());
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(std::string(std::strerror(errno)));
  decoder->source.fd = fd;
  decoder->source.seeks = true;
  decoder->source.end_known = true;
  auto opened = open_decoder(decoder->source);
  if (!opened) return std::unexpected(opened.error());
  std::tie(decoder->handle, decoder->format) = std::move(*opened);
  return MpegInput(std::move(decoder));
}

std::expected<MpegInput, std::string> MpegInput::open_stream(int fd, std::vector<unsigned char> start) {
  // A free-format frame states no bit rate: its length is found by looking
  // ahead for the next frame, which the decoder does by seeking back.
  if (start.size() >= 3 && (start[2] >> 4) == 0)
    return std::unexpected(
        std::string("its frames are free-format (they state no bit rate), which is read from a regular file only"));
  auto decoder = std::make_unique<Decoder>();
  const bool counted = xing_frame_count(start).has_value();
  decoder->source.fd = fd;
  decoder->source.start = std::move(start);
  auto opened = open_decoder(decoder->source);
  if (!opened) return std::unexpected(opened.error());
  std::tie(decoder->handle, decoder->format) = std::move(*opened);
  if (counted) decoder->announced = track_length(decoder->handle.get());
  return MpegInput(std::move(decoder));
}

std::uint32_t MpegInput::channels() const { return static_cast<std::uint32_t>(decoder_->format.channels); }
double MpegInput::sample_rate() const { return static_cast<double>(decoder_->format.rate); }
std::optional<std::uint64_t> MpegInput::announced() const { return decoder_->announced; }
bool MpegInput::stitched() const {
  long stitched = 0;
  double unused = 0.0;
  return mpg123_getstate(decoder_->handle.get(), MPG123_FRANKENSTEIN, &stitched, &unused) == MPG123_OK && stitched != 0;
}
const std::optional<std::string>& MpegInput::error() const { return decoder_->error; }

namespace {

// Frames a run must hold, each where the last one ends, to be audio rather
// than a frame header that junk happens to hold: a run of the stream's own
// kind (junk hardly holds more than two such headers one after another), and
// one of another kind (another stream, or a table in an executable).
constexpr int kFramesInAShortRun = 4;
constexpr int kFramesInARun = 32;

// Whether a few frames follow on from here, each where the last one ends
// and of one kind. Reads on; the decoder finds no frame past junk meanwhile.
bool frames_follow(mpg123_handle* h) {
  for (int i = 0; i < kFramesInARun; ++i) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    if (mpg123_decode_frame(h, &number, &audio, &bytes) != MPG123_OK) return false;
  }
  return true;
}

bool same_format(mpg123_handle* h, const PcmFormat& format) {
  PcmFormat now;
  int encoding = 0;
  return mpg123_getformat(h, &now.rate, &now.channels, &encoding) == MPG123_OK && now.rate == format.rate &&
         now.channels == format.channels && encoding == MPG123_ENC_FLOAT_32;
}

std::string format_change(mpg123_handle* h) {
  PcmFormat now;
  int encoding = 0;
  mpg123_getformat(h, &now.rate, &now.channels, &encoding);
  return fmt::format("its frames change to {} Hz, {} channel{} part way", now.rate, now.channels,
                     now.channels == 1 ? "" : "s");
}

// After bytes that are no frame (junk between or after the audio, a tag the
// decoder does not know): the next run of frames, each where the last one
// ends, kept in `pending` to be handed out; done at the end of the input.
// A frame header that junk happens to hold starts no such run, and is passed
// over.
void find_next_run(MpegInput::Decoder& d);

}  // namespace

namespace {

void find_next_run(MpegInput::Decoder& d) {
  mpg123_handle* h = d.handle.get();
  d.pending.clear();
  d.pending_at = 0;
  // Each try passes over at least a frame header or ends the input.
  for (std::uint64_t tries = 0;; ++tries) {
    if (tries == std::uint64_t{1} << 24) {
      d.error = "no frame could be found past the bytes after the audio";
      return;
    }
    if (mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK) {
      d.error = mpg123_strerror(h);
      return;
    }
    bool ended = false;
    bool run = true;
    int frames = 0;
    for (int i = 0; i < kFramesInARun && run; ++i) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      const int result = mpg123_decode_frame(h, &number, &audio, &bytes);
      // The first frame may lie past junk; the rest follow one another.
      if (i == 0 && mpg123_param(h, MPG123_RESYNC_LIMIT, 0, 0.0) != MPG123_OK) {
        d.error = mpg123_strerror(h);
        return;
      }
      if (result == MPG123_OK || result == MPG123_NEW_FORMAT) {
        if (bytes > 0) {
          d.pending.insert(d.pending.end(), audio, audio + bytes);
          ++frames;
        }
        continue;
      }
      run = false;
      ended =
          result == MPG123_DONE || d.source.error != 0 || (mpg123_errcode(h) == MPG123_ERR_READER && d.source.ended);
    }
    if (run) {
      if (!same_format(h, d.format)) d.error = format_change(h);
      return;
    }
    // Cut short by more junk, or by the input's end: of the stream's own kind, still audio.
    if (frames >= kFramesInAShortRun && same_format(h, d.format)) {
      d.done = ended;
      return;
    }
    d.pending.clear();
    if (d.source.error != 0) {
      d.error = std::strerror(d.source.error);
      return;
    }
    if (ended) {
      d.done = true;
      return;
    }
  }
}

}  // namespace

std::size_t MpegInput::read(float* out, std::size_t frames) {
  Decoder& d = *decoder_;
  const std::size_t frame_bytes = static_cast<std::size_t>(d.format.channels) * sizeof(float);
  const std::size_t wanted = frames * frame_bytes;
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < wanted && !d.error) {
    if (d.pending_at < d.pending.size()) {
      const std::size_t n = std::min(wanted - got, d.pending.size() - d.pending_at);
      std::memcpy(bytes + got, d.pending.data() + d.pending_at, n);
      d.pending_at += n;
      got += n;
      continue;
    }
    if (d.done) break;
    // A frame at a time: the frames found past junk are decoded the same way.
    d.pending.clear();
    d.pending_at = 0;
    off_t number = 0;
    unsigned char* audio = nullptr;
    std::size_t decoded = 0;
    const int result = mpg123_decode_frame(d.handle.get(), &number, &audio, &decoded);
    if (result == MPG123_OK) {
      if (decoded > 0) d.pending.assign(audio, audio + decoded);
    } else if (result == MPG123_DONE) {
      d.done = true;
    } else if (result == MPG123_NEW_FORMAT) {
      // Frames of another kind, right where the last one ended: another
      // stream put after this one, if it goes on frame after frame.
      if (!same_format(d.handle.get(), d.format)) {
        if (frames_follow(d.handle.get()))
          d.error = format_change(d.handle.get());
        else
          find_next_run(d);
      }
    } else if (d.source.error != 0) {
      d.error = std::strerror(d.source.error);
    } else if (mpg123_errcode(d.handle.get()) == MPG123_ERR_READER && d.source.ended) {
      d.done = true;  // cut within its last frame
    } else {
      find_next_run(d);
    }
  }
  return got / frame_bytes;
}

}  // namespace clap_host_tool

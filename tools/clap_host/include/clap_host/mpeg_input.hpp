// MPEG audio (layers I, II and III: MP1, MP2, MP3) decoded to its last frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace clap_host_tool {

// The header of an ID3v2 tag, which a tagger may put before audio of any kind.
inline constexpr std::size_t kId3HeaderBytes = 10;

// The bytes of the ID3v2 tag `bytes` start with (header, body and footer);
// none when they start with none. Needs kId3HeaderBytes bytes.
std::optional<std::uint64_t> id3v2_tag_bytes(std::span<const unsigned char> bytes);

// The frame count of the Xing or Info header in `frame`, the bytes of an
// MPEG audio stream's first frame; none where it has none, or counts 0.
std::optional<std::uint32_t> xing_frame_count(std::span<const unsigned char> frame);

// Whether `bytes` start with a valid MPEG audio frame header (layers I to III).
bool is_mpeg_frame_header(std::span<const unsigned char> bytes);

// Whether a regular file is MPEG audio: it starts with a frame header, or with
// ID3v2 tags that a frame header follows. Reads through pread(): the
// descriptor's position stays where it was.
bool is_mpeg_file(int fd);

// Takes up to `count` more bytes of a stream into `out`; 0 at its end.
using TakeBytes = std::function<std::size_t(unsigned char* out, std::size_t count)>;

// Whether a stream (a pipe, a FIFO) is MPEG audio, from the bytes already
// taken from it (its ID3v2 tags dropped) and as many more as it needs
// (`take`): its bytes from the first frame header on. None for another
// stream: all it took went through `take`.
std::optional<std::vector<unsigned char>> mpeg_stream_start(std::span<const unsigned char> taken,
                                                            const TakeBytes& take);

// Decodes MPEG audio with libmpg123 into 32-bit float, gapless (the encoder's
// delay and padding a LAME/Xing header states are cut), at the stream's own
// rate, to the last frame: a stream that goes on past the frame count its
// Xing or Info header states (files put one after another, a count lower
// than the file) is decoded to its end, junk or zero bytes after the last
// frame end the audio, and a stream cut within its last frame ends with the
// last whole one. The decoder never writes to standard error.
// Thread: one thread at a time. Ownership: the caller's; the descriptor stays
// the caller's and must outlive this.
class MpegInput {
 public:
  // A regular file, decoded from its start.
  static std::expected<MpegInput, std::string> open_file(int fd);
  // A stream whose bytes from its first frame header on are `start` and then
  // what is left to read from `fd`.
  static std::expected<MpegInput, std::string> open_stream(int fd, std::vector<unsigned char> start);
  MpegInput(MpegInput&&) noexcept;
  MpegInput& operator=(MpegInput&&) noexcept;
  ~MpegInput();

  std::uint32_t channels() const;
  double sample_rate() const;
  // The frames its Xing or Info header counts, where it counts any.
  std::optional<std::uint64_t> announced() const;
  // Whether the frames read so far were found to be streams put one after
  // another (their lengths need not add up to the first header's count).
  bool stitched() const;

  // Up to `frames` frames into `out` (interleaved); 0 at the end or on an error.
  std::size_t read(float* out, std::size_t frames);
  // Once read() gave 0: why the decoding stopped before the end, if it did.
  const std::optional<std::string>& error() const;

  struct Decoder;

 private:
  explicit MpegInput(std::unique_ptr<Decoder> decoder);
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace clap_host_tool

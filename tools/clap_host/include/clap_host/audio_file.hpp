// Reading the audio a render starts from (what it produced is written by float_wav_writer.hpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap_host/float_wav_writer.hpp"

namespace clap_host_tool {

struct Audio {
  std::vector<float> samples;  // interleaved
  std::uint32_t channels = 0;
  double sample_rate = 0.0;
  // What the input did other than its header said (AudioReader::notice()).
  std::optional<std::string> notice;
  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// The frame count the header of a RIFF/RF64 WAVE, AIFF/AIFC, Wave64, CAF or
// FLAC file announces; none for other files and for one that does not
// announce a length: a streaming writer's placeholders (a WAVE data size of
// 0 or 0xFFFFFFFF, of 0x7FFFF000 or 0x7FFFFF00 bytes, as they are or cut to
// whole frames, and of 0x80000000 bytes where that is no whole number of
// frames; RF64 ds64 sizes of 0, an AIFF count of 0x7F000000 bytes
// cut to whole frames, Wave64 and CAF sizes of -1 or 2^63-1) and a FLAC count
// of 0. Reads `in` from its current position, the file's start.
std::optional<std::uint64_t> announced_frames(std::istream& in);

// A mono or stereo file (a FIFO or a pipe too) read a block at a time,
// opened once: memory follows the block, not the file or what its header
// claims. A regular file whose header announces more than it holds is
// refused when it is opened; a regular file that ends before its header says,
// one the reader fails on part way, and one without any audio frame are
// refused by finish(). MPEG audio is decoded to its last frame: where it
// holds more frames than its Xing or Info header counts, all are read and
// notice() says so; a file that holds fewer is refused. A file whose header
// holds placeholders for its length (one a streaming writer wrote into a
// pipe, then saved) is read to its end. A stream (pipe, FIFO) is read to its
// end: its header's length is a hint, and where the stream ended elsewhere
// notice() says so; large chunks before its audio that the reader has no use
// for are skipped, not held.
// Thread: one thread at a time. Ownership: the caller's.
class AudioReader {
 public:
  static std::expected<AudioReader, std::string> open(const std::filesystem::path& path);
  AudioReader(AudioReader&&) noexcept;
  AudioReader& operator=(AudioReader&&) noexcept;
  ~AudioReader();

  std::uint32_t channels() const;
  double sample_rate() const;
  // The frames a regular file holds, known before it is read; none for a
  // stream (a pipe carries no length: it is read to its end).
  std::optional<std::uint64_t> length() const;

  // Up to `frames` frames into `out` (interleaved, frames * channels()
  // samples); 0 at the end.
  std::size_t read(float* out, std::size_t frames);
  // Once read() gave 0: the frames read, or why they are not the whole file.
  std::expected<std::uint64_t, std::string> finish();
  // After finish(): what the input did other than its header said, which is
  // no error (a stream that ended elsewhere than its header announced).
  const std::optional<std::string>& notice() const;

 private:
  struct State;
  explicit AudioReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reads a whole file with AudioReader, for a caller that holds it all.
std::expected<Audio, std::string> read_audio(const std::filesystem::path& path);

}  // namespace clap_host_tool

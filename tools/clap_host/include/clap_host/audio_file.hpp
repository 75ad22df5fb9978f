// Reading the audio a render starts from and writing what it produced.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace clap_host_tool {

struct Audio {
  std::vector<float> samples;  // interleaved
  std::uint32_t channels = 0;
  double sample_rate = 0.0;
  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// The frame count the header of a RIFF/RF64 WAVE, AIFF/AIFC or Wave64 file
// announces; none for other files and for one that does not announce a size
// (a streamed WAVE file with the placeholder 0xFFFFFFFF). Reads `in` from
// its current position, the file's start.
std::optional<std::uint64_t> announced_frames(std::istream& in);

// Reads a mono or stereo file (a FIFO or a pipe too), opened once, in chunks: memory follows what the file holds,
// not what its header claims. A file that ends before its header says is
// refused with the shortfall named; so is one the reader fails on part way,
// and a file without any audio frame.
std::expected<Audio, std::string> read_audio(const std::filesystem::path& path);

// Writes 32-bit float WAVE; the reason on failure (the caller names the file).
std::expected<void, std::string> write_float_wav(const std::filesystem::path& path, const Audio& audio);
// The same into an open file, left open, from its current position.
std::expected<void, std::string> write_float_wav(int fd, const Audio& audio);
// The same file's bytes, for an output that cannot seek (a FIFO, a device).
std::expected<std::vector<std::uint8_t>, std::string> encode_float_wav(const Audio& audio);

}  // namespace clap_host_tool

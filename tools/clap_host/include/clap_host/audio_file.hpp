// Reading the audio a render starts from and writing what it produced.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

// The frame count a RIFF/RF64 WAVE file's header announces for its data
// chunk; none when the file is no WAVE file or does not announce a size
// (a streamed file with the placeholder 0xFFFFFFFF).
std::optional<std::uint64_t> wav_announced_frames(const std::filesystem::path& path);

// Reads a mono or stereo file. A file that ends before its header says is
// refused with the shortfall named; so is a file without any audio frame.
std::expected<Audio, std::string> read_audio(const std::filesystem::path& path);

// Writes 32-bit float WAVE.
std::expected<void, std::string> write_float_wav(const std::filesystem::path& path, const Audio& audio);

}  // namespace clap_host_tool

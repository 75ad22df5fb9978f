#include "clap_host/audio_file.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <sndfile.h>

namespace clap_host_tool {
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

std::string seconds(std::uint64_t frames, double rate) {
  return fmt::format("{:.3f} s", rate > 0.0 ? static_cast<double>(frames) / rate : 0.0);
}

}  // namespace

std::optional<std::uint64_t> wav_announced_frames(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 12> riff{};
  if (!in.read(reinterpret_cast<char*>(riff.data()), riff.size())) return std::nullopt;
  const bool rf64 = std::memcmp(riff.data(), "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(riff.data(), "RIFF", 4) != 0) || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::optional<std::uint64_t> ds64_data_size;
  std::uint16_t block_align = 0;
  // Chunks: 4-byte id, 32-bit little-endian size, the body padded to an even length.
  std::array<unsigned char, 8> header{};
  while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    const std::uint32_t size = le32(header.data() + 4);
    const auto body_start = in.tellg();
    if (std::memcmp(header.data(), "data", 4) == 0) {
      std::uint64_t bytes = size;
      if (rf64 && size == 0xFFFFFFFFu) {
        if (!ds64_data_size) return std::nullopt;
        bytes = *ds64_data_size;
      } else if (size == 0xFFFFFFFFu) {
        return std::nullopt;
      }
      if (block_align == 0) return std::nullopt;
      return bytes / block_align;
    }
    if (std::memcmp(header.data(), "fmt ", 4) == 0 && size >= 16) {
      std::array<unsigned char, 16> fmt{};
      if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size())) return std::nullopt;
      block_align = le16(fmt.data() + 12);
    } else if (std::memcmp(header.data(), "ds64", 4) == 0 && size >= 16) {
      std::array<unsigned char, 16> ds64{};
      if (!in.read(reinterpret_cast<char*>(ds64.data()), ds64.size())) return std::nullopt;
      ds64_data_size = le64(ds64.data() + 8);
    }
    in.seekg(body_start + static_cast<std::streamoff>(size + (size & 1u)));
  }
  return std::nullopt;
}

std::expected<Audio, std::string> read_audio(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected(fmt::format("cannot read {}: no such file", name));
  if (std::filesystem::is_directory(path, ec))
    return std::unexpected(fmt::format("cannot read {}: it is a folder", name));
  SF_INFO info{};
  SndFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return std::unexpected(fmt::format("cannot read {}: {}", name, sf_strerror(nullptr)));
  if (info.channels < 1 || info.channels > 2)
    return std::unexpected(fmt::format("{} has {} channels; mono or stereo is supported", name, info.channels));
  Audio audio;
  audio.channels = static_cast<std::uint32_t>(info.channels);
  audio.sample_rate = info.samplerate;
  const auto available = static_cast<std::uint64_t>(std::max<sf_count_t>(info.frames, 0));
  audio.samples.resize(available * audio.channels);
  const sf_count_t read = sf_readf_float(file.get(), audio.samples.data(), static_cast<sf_count_t>(available));
  const auto frames = static_cast<std::uint64_t>(std::max<sf_count_t>(read, 0));
  audio.samples.resize(frames * audio.channels);

  // The reader quietly shortens a file whose data ends early; its header still tells.
  const std::uint64_t announced = std::max(wav_announced_frames(path).value_or(available), available);
  if (frames < announced) {
    return std::unexpected(
        fmt::format("{} ends early: its header announces {} frames ({}), the file holds {} ({}); {} frames are missing",
                    name, announced, seconds(announced, audio.sample_rate), frames, seconds(frames, audio.sample_rate),
                    announced - frames));
  }
  if (frames == 0) return std::unexpected(fmt::format("{} holds no audio frames; nothing to render", name));
  return audio;
}

std::expected<void, std::string> write_float_wav(const std::filesystem::path& path, const Audio& audio) {
  SF_INFO info{};
  info.channels = static_cast<int>(audio.channels);
  info.samplerate = static_cast<int>(std::lround(audio.sample_rate));
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SndFile file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), sf_strerror(nullptr)));
  const auto frames = static_cast<sf_count_t>(audio.frames());
  if (sf_writef_float(file.get(), audio.samples.data(), frames) != frames)
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), sf_strerror(file.get())));
  if (sf_close(file.release()) != 0) return std::unexpected(fmt::format("cannot write {}", path.string()));
  return {};
}

}  // namespace clap_host_tool

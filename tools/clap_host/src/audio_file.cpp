#include "clap_host/audio_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sndfile.h>

#include "clap_host/descriptor.hpp"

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
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Frames read at a time.
constexpr sf_count_t kChunkFrames = 64 * 1024;

std::string seconds(std::uint64_t frames, double rate) {
  return fmt::format("{:.3f} s", rate > 0.0 ? static_cast<double>(frames) / rate : 0.0);
}

}  // namespace

namespace {

// RIFF/RF64 WAVE: chunks of a 4-byte id and a 32-bit little-endian size, the
// body padded to an even length; RF64 keeps the data size in its ds64 chunk.
std::optional<std::uint64_t> wave_frames(std::istream& in, bool rf64) {
  std::optional<std::uint64_t> ds64_data_size;
  std::uint16_t block_align = 0;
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

// AIFF/AIFC: big-endian chunks padded to an even length; the COMM chunk
// counts the sample frames.
std::optional<std::uint64_t> aiff_frames(std::istream& in) {
  std::array<unsigned char, 8> header{};
  while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    const std::uint32_t size = be32(header.data() + 4);
    const auto body_start = in.tellg();
    if (std::memcmp(header.data(), "COMM", 4) == 0 && size >= 6) {
      std::array<unsigned char, 6> comm{};
      if (!in.read(reinterpret_cast<char*>(comm.data()), comm.size())) return std::nullopt;
      return be32(comm.data() + 2);
    }
    in.seekg(body_start + static_cast<std::streamoff>(std::uint64_t(size) + (size & 1u)));
  }
  return std::nullopt;
}

// Sony Wave64: chunks of a 16-byte GUID (its first four bytes are the RIFF
// id) and a 64-bit little-endian size that counts the 24-byte chunk header,
// each chunk aligned to 8 bytes.
std::optional<std::uint64_t> w64_frames(std::istream& in) {
  std::uint16_t block_align = 0;
  std::array<unsigned char, 24> header{};
  while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    const std::uint64_t size = le64(header.data() + 16);
    if (size < header.size()) return std::nullopt;
    const auto body_start = in.tellg();
    if (std::memcmp(header.data(), "data", 4) == 0) {
      if (block_align == 0) return std::nullopt;
      return (size - header.size()) / block_align;
    }
    if (std::memcmp(header.data(), "fmt ", 4) == 0 && size >= header.size() + 16) {
      std::array<unsigned char, 16> fmt{};
      if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size())) return std::nullopt;
      block_align = le16(fmt.data() + 12);
    }
    const std::uint64_t padded = (size + 7) & ~std::uint64_t{7};
    in.seekg(body_start + static_cast<std::streamoff>(padded - header.size()));
  }
  return std::nullopt;
}

constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

}  // namespace

std::optional<std::uint64_t> announced_frames(std::istream& in) {
  std::array<unsigned char, 12> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  const bool rf64 = std::memcmp(head.data(), "RF64", 4) == 0;
  if ((rf64 || std::memcmp(head.data(), "RIFF", 4) == 0) && std::memcmp(head.data() + 8, "WAVE", 4) == 0)
    return wave_frames(in, rf64);
  if (std::memcmp(head.data(), "FORM", 4) == 0 &&
      (std::memcmp(head.data() + 8, "AIFF", 4) == 0 || std::memcmp(head.data() + 8, "AIFC", 4) == 0))
    return aiff_frames(in);
  if (std::memcmp(head.data(), kW64Riff, head.size()) == 0) {
    // The rest of the riff GUID, its 64-bit size and the 16-byte wave GUID.
    in.seekg(16 + 8 + 16);
    return w64_frames(in);
  }
  return std::nullopt;
}

std::expected<Audio, std::string> read_audio(const std::filesystem::path& path) {
  const std::string name = path.string();
  // Opened once: a FIFO's writer is met by this open alone, and a regular
  // file's header is read again through the same descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(fmt::format("cannot read {}: no such file", name));
    return std::unexpected(fmt::format("cannot read {}: {}", name, std::strerror(errno)));
  }
  const Descriptor input(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(fmt::format("cannot read {}: {}", name, std::strerror(errno)));
  if (S_ISDIR(status.st_mode)) return std::unexpected(fmt::format("cannot read {}: it is a folder", name));
  SF_INFO info{};
  SndFile file(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
  if (!file) return std::unexpected(fmt::format("cannot read {}: {}", name, sf_strerror(nullptr)));
  if (info.channels < 1 || info.channels > 2)
    return std::unexpected(fmt::format("{} has {} channels; mono or stereo is supported", name, info.channels));
  Audio audio;
  audio.channels = static_cast<std::uint32_t>(info.channels);
  audio.sample_rate = info.samplerate;
  // The buffer grows by what is read, never by what a header claims: a
  // header may lie, and a reader that cannot tell the length reports the
  // largest count there is.
  std::uint64_t frames = 0;
  while (true) {
    audio.samples.resize((frames + kChunkFrames) * audio.channels);
    const sf_count_t read = sf_readf_float(file.get(), audio.samples.data() + frames * audio.channels, kChunkFrames);
    if (read <= 0) break;
    frames += static_cast<std::uint64_t>(read);
  }
  audio.samples.resize(frames * audio.channels);
  audio.samples.shrink_to_fit();

  // The reader quietly shortens a file whose data ends early; its header still tells.
  const bool length_known = info.frames > 0 && info.frames < SF_COUNT_MAX;
  const std::uint64_t reported = length_known ? static_cast<std::uint64_t>(info.frames) : 0;
  // A stream (a FIFO, a pipe) cannot be read twice; the reader cannot cut
  // its reported length to a size it does not know, so that is the header's.
  std::optional<std::uint64_t> from_header;
  if (S_ISREG(status.st_mode)) {
    __gnu_cxx::stdio_filebuf<char> again(::dup(fd), std::ios::in | std::ios::binary);
    std::istream header(&again);
    header.seekg(0);
    from_header = announced_frames(header);
  }
  const std::uint64_t announced = std::max(from_header.value_or(0), reported);
  if (frames < announced) {
    const std::uint64_t missing = announced - frames;
    return std::unexpected(
        fmt::format("{} ends early: its header announces {} frames ({}), the file holds {} ({}); {} frame{} missing",
                    name, announced, seconds(announced, audio.sample_rate), frames, seconds(frames, audio.sample_rate),
                    missing, missing == 1 ? " is" : "s are"));
  }
  // A reader that cannot tell the length (an Ogg stream without its last
  // page) has been handed the first part of a file.
  if (info.frames == SF_COUNT_MAX) {
    return std::unexpected(
        fmt::format("{} ends early: it does not end as its format requires (its length cannot be told); the file "
                    "holds {} frames ({})",
                    name, frames, seconds(frames, audio.sample_rate)));
  }
  if (const int error = sf_error(file.get()); error != SF_ERR_NO_ERROR)
    return std::unexpected(fmt::format("cannot read {} after {} frames: {}", name, frames, sf_error_number(error)));
  if (frames == 0) return std::unexpected(fmt::format("{} holds no audio frames; nothing to render", name));
  return audio;
}

namespace {

// libsndfile's virtual I/O over a growing byte buffer.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  sf_count_t position = 0;
};
sf_count_t memory_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const sf_count_t base = whence == SEEK_CUR   ? file->position
                          : whence == SEEK_END ? static_cast<sf_count_t>(file->bytes.size())
                                               : 0;
  file->position = std::max<sf_count_t>(base + offset, 0);
  return file->position;
}
sf_count_t memory_read(void* out, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  const sf_count_t n = std::clamp<sf_count_t>(size - file->position, 0, count);
  std::memcpy(out, file->bytes.data() + file->position, static_cast<std::size_t>(n));
  file->position += n;
  return n;
}
sf_count_t memory_write(const void* in, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto end = static_cast<std::size_t>(file->position + count);
  if (file->bytes.size() < end) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->position, in, static_cast<std::size_t>(count));
  file->position += count;
  return count;
}
sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

SF_INFO float_wav_info(const Audio& audio) {
  SF_INFO info{};
  info.channels = static_cast<int>(audio.channels);
  info.samplerate = static_cast<int>(std::lround(audio.sample_rate));
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  return info;
}

std::expected<void, std::string> write_frames(SndFile file, const Audio& audio) {
  const auto frames = static_cast<sf_count_t>(audio.frames());
  if (sf_writef_float(file.get(), audio.samples.data(), frames) != frames)
    return std::unexpected(std::string(sf_strerror(file.get())));
  if (sf_close(file.release()) != 0) return std::unexpected(std::string("the file could not be completed"));
  return {};
}

}  // namespace

std::expected<void, std::string> write_float_wav(const std::filesystem::path& path, const Audio& audio) {
  SF_INFO info = float_wav_info(audio);
  SndFile file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
  return write_frames(std::move(file), audio);
}

std::expected<void, std::string> write_float_wav(int fd, const Audio& audio) {
  SF_INFO info = float_wav_info(audio);
  SndFile file(sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE));
  if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
  return write_frames(std::move(file), audio);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_float_wav(const Audio& audio) {
  SF_INFO info = float_wav_info(audio);
  MemoryFile memory;
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  SndFile file(sf_open_virtual(&io, SFM_WRITE, &info, &memory));
  if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
  if (auto written = write_frames(std::move(file), audio); !written) return std::unexpected(written.error());
  return std::move(memory.bytes);
}

}  // namespace clap_host_tool

// Writing what a render produced: 32-bit float WAVE, RIFF or RF64.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/unique_fd.hpp"

namespace clap_host_tool {

struct Audio;

// Writes 32-bit float WAVE a block at a time into an open descriptor, from its
// current position: RIFF while the file fits in 4 GiB, RF64 past that (the
// header reserves the room in a JUNK chunk, as EBU Tech 3306 asks). The
// header tells the frame count it was given; without one, the streamed
// placeholders (0xFFFFFFFF), which finish() replaces with the real sizes
// where the descriptor can be written at its start again (a file not opened
// for appending).
// Thread: one thread at a time. Ownership: the caller's; the descriptor stays the caller's.
class FloatWavWriter {
 public:
  // The header is written here; the reason on failure (the caller names the file).
  static std::expected<FloatWavWriter, std::string> start(int fd, std::uint32_t channels, double sample_rate,
                                                          std::optional<std::uint64_t> frames);
  std::expected<void, std::string> write(const float* interleaved, std::size_t frames);
  // Writes what is gathered, checks that the frames promised were written,
  // and completes the header.
  std::expected<void, std::string> finish();

  static constexpr std::size_t kHeaderBytes = 94;

 private:
  FloatWavWriter(int fd, std::uint32_t channels, double sample_rate, std::optional<std::uint64_t> frames,
                 std::optional<off_t> start);
  std::expected<void, std::string> flush();

  static constexpr std::size_t kBufferBytes = 256 * 1024;
  int fd_;
  std::uint32_t channels_;
  double sample_rate_;
  std::optional<std::uint64_t> promised_;
  std::optional<off_t> start_;          // where the header lies, when it can be written again
  std::uint64_t written_ = 0;           // frames
  std::vector<unsigned char> pending_;  // written, not yet passed to the descriptor
  foundation::UniqueFd rewrite_;        // the appended file again, not appending, for the header
};

// Writes 32-bit float WAVE; the reason on failure (the caller names the file).
std::expected<void, std::string> write_float_wav(const std::filesystem::path& path, const Audio& audio);

}  // namespace clap_host_tool

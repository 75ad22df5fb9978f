#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "clap_host/audio_file.hpp"
#include "test_support/temp_dir.hpp"

namespace clap_host_tool {
namespace {

std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string u64(std::uint64_t v) {
  return u32(static_cast<std::uint32_t>(v)) + u32(static_cast<std::uint32_t>(v >> 32));
}

// A 'fmt ' chunk for 16-bit PCM: block align = 2 bytes per channel.
std::string fmt_chunk(std::uint16_t channels) {
  const std::uint16_t block = channels * 2;
  std::string body = std::string("\x01\x00", 2) + static_cast<char>(channels) + '\0' + u32(48000) +
                     u32(48000u * block) + static_cast<char>(block) + '\0' + std::string("\x10\x00", 2);
  return "fmt " + u32(16) + body;
}

TEST(AnnouncedFrames, ReadsTheDataChunkSizeFromTheHeader) {
  const test_support::TempDir dir("clap-host-wav");
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::uint64_t> frames;
  };
  const std::string odd_list = "LIST" + u32(3) + "abc" + std::string(1, '\0');  // padded to an even length
  const Case cases[] = {
      {"stereo", "RIFF" + u32(0) + "WAVE" + fmt_chunk(2) + "data" + u32(400), 100},
      {"mono after an odd-sized chunk", "RIFF" + u32(0) + "WAVE" + fmt_chunk(1) + odd_list + "data" + u32(400), 200},
      {"data before fmt: no frame size yet", "RIFF" + u32(0) + "WAVE" + "data" + u32(400) + fmt_chunk(2), std::nullopt},
      {"streamed size placeholder", "RIFF" + u32(0) + "WAVE" + fmt_chunk(2) + "data" + u32(0xFFFFFFFFu), std::nullopt},
      {"RF64 size from ds64",
       "RF64" + u32(0xFFFFFFFFu) + "WAVE" + "ds64" + u32(28) + u64(0) + u64(0x100000000ull) + u64(0) + u32(0) +
           fmt_chunk(2) + "data" + u32(0xFFFFFFFFu),
       0x40000000ull},
      {"no WAVE file", "FORM" + u32(0) + "AIFF", std::nullopt},
      {"no data chunk", "RIFF" + u32(0) + "WAVE" + fmt_chunk(2), std::nullopt},
      {"shorter than a header", "RIF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "file.wav";
    test_support::write_text(path, c.bytes);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(announced_frames(in), c.frames);
  }
}

}  // namespace
}  // namespace clap_host_tool

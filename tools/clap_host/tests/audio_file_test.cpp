/*
 * Feeds hand-built audio file headers to announced_frames and checks the frame count read from
 * them, or nullopt where the header gives none. The string helpers assemble the bytes; each case
 * is written to a temporary file, opened again as a binary stream and passed in. One test covers
 * RIFF and RF64 sizes, the other Wave64 and CAF chunk sizes too large to step over.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "clap_host/audio_file.hpp"
#include "test_support/temp_dir.hpp"

namespace clap_host_tool {
namespace {

// Low byte first, whatever the machine's own order: 400 (0x190) becomes 90 01 00 00.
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
  // Channels and block align are each written as one byte plus a zero, so this holds up to 127
  // channels. Stereo gives a block of 4 and 192000 bytes per second.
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
  // The size says 3 but four bytes follow; a walk that skipped only three would read the next
  // chunk's name one byte early.
  const std::string odd_list = "LIST" + u32(3) + "abc" + std::string(1, '\0');  // padded to an even length
  // Frames are data bytes divided by block align: 400 / 4 = 100 in stereo, 400 / 2 = 200 in mono,
  // and 0x100000000 / 4 = 0x40000000 for RF64.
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

// Chunk sizes no stream holds, where a walk that added them would wrap back
// to a chunk it read (and read it again for ever) or overflow its position:
// the header tells no length, at once.
TEST(AnnouncedFrames, AChunkSizePastAnyStreamEndsTheWalk) {
  const test_support::TempDir dir("clap-host-lying-sizes");
  // CAF stores its sizes high byte first, the reverse of u64.
  const auto be64 = [](std::uint64_t v) {
    std::string s;
    for (int i = 7; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  const std::string riff_guid("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
  const std::string wave_guid("wave\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16);
  const std::string junk_guid("junk\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16);
  const auto w64 = [&](std::uint64_t junk_size) { return riff_guid + u64(0) + wave_guid + junk_guid + u64(junk_size); };
  const auto caf = [&](std::uint64_t free_size) { return std::string("caff\0\x01\0\0", 8) + "free" + be64(free_size); };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Rounding 0xFFFFFFFFFFFFFFF9 up to a multiple of 8 wraps to 0, and 0x7FFFFFFFFFFFFFF0 overflows
  // a signed position when added to any offset above 15.
  const Case cases[] = {
      {"Wave64, a size whose padding wraps to zero", w64(0xFFFFFFFFFFFFFFF9ull)},
      {"Wave64, a size past the largest position", w64(0x8000000000000010ull)},
      {"Wave64, the largest position from the chunk's body", w64(0x7FFFFFFFFFFFFFF0ull)},
      {"CAF, the largest signed size", caf(0x7FFFFFFFFFFFFFFEull)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "file.bin";
    test_support::write_text(path, c.bytes + std::string(64, '\0'));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(announced_frames(in), std::nullopt);
  }
}

}  // namespace
}  // namespace clap_host_tool

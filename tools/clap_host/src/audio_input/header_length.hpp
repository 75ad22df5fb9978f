// What the header of each container tells of its length. One walk per
// container, each in a file of its own; header_length() picks the walk by the
// file's first bytes.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <span>

namespace clap_host_tool::audio_input {

// The data sizes writers that cannot tell the length put in a RIFF header:
// 0x7FFFF000 bytes, and 0x7FFFFF00 (a recorder writing into a pipe), as they
// are or cut to whole frames; besides 0 and 0xFFFFFFFF.
inline constexpr std::uint32_t kUnknownDataBytes[] = {0x7FFFF000u, 0x7FFFFF00u};
// A recorder writing into a pipe caps the data size it announces here (2 GiB),
// and one stopped by a signal leaves it in the file it wrote: the audio may
// go on. In whole frames of 4 bytes (or 2, 8...) it is also the length of a
// whole 2 GiB recording, so it is read as a hint, to the end, with a notice
// where the audio ends elsewhere; in frames it does not divide (24-bit), it
// is no length at all.
inline constexpr std::uint32_t kCappedDataBytes = 0x80000000u;
// The bytes of frames an AIFF header announces when its writer cannot tell
// the length, cut to whole frames.
inline constexpr std::uint64_t kUnknownAiffBytes = 0x7F000000u;
// The 64-bit sizes (Wave64, CAF, RF64's ds64) of a writer that cannot tell
// the length: CAF's -1, and the largest signed size.
inline constexpr std::uint64_t kUnknown64[] = {0xFFFFFFFFFFFFFFFFu, 0x7FFFFFFFFFFFFFFFu};

// Whether a RIFF data size is a placeholder, for frames of `block_align` bytes.
bool is_unknown_data_size(std::uint32_t size, std::uint16_t block_align);
// Whether a 64-bit size is a placeholder of CAF, Wave64 or RF64.
bool is_unknown_size64(std::uint64_t size);

// Moves `in` to `length` bytes past `from`, a chunk's body: false where the
// end lies beyond what a stream position holds (a size a header lies with),
// so a walk only ever moves forward and never wraps.
bool skip_chunk(std::istream& in, std::streampos from, std::uint64_t length);

// What a header tells of the length: the frames it states, or a placeholder
// its writer put there for a length it could not tell (neither: the header
// does not say, or is not one of these).
struct HeaderLength {
  std::optional<std::uint64_t> frames;
  bool placeholder = false;
  bool capped = false;  // the frames are a recorder's cap: the audio may go on
};
inline constexpr HeaderLength kUntold{std::nullopt, true};

// The 16 bytes a Wave64 file starts with: the GUID of its riff chunk.
inline constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                               0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

// The length the header `in` starts with tells (read from its current
// position, the file's start).
HeaderLength header_length(std::istream& in);
// The same, of a header held in memory.
HeaderLength header_length_in(std::span<const unsigned char> bytes);

// The walks of the containers, from where header_length() leaves each.
HeaderLength wave_length(std::istream& in, bool rf64);
HeaderLength aiff_length(std::istream& in);
HeaderLength w64_length(std::istream& in);
HeaderLength caf_length(std::istream& in);
HeaderLength flac_length(std::istream& in);
HeaderLength au_length(const unsigned char* head, bool big_endian);
HeaderLength nist_length(std::istream& in);

// Whether a regular FLAC file's frames hold more samples than its STREAMINFO
// counts: its reader would stop at the count.
bool flac_file_holds_more(int fd);

}  // namespace clap_host_tool::audio_input

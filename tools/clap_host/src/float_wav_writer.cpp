/*
 * Writes audio as a 32-bit float WAVE file to a descriptor, in a single pass.
 * FloatWavWriter::start() sends a fixed-size header first, write() gathers sample blocks in a
 * buffer and passes them on, and finish() flushes the rest and settles the header. When the frame
 * count is given up front the header is final at once, and finish() only checks the count;
 * otherwise the sizes start as placeholders and finish() overwrites the header in place, if the
 * output has a known start offset. Samples still in the buffer reach the descriptor only through a
 * later write() or finish(). write_float_wav() runs the whole sequence for audio already in
 * memory.
 */
#include "clap_host/float_wav_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "clap_host/audio_file.hpp"

namespace clap_host_tool {

using foundation::UniqueFd;

namespace {

// Least significant byte first, whatever the host's byte order; `p` is left after the last byte
// put, so calls chain.
void put16(unsigned char*& p, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) *p++ = static_cast<unsigned char>(v >> (8 * i));
}
void put32(unsigned char*& p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char*& p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p, static_cast<std::uint32_t>(v >> 32));
}
// The array of 5 is a four-letter literal with its terminating zero, which is not copied.
void put_id(unsigned char*& p, const char (&id)[5]) {
  std::memcpy(p, id, 4);
  p += 4;
}

constexpr std::uint16_t kFormatIeeeFloat = 3;
constexpr std::uint32_t kPlaceholder = 0xFFFFFFFFu;

// The header for `frames` frames (none: not known). Its RIFF size counts
// everything after its first 8 bytes; past 0xFFFFFFFE it does not fit, and
// the file is RF64, its sizes in the ds64 chunk that the JUNK chunk of a
// RIFF file reserves.
std::array<unsigned char, FloatWavWriter::kHeaderBytes> float_wav_header(std::uint32_t channels, double sample_rate,
                                                                         std::optional<std::uint64_t> frames) {
  // Stereo at 48000 Hz: 8 bytes a frame, 384000 bytes a second.
  const std::uint32_t frame_bytes = channels * 4;
  const auto rate = static_cast<std::uint32_t>(std::lround(sample_rate));
  const std::uint64_t data_bytes = frames.value_or(0) * frame_bytes;
  const std::uint64_t riff_bytes = FloatWavWriter::kHeaderBytes - 8 + data_bytes;
  // The fields below add up to 94 bytes, so stereo has a RIFF size of 86 + 8 * frames: 536870901
  // frames give 0xFFFFFFFE and stay RIFF, one more makes RF64.
  const bool rf64 = frames && riff_bytes >= kPlaceholder;
  // A 32-bit size field holds the placeholder both when the count is unknown and when the true
  // size is in ds64.
  const auto small = [&](std::uint64_t v) { return frames && !rf64 ? static_cast<std::uint32_t>(v) : kPlaceholder; };
  std::array<unsigned char, FloatWavWriter::kHeaderBytes> header{};
  unsigned char* p = header.data();
  put_id(p, rf64 ? "RF64" : "RIFF");
  put32(p, small(riff_bytes));
  put_id(p, "WAVE");
  put_id(p, rf64 ? "ds64" : "JUNK");
  // Three 64-bit sizes and the 32-bit table count: 28 bytes under either name, so a rewritten
  // header never moves the samples.
  put32(p, 28);
  put64(p, rf64 ? riff_bytes : 0);
  put64(p, rf64 ? data_bytes : 0);
  put64(p, rf64 ? *frames : 0);
  put32(p, 0);  // no table of other chunk sizes
  put_id(p, "fmt ");
  put32(p, 18);
  put16(p, kFormatIeeeFloat);
  put16(p, static_cast<std::uint16_t>(channels));
  put32(p, rate);
  put32(p, rate * frame_bytes);
  put16(p, static_cast<std::uint16_t>(frame_bytes));
  put16(p, 32);
  put16(p, 0);  // no extension
  put_id(p, "fact");
  put32(p, 4);
  put32(p, small(frames.value_or(0)));
  put_id(p, "data");
  put32(p, small(data_bytes));
  return header;
}

// Writes every byte, at `offset` when given; the error number on failure.
int write_bytes(int fd, const unsigned char* bytes, std::size_t size, std::optional<off_t> offset = std::nullopt) {
  while (size > 0) {
    // `offset` is this function's own copy, advanced after a partial write; pwrite() leaves the
    // descriptor's file position alone.
    const ssize_t n = offset ? ::pwrite(fd, bytes, size, *offset) : ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would loop for good, so it counts as EIO.
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    if (offset) *offset += n;
  }
  return 0;
}

}  // namespace

FloatWavWriter::FloatWavWriter(int fd, std::uint32_t channels, double sample_rate, std::optional<std::uint64_t> frames,
                               std::optional<off_t> start)
    : fd_(fd), channels_(channels), sample_rate_(sample_rate), promised_(frames), start_(start) {
  pending_.reserve(kBufferBytes);
}

std::expected<FloatWavWriter, std::string> FloatWavWriter::start(int fd, std::uint32_t channels, double sample_rate,
                                                                 std::optional<std::uint64_t> frames) {
  const int flags = ::fcntl(fd, F_GETFL);
  const bool appending = flags >= 0 && (flags & O_APPEND) != 0;
  std::optional<off_t> start;
  if (!appending) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // A pipe cannot seek, so `start` stays empty and finish() leaves the placeholders standing.
    if (at >= 0) start = at;
  }
  const auto header = float_wav_header(channels, sample_rate, frames);
  if (const int error = write_bytes(fd, header.data(), header.size()); error != 0)
    return std::unexpected(std::string(std::strerror(error)));
  FloatWavWriter writer(fd, channels, sample_rate, frames, start);
  // pwrite() on a descriptor opened for appending appends: a file appended
  // to (`>> takes.wav`) gets its header rewritten through a descriptor of
  // its own, where the header landed.
  struct stat status {};
  if (appending && !frames && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // The append has moved the position to the end of the header, so the header begins its own
    // length before that. If the reopening fails, start_ stays empty and the header is not
    // rewritten.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    writer.rewrite_ = UniqueFd(::open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_WRONLY | O_CLOEXEC));
    if (end >= static_cast<off_t>(header.size()) && writer.rewrite_)
      writer.start_ = end - static_cast<off_t>(header.size());
  }
  return writer;
}

std::expected<void, std::string> FloatWavWriter::write(const float* interleaved, std::size_t frames) {
  static_assert(std::endian::native == std::endian::little, "WAVE samples are little-endian");
  const auto* bytes = reinterpret_cast<const unsigned char*>(interleaved);
  const std::size_t size = frames * channels_ * sizeof(float);
  // Small blocks are gathered into whole buffers: a write per buffer, not per block.
  if (pending_.size() + size > kBufferBytes) {
    // Earlier samples must go out before this block, which may bypass the buffer below.
    if (auto flushed = flush(); !flushed) return flushed;
  }
  if (size >= kBufferBytes) {
    if (const int error = write_bytes(fd_, bytes, size); error != 0)
      return std::unexpected(std::string(std::strerror(error)));
  } else {
    pending_.insert(pending_.end(), bytes, bytes + size);
  }
  // Counts frames still in the buffer too; finish() flushes before it relies on the number.
  written_ += frames;
  return {};
}

std::expected<void, std::string> FloatWavWriter::flush() {
  if (pending_.empty()) return {};
  const int error = write_bytes(fd_, pending_.data(), pending_.size());
  // Dropped on failure as well: part of it may already be written, and a second try would repeat
  // those bytes.
  pending_.clear();
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  return {};
}

std::expected<void, std::string> FloatWavWriter::finish() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (promised_) {
    // A header with a promised count is never corrected, so a mismatch is an error, whether too
    // few frames or too many.
    if (written_ != *promised_)
      return std::unexpected(
          fmt::format("{} frames were written of the {} its header announces", written_, *promised_));
    return {};
  }
  if (!start_) return {};
  const auto header = float_wav_header(channels_, sample_rate_, written_);
  if (const int error = write_bytes(rewrite_ ? rewrite_.get() : fd_, header.data(), header.size(), *start_); error != 0)
    return std::unexpected(std::string(std::strerror(error)));
  return {};
}

std::expected<void, std::string> write_float_wav(const std::filesystem::path& path, const Audio& audio) {
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  // The writer works on the descriptor that `file` owns, so `file` has to outlive it.
  auto writer = FloatWavWriter::start(file.get(), audio.channels, audio.sample_rate, audio.frames());
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->write(audio.samples.data(), audio.frames()); !written) return written;
  return writer->finish();
}

}  // namespace clap_host_tool

/*
 * Carries text and state bytes between the plug-in and memory or streams owned by the host. The
 * streams are driven in loops, because one call may move fewer bytes than asked, and each count
 * the host reports is checked before it advances a position or sizes a copy. Failures are logged
 * and returned, except an impossible read count, which throws.
 */
#include "jelt_clap_adapter/abi/host_buffers.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "foundation/log.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"

namespace jelt_clap_adapter::abi {

namespace {
constexpr std::string_view kBuffersTarget = ffi::kLogTarget;
}  // namespace

// A text that is too long is shortened and still counts as success. With capacity 8 at most 7
// bytes are copied, fewer if the seventh would split a character, and the terminator follows them.
// Refusing capacity 0 also keeps capacity - 1 from wrapping.
bool write_c_str_buffer(char* buffer, std::uint32_t capacity, std::string_view text) noexcept {
  if (buffer == nullptr || capacity == 0) {
    JLOG_WARN(kBuffersTarget, "ffi.write_c_str_buffer: invalid output buffer capacity={} text_len={}", capacity,
              text.size());
    return false;
  }
  const std::string_view cut = foundation::text::cut_at_char_boundary(text, capacity - 1);
  std::memcpy(buffer, cut.data(), cut.size());
  buffer[cut.size()] = '\0';
  return true;
}

bool write_stream(const clap_ostream_t& stream, std::span<const std::uint8_t> bytes) noexcept {
  if (stream.write == nullptr) {
    JLOG_WARN(kBuffersTarget, "ffi.write_stream: stream has no write callback byte_len={}", bytes.size());
    return false;
  }
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::int64_t written = stream.write(&stream, bytes.data() + offset, bytes.size() - offset);
    // Zero counts as a failure too: the offset would not move and the loop would never end.
    if (written <= 0) {
      JLOG_WARN(kBuffersTarget, "ffi.write_stream: write failed written={} offset={} byte_len={}", written, offset,
                bytes.size());
      return false;
    }
    // A stream that claims more than it was given has at least taken the rest.
    offset += std::min<std::uint64_t>(static_cast<std::uint64_t>(written), bytes.size() - offset);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> read_stream_to_end(const clap_istream_t& stream, std::size_t max_len) {
  if (stream.read == nullptr) {
    JLOG_WARN(kBuffersTarget, "ffi.read_stream_to_end: stream has no read callback max_len={}", max_len);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[kStateReadChunk];
  for (;;) {
    const std::int64_t count = stream.read(&stream, chunk, sizeof chunk);
    if (count < 0) {
      JLOG_WARN(kBuffersTarget, "ffi.read_stream_to_end: read failed read_count={}", count);
      return std::nullopt;
    }
    if (count == 0) return bytes;
    // Inserting that many bytes would read past the end of chunk. The throw means that callers
    // need a handler between this function and the host.
    if (static_cast<std::uint64_t>(count) > sizeof chunk) {
      throw std::length_error(fmt::format("stream read reported {} bytes for a buffer of {}", count, sizeof chunk));
    }
    const auto n = static_cast<std::size_t>(count);
    // The size never exceeds max_len, so the subtraction cannot wrap. With max_len 10 and 8 bytes
    // held, 2 more are accepted and 3 are refused.
    if (n > max_len - bytes.size()) {
      JLOG_WARN(kBuffersTarget, "ffi.read_stream_to_end: state too large max_len={}", max_len);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

}  // namespace jelt_clap_adapter::abi

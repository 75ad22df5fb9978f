// Writing into the host's C structures, text buffers and streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "clap_abi/clap.hpp"
#include "foundation/text.hpp"

namespace jelt_clap_adapter::abi {

// State streams are read in chunks of this size.
inline constexpr std::size_t kStateReadChunk = 4096;
// The largest state accepted from a host stream (64 MiB, inclusive).
inline constexpr std::size_t kMaxStateBytes = 67'108'864;

// Zero-fills a fixed C text field and copies the longest prefix of `text`
// that leaves room for the terminating 0 and ends on a character boundary.
template <std::size_t N>
void copy_text_field(char (&field)[N], std::string_view text) noexcept {
  static_assert(N > 0);
  std::memset(field, 0, N);
  const std::string_view cut = foundation::text::cut_at_char_boundary(text, N - 1);
  std::memcpy(field, cut.data(), cut.size());
}

// Writes `text` as a C string into a host buffer of `capacity` bytes, cut at a
// character boundary when it does not fit. False (with a warning) when the
// buffer is null or has no room for the terminating 0.
bool write_c_str_buffer(char* buffer, std::uint32_t capacity, std::string_view text) noexcept;

// Writes every byte through the host's output stream, continuing short
// writes. False (with a warning) when the stream has no write function or a
// write reports 0 or an error.
bool write_stream(const clap_ostream_t& stream, std::span<const std::uint8_t> bytes) noexcept;

// Reads the host's input stream to its end in kStateReadChunk pieces. None
// (with a warning) when the stream has no read function, a read reports an
// error or the total passes `max_len`. A read that reports more bytes than
// it was asked for breaks the stream contract: std::length_error.
std::optional<std::vector<std::uint8_t>> read_stream_to_end(const clap_istream_t& stream,
                                                            std::size_t max_len = kMaxStateBytes);

}  // namespace jelt_clap_adapter::abi

// UTF-8 and Unicode text helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation::text {

bool is_valid_utf8(std::string_view bytes) noexcept;

// Appends one code point as UTF-8 (one to four bytes).
void append_utf8(std::string& out, char32_t code);

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid subpart).
std::string to_utf8_lossy(std::string_view bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary. `text` must be valid UTF-8.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;

// Number of Unicode code points; `text` must be valid UTF-8.
std::size_t code_point_count(std::string_view text) noexcept;

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_whitespace(std::string_view text) noexcept;

// ASCII letters lower-cased; every other byte unchanged.
constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A copy with ASCII letters lower-cased.
std::string lower_ascii(std::string_view text);

// Equal but for the case of ASCII letters.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

// Escapes control characters (C0, DEL, C1) as \n, \r, \t or \u{XX}, and
// backslashes and double quotes, so that outside text cannot forge a log line.
std::string escape_for_log(std::string_view text);

}  // namespace foundation::text

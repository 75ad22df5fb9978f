/*
 * Checks, repairs, trims and escapes UTF-8 held in byte strings. Validation, lossy conversion,
 * trimming and log escaping step through the text with decode, which refuses malformed sequences
 * and says how far to skip. Cutting and counting look only at the top two bits of a byte, so their
 * results are whole characters only for valid UTF-8. No state is kept between calls.
 */
#include "foundation/text.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace foundation::text {
namespace {

// Decodes one scalar value at `pos`; returns its length, or 0 when the
// sequence there is invalid (with `invalid_len` the bytes to skip).
std::size_t decode(std::string_view s, std::size_t pos, char32_t& out, std::size_t& invalid_len) noexcept {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // At least one byte is skipped on failure, or a caller's loop would stand still.
  invalid_len = 1;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, and bytes above 0xF4 only values past
  // U+10FFFF, so they are refused along with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // The second byte's range is narrowed for four lead bytes: after 0xE0 and 0xF0 to refuse
    // overlong forms, after 0xED to refuse surrogates, after 0xF4 to stay within U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (pos + i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < lo || b > hi) return 0;
    // Only the second byte can have a narrowed range; later ones take the full 0x80 to 0xBF.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    // Counts the bytes that fitted so far. For E2 82 41 it ends at 2, so E2 82 is skipped as one
    // unit and 41 is decoded afresh.
    invalid_len = i + 1;
  }
  out = cp;
  return len;
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

// Expects a Unicode scalar value; surrogates and values past U+10FFFF are for the caller to keep
// out. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  char32_t cp;
  std::size_t skip;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = decode(bytes, pos, cp, skip);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  std::size_t skip;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = decode(bytes, pos, cp, skip);
    if (n == 0) {
      // U+FFFD, the replacement character. One stands for the whole skipped run, and it may be
      // longer than the bytes it replaces, so the reserve above is only a first guess.
      out += "\xEF\xBF\xBD";
      pos += skip;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out; while it is a continuation byte, the cut would split a
  // character. For 61 E2 82 AC and a limit of 3, end moves from 3 to 1 and only 61 remains.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t code_point_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_whitespace(std::string_view text) noexcept {
  char32_t cp;
  std::size_t skip;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = decode(text, begin, cp, skip);
    // An invalid sequence is content, not space, so trimming stops there.
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // Steps back to a lead byte and decodes forward. The length check stops at stray continuation
    // bytes: in 20 80 the space decodes to one byte but does not reach the end, so both stay.
    const std::size_t n = decode(text, start, cp, skip);
    if (n == 0 || start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t cp;
  std::size_t skip;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t n = decode(text, pos, cp, skip);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += skip;
      continue;
    }
    switch (cp) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        // Doubled so that a backslash followed by n in the input cannot be taken for an escaped
        // line break.
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:02x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(text.substr(pos, n));
        }
    }
    pos += n;
  }
  return out;
}

}  // namespace foundation::text

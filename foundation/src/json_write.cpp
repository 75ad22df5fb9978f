/*
 * Turns JSON values into text, compact or indented by two spaces, through one recursive walk that
 * appends to a single string. Strings pass through the escaping step, which the public append
 * function shares, and floating-point numbers through one layout routine, whose cutoffs differ for
 * double and float. A float can also be turned into the double that its own short text denotes. No
 * state is kept between calls.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace foundation::json {
namespace {

// Lays out the shortest digits of a finite number: plain decimal while the
// decimal point is near the digits (up to `max_int_digits` before it, fewer
// than `max_leading_zeros` zeros after it), exponent form otherwise.
template <typename F>
std::string format_shortest(F value, int max_int_digits, int max_leading_zeros) {
  // JSON has no spelling for infinity or NaN, so both become null.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // The overload for F gives the fewest digits that read back as the same F, so a float must not
  // be widened to double before this call. The buffer holds the longest such result with room to
  // spare.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  // For 123.45 the text is 1.2345e+02: the digits become 12345 and the exponent 2, so kk is 3 and
  // k is -2.
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t j = i; j < e_at; ++j)
    if (sci[j] != '.') digits += sci[j];
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;    // |value| = digits * 10^k

  // A whole number: 1500 has digits 15, kk 4 and k 2, giving 1500.0. The added .0 keeps it
  // recognisable as floating point, and zero comes out as 0.0.
  if (k >= 0 && kk <= max_int_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -max_leading_zeros && kk <= 0) {
    // 0.00012 has digits 12 and kk -3, so three zeros go between the point and the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // The exponent is written without a plus sign or padding, as in 1e16 or 1.5e-7.
    fmt::format_to(std::back_inserter(out), "e{}", kk - 1);
  }
  return out;
}

// The escape of a byte that a JSON string cannot hold as it is, or nothing.
std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

// Appends `raw` as a quoted JSON string. Ill-formed UTF-8 is converted first, since JSON text must
// be Unicode; well-formed input is read in place, without a copy.
void write_string(std::string& out, std::string_view raw) {
  const std::string fixed = text::is_valid_utf8(raw) ? std::string() : text::to_utf8_lossy(raw);
  const std::string_view s = fixed.empty() ? raw : std::string_view(fixed);
  out += '"';
  // Runs of bytes that need no escape are appended whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up pass unescaped, so multi-byte characters stay whole.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    if (const std::string_view escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
  }
  out.append(s.substr(run));
  out += '"';
}

// `indent` < 0 writes compact text.
template <typename J>
void write_value(std::string& out, const J& value, int indent, int level) {
  const auto newline = [&](int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
  };
  switch (value.type()) {
    case nlohmann::detail::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    // Unsigned and signed integers are read by their own types, so values above the int64 maximum
    // keep their digits.
    case nlohmann::detail::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", value.template get<std::uint64_t>());
      return;
    case nlohmann::detail::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", value.template get<std::int64_t>());
      return;
    case nlohmann::detail::value_t::number_float:
      out += format_f64(value.template get<double>());
      return;
    case nlohmann::detail::value_t::string:
      write_string(out, value.template get_ref<const std::string&>());
      return;
    case nlohmann::detail::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(level + 1);
        write_value(out, item, indent, level + 1);
      }
      // An empty container gets no line break and stays [] or {}, even in indented text.
      if (!first && indent >= 0) newline(level);
      out += ']';
      return;
    }
    case nlohmann::detail::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.template get_ref<const typename J::object_t&>()) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(level + 1);
        write_string(out, key);
        out += indent >= 0 ? ": " : ":";
        write_value(out, item, indent, level + 1);
      }
      if (!first && indent >= 0) newline(level);
      out += '}';
      return;
    }
    // Besides null itself, binary and discarded values end up here.
    default:
      out += "null";
      return;
  }
}

template <typename J>
std::string write_text(const J& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

}  // namespace

std::string format_f64(double value) { return format_shortest(value, 16, 5); }
std::string format_f32(float value) { return format_shortest(value, 13, 6); }

// Goes through the short text so that 0.1f becomes the double 0.1, not 0.10000000149011612.
// Non-finite values return early because their text, null, would not parse and would leave 0.0.
double f32_value(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  const std::string text = format_f32(value);
  double out = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

void append_string(std::string& out, std::string_view raw) { write_string(out, raw); }

std::string write(const json& value) { return write_text(value, -1); }
std::string write(const ordered_json& value) { return write_text(value, -1); }
std::string write_pretty(const json& value) { return write_text(value, 2); }
std::string write_pretty(const ordered_json& value) { return write_text(value, 2); }

}  // namespace foundation::json

/*
 * Converts parameter values between normalised numbers and text, working from the rows of
 * PARAMETERS. param_value_to_text and param_text_to_value are the two directions; the second reads
 * its numbers through parse_number, and param_info uses the first to describe a default. Functions
 * that take a size_t id index the table unchecked, so an id of unknown origin must pass
 * param_index first. Nothing here keeps state between calls.
 */
#include "vantrel_parameters/parameter_set.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/text.hpp"

namespace vantrel_pro_core_device::params {
namespace {

CoreDeviceError invalid(std::string message) { return device_error(ErrorKind::InvalidArgument, std::move(message)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponent of the first significant digit of a validated number
// text, plus one: positive for values of at least 1.
long long decimal_magnitude(std::string_view body) {
  long long position = 0;  // digits before the point, minus leading zeros
  bool seen_point = false;
  bool significant = false;
  long long leading_fraction_zeros = 0;
  std::size_t i = 0;
  for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
    const char c = body[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!significant && c == '0') {
      if (seen_point) ++leading_fraction_zeros;
      continue;
    }
    significant = true;
    if (!seen_point) ++position;
  }
  // Zeros alone have no magnitude; -1 puts them on the small side.
  if (!significant) return -1;
  // "0.05" has one zero after the point and gives -1; "0.05e3" then gives 2, the same as "50".
  if (position == 0) position = -leading_fraction_zeros;
  long long exponent = 0;
  if (i < body.size()) {
    ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    for (; i < body.size(); ++i) {
      // Digits stop counting once the exponent reaches a billion, so a very long exponent cannot
      // overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent;
}

// Reads a decimal floating-point number: optional sign, digits with an
// optional point (digits on at least one side), optional exponent, or the
// words inf / infinity in any case. Nothing else is accepted; "nan" is
// refused because a non-number must never become a parameter value.
std::optional<double> parse_number(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (foundation::text::equals_ignore_ascii_case(body, "inf") ||
      foundation::text::equals_ignore_ascii_case(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && is_digit(body[i])) {
    ++i;
    ++int_digits;
  }
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      ++i;
      ++frac_digits;
    }
  }
  // Refuses an empty text, a lone point and "nan"; "5." and ".5" pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) {
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
  }
  // Leftover characters refuse the text, so "3 x" is not read as 3.
  if (i != body.size()) return std::nullopt;

  double value = 0.0;
  // Reads the body without its sign, because from_chars takes no leading plus; the sign is put
  // back on return.
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  // from_chars leaves the value unchanged here, so the text decides: "1e400" has magnitude 401 and
  // becomes infinity, "1e-400" has -399 and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero.
    value = decimal_magnitude(body) > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string_view trim(std::string_view text) { return foundation::text::trim_whitespace(text); }

std::string format_fixed(double v, int decimals) {
  // The largest double has 309 digits before the point, so the buffer holds any finite value at
  // the 0 or 1 decimals used here.
  char buffer[400];
  const int written = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return std::string(buffer, written > 0 ? static_cast<std::size_t>(written) : 0);
}

}  // namespace

CoreDeviceResult<std::size_t> param_index(std::uint32_t id) {
  if (id >= kParamCount) {
    return std::unexpected(invalid(fmt::format("Unknown parameter id: {}", id)));
  }
  return id;
}

// Input Gain's 0 dB on -24..12 gives 24 / 36, about 0.667.
double param_default_value(std::size_t id) noexcept {
  return normalized_from_unit(PARAMETERS[id], PARAMETERS[id].default_value);
}

ParamDescriptor param_info(std::size_t id) {
  const ParamDecl& r = PARAMETERS[id];
  ParamDescriptor d;
  d.default_value = param_default_value(id);
  d.default_text = param_value_to_text(id, d.default_value);
  // Only toggles get labels; for other kinds the optional stays empty.
  if (r.kind == ParamKind::Toggle) d.value_labels = std::vector<std::string>{"Off", "On"};
  d.automation = r.host_bypass ? 4 : 2;
  d.name = std::string(r.name);
  d.id = r.id;
  return d;
}

std::vector<ParamDescriptor> param_descriptors() {
  std::vector<ParamDescriptor> list;
  list.reserve(kParamCount);
  for (std::uint32_t id = 0; id < kParamCount; ++id) list.push_back(param_info(id));
  return list;
}

std::string param_value_to_text(std::size_t id, double x) {
  const ParamDecl& r = PARAMETERS[id];
  // Answered before the clamp; NaN fails the comparison and reads "Off".
  if (r.kind == ParamKind::Toggle) return x >= 0.5 ? "On" : "Off";
  x = clamp01(x);
  switch (r.kind) {
    case ParamKind::Decibel: {
      // Input Gain at 0.5 is 36 * 0.5 - 24, shown as "-6.0 dB".
      return format_fixed(unit_from_normalized(r, x), 1) + " dB";
    }
    case ParamKind::Percent:
      return format_fixed(100.0 * x, 0) + " %";
    case ParamKind::Bipolar: {
      // 0.75 becomes 50 and shows as "+50".
      const double n = std::round((2.0 * x - 1.0) * 100.0);
      // Zero is caught first because the signed format would print "+0".
      if (n == 0.0) return "0";
      return fmt::format("{:+d}", static_cast<int>(n));
    }
    case ParamKind::Toggle:
      break;
  }
  return {};
}

CoreDeviceResult<double> param_text_to_value(std::size_t id, std::string_view text) {
  const ParamDecl& r = PARAMETERS[id];
  switch (r.kind) {
    case ParamKind::Decibel: {
      std::string_view t = trim(text);
      // The unit is optional but case-sensitive: "-6dB" and "-6 dB" read alike, while "-6 db" is
      // refused as a number.
      if (t.size() >= 2 && t.ends_with("dB")) t = trim(t.substr(0, t.size() - 2));
      const auto v = parse_number(t);
      if (!v) return std::unexpected(invalid(fmt::format("Invalid {} dB value", r.name)));
      // Out-of-range input lands on a bound instead of failing: "-inf" gives 0, and "20" for Input
      // Gain gives 1.
      return normalized_from_unit(r, *v);
    }
    case ParamKind::Percent: {
      std::string_view t = trim(text);
      if (!t.empty() && t.back() == '%') t = trim(t.substr(0, t.size() - 1));
      const auto v = parse_number(t);
      if (!v) return std::unexpected(invalid(fmt::format("Invalid {} percent value", r.name)));
      return clamp01(*v / 100.0);
    }
    case ParamKind::Bipolar: {
      const auto v = parse_number(trim(text));
      if (!v) return std::unexpected(invalid(fmt::format("Invalid {} value", r.name)));
      // Undoes the mapping used for the text: "-50" gives (-0.5 + 1) * 0.5 = 0.25. A percent sign
      // is not accepted here.
      return clamp01((*v / 100.0 + 1.0) * 0.5);
    }
    case ParamKind::Toggle: {
      // Case and outer spaces are ignored, but the error below quotes the text as typed. Numbers
      // other than 0 and 1 are refused.
      const std::string folded = foundation::text::lower_ascii(trim(text));
      if (folded == "0" || folded == "off" || folded == "false") return 0.0;
      if (folded == "1" || folded == "on" || folded == "true") return 1.0;
      return std::unexpected(invalid(fmt::format("Invalid {} choice: {}", r.name, text)));
    }
  }
  // Reached only for a kind outside the enum, since each case above returns.
  return std::unexpected(invalid(fmt::format("Invalid {} value", r.name)));
}

std::vector<NamedParamValue> named_param_values(std::span<const NamedParamEntry> entries) {
  std::vector<NamedParamValue> out;
  out.reserve(entries.size());
  for (const NamedParamEntry& e : entries) {
    // The text is made from the clamped value but the number is passed on as given: 1.5 for
    // Dry/Wet shows "100 %" and stays 1.5.
    out.push_back({std::string(PARAMETERS[e.id].name), param_value_to_text(e.id, e.value), e.value, e.flag});
  }
  return out;
}

std::optional<double> sanitize_normalized(std::size_t id, double x) noexcept {
  if (PARAMETERS[id].kind == ParamKind::Toggle) return x >= 0.5 ? 1.0 : 0.0;
  // Must come before clamp01, which would turn NaN into 0 and so overwrite the value in force.
  if (std::isnan(x)) return std::nullopt;
  return clamp01(x);
}

}  // namespace vantrel_pro_core_device::params

/*
 * Turns command-line text of the form ID=VALUE into a parameter value within the plug-in's range,
 * and prints a plug-in's parameters as an aligned table. parse_param_setting only splits the text
 * and needs no plug-in; its result then goes to resolve_param_setting, which finds the parameter
 * and either scales a normalised "@" number itself or has the plug-in convert the text. Failures
 * come back as message text in std::expected, and nothing is kept between calls.
 */
#include "clap_host/param_values.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace clap_host_tool {
namespace {

// The result is a view into the caller's buffer, which must outlive it. Blank text gives an empty
// view; past that check a non-blank character exists, so the backward search cannot fail.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The number a value text starts with ("+20 dB" -> 20, "1e999" -> inf) and
// how many decimals it was written with.
struct LeadingNumber {
  double value = 0.0;
  int decimals = 0;
};

std::optional<LeadingNumber> leading_number(std::string_view text) {
  // strtod needs a terminating null, which a view does not promise, hence the copy.
  const std::string copy(trim(text));
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) return std::nullopt;
  const std::string_view number(copy.c_str(), static_cast<std::size_t>(end - copy.c_str()));
  int decimals = 0;
  if (const auto point = number.find('.'); point != std::string_view::npos) {
    // Counting stops at the first non-digit, so an exponent adds nothing: "1.5e3" has one decimal.
    for (std::size_t i = point + 1; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) ++decimals;
  }
  return LeadingNumber{value, decimals};
}

// Whether `given` reads as the number `shown`, which the plug-in printed
// with `shown.decimals` decimals.
bool same_shown_number(double given, const LeadingNumber& shown) {
  // An infinity matches only the same infinity, and NaN matches nothing.
  if (!std::isfinite(given) || !std::isfinite(shown.value)) return given == shown.value;
  // Half a unit of the last printed digit: for "12.0" this is 0.05, so 12.04 matches and 12.1 does
  // not. The small extra tolerance below absorbs binary rounding at the boundary.
  const double half_step = 0.5 * std::pow(10.0, -shown.decimals);
  return std::fabs(given - shown.value) <= half_step + 1e-9 * std::max(1.0, std::fabs(shown.value));
}

// Falls back to the bare number when the plug-in supplies no text, so callers need not handle a
// missing one.
std::string value_text(const HostedPlugin& plugin, const HostedParamInfo& info, double value) {
  if (auto text = plugin.value_to_text(info.id, value)) return *text;
  return fmt::format("{}", value);
}

std::string range_text(const HostedPlugin& plugin, const HostedParamInfo& info) {
  return fmt::format("{} to {}", value_text(plugin, info, info.min_value), value_text(plugin, info, info.max_value));
}

// Names are printed in this order. Keep the array size equal to the number of entries: too small
// does not compile, too large adds zero flags that match nothing.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 17> kFlagNames{{
    {CLAP_PARAM_IS_STEPPED, "stepped"},
    {CLAP_PARAM_IS_PERIODIC, "periodic"},
    {CLAP_PARAM_IS_HIDDEN, "hidden"},
    {CLAP_PARAM_IS_READONLY, "read-only"},
    {CLAP_PARAM_IS_BYPASS, "bypass"},
    {CLAP_PARAM_IS_AUTOMATABLE, "automatable"},
    {CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID, "automatable-per-note-id"},
    {CLAP_PARAM_IS_AUTOMATABLE_PER_KEY, "automatable-per-key"},
    {CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL, "automatable-per-channel"},
    {CLAP_PARAM_IS_AUTOMATABLE_PER_PORT, "automatable-per-port"},
    {CLAP_PARAM_IS_MODULATABLE, "modulatable"},
    {CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID, "modulatable-per-note-id"},
    {CLAP_PARAM_IS_MODULATABLE_PER_KEY, "modulatable-per-key"},
    {CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL, "modulatable-per-channel"},
    {CLAP_PARAM_IS_MODULATABLE_PER_PORT, "modulatable-per-port"},
    {CLAP_PARAM_REQUIRES_PROCESS, "requires-process"},
    {CLAP_PARAM_IS_ENUM, "enum"},
}};

}  // namespace

std::expected<ParamSetting, std::string> parse_param_setting(std::string_view argument) {
  const auto equals = argument.find('=');
  // Without '=' this is the whole argument, so the check for npos below must come before equals +
  // 1 is used.
  const std::string_view id_text = argument.substr(0, equals);
  ParamSetting setting;
  const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), setting.id);
  // The number must fill the whole id: "5x=1" stops at the x and is refused, as is an id too large
  // for its type.
  if (equals == std::string_view::npos || id_text.empty() || ec != std::errc() ||
      end != id_text.data() + id_text.size()) {
    return std::unexpected(fmt::format("--param expects ID=VALUE with a numeric id, got \"{}\"", argument));
  }
  // Only the first '=' splits, so the value may contain more of them. Its blanks are kept.
  setting.text = std::string(argument.substr(equals + 1));
  if (trim(setting.text).empty())
    return std::unexpected(fmt::format("--param {} has no value; write ID=VALUE, for example 5=\"-6 dB\"", argument));
  return setting;
}

std::expected<double, std::string> resolve_param_setting(const HostedPlugin& plugin,
                                                         std::span<const HostedParamInfo> params,
                                                         const ParamSetting& setting) {
  const auto found = std::ranges::find(params, setting.id, &HostedParamInfo::id);
  if (found == params.end()) {
    return std::unexpected(fmt::format(
        "the plug-in has no parameter with id {}; \"clap_host params PLUGIN\" lists its parameters", setting.id));
  }
  const HostedParamInfo& info = *found;
  const std::string label = fmt::format("parameter {} ({})", info.id, info.name);
  if (info.flags & CLAP_PARAM_IS_READONLY) return std::unexpected(fmt::format("{} is read-only", label));
  // A lambda, so that the plug-in is asked for its range texts only when the error is really
  // reported.
  const auto outside = [&] {
    return std::unexpected(
        fmt::format("{}: \"{}\" is outside its range {}", label, setting.text, range_text(plugin, info)));
  };

  const std::string_view text = trim(setting.text);
  if (text.starts_with('@')) {
    const std::string_view number = trim(text.substr(1));
    double normalised = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), normalised);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size()) {
      return std::unexpected(
          fmt::format("{}: \"{}\" is no normalised value; write @ and a number from 0 to 1", label, setting.text));
    }
    // Written as a negated range test so that NaN, which from_chars can read from "@nan", fails it
    // too.
    if (!(normalised >= 0.0 && normalised <= 1.0)) {
      return std::unexpected(fmt::format("{}: \"{}\" is outside the normalised range @0 to @1", label, setting.text));
    }
    // With a range of -60 to 12, @0.5 gives -24; @0 and @1 give the exact ends. A stepped
    // parameter from 0 to 3 gets 1.5 at @0.5, rounded to 2.
    const double value = std::lerp(info.min_value, info.max_value, normalised);
    return (info.flags & CLAP_PARAM_IS_STEPPED) ? std::round(value) : value;
  }

  const auto value = plugin.text_to_value(info.id, setting.text);
  if (!value) {
    return std::unexpected(
        fmt::format("{} does not accept \"{}\"; its range is {}", label, setting.text, range_text(plugin, info)));
  }
  // NaN compares false with both limits, so it needs the isfinite test.
  if (!std::isfinite(*value) || *value < info.min_value || *value > info.max_value) return outside();
  // A result exactly at a limit may be a clamped one. If "+20 dB" comes back as 12 and is shown as
  // "12.0 dB", 20 and 12 differ by more than 0.05 and the setting is refused. Text without a
  // leading number skips this comparison.
  if (*value == info.min_value || *value == info.max_value) {
    const auto given = leading_number(text);
    const auto shown = leading_number(value_text(plugin, info, *value));
    if (given && shown && !same_shown_number(given->value, *shown)) return outside();
  }
  return *value;
}

// Bits absent from kFlagNames are left out; "-" stands for no names at all.
std::string param_flag_names(std::uint32_t flags) {
  std::string names;
  for (const auto& [flag, name] : kFlagNames) {
    if ((flags & flag) == 0) continue;
    if (!names.empty()) names += ' ';
    names += name;
  }
  return names.empty() ? "-" : names;
}

std::string describe_params(const HostedPlugin& plugin) {
  const auto params = plugin.params();
  using Row = std::array<std::string, 7>;
  // The header is an ordinary row, so its titles count towards the column widths.
  std::vector<Row> rows{{"id", "name", "range", "range (text)", "default", "default (text)", "flags"}};
  for (const HostedParamInfo& info : params) {
    rows.push_back(
        {fmt::format("{}", info.id), info.name, fmt::format("{} .. {}", info.min_value, info.max_value),
         fmt::format("{} .. {}", value_text(plugin, info, info.min_value), value_text(plugin, info, info.max_value)),
         fmt::format("{}", info.default_value), value_text(plugin, info, info.default_value),
         param_flag_names(info.flags)});
  }
  Row::size_type columns = rows.front().size();
  std::array<std::size_t, 7> width{};
  for (const Row& row : rows)
    for (std::size_t c = 0; c < columns; ++c) width[c] = std::max(width[c], row[c].size());
  std::string out = fmt::format("parameters: {}\n", params.size());
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < columns; ++c) {
      line += row[c];
      // Pads to the widest cell plus two blanks: "7" in a column of width 2 gets three. The last
      // column gets none, which avoids trailing blanks.
      if (c + 1 < columns) line.append(width[c] - row[c].size() + 2, ' ');
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace clap_host_tool

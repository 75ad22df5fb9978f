// Record filter directives and the style choice.
#include <algorithm>
#include <cctype>
#include <regex>

#include <fmt/format.h>

#include "foundation/text.hpp"
#include "internal.hpp"

namespace jelt_log::detail {

// Decides which log records are kept, from a spec of comma-separated directives and an optional
// regex after a slash, such as "debug,net=warn/timeout". Parsing turns each directive into a level
// with an optional target prefix, and add keeps them ordered by prefix length so that enabled can
// take the most specific match. The regex is tested separately by matches, against the message
// text. Bad input adds a line to the caller's warnings instead of failing.
struct LogFilter::MessagePattern {
  std::regex regex;
};

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // Empty parts are kept, so "a,,b" gives three parts, and the result always has at least one;
  // parse relies on that for halves[0].
  for (;;) {
    const auto pos = text.find(separator);
    parts.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    text.remove_prefix(pos + 1);
  }
}

void warn_invalid(std::string& warnings, std::string_view item, std::string_view reason = {}) {
  fmt::format_to(std::back_inserter(warnings), "warning: invalid logging spec '{}'{}, ignoring it\n", item, reason);
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) noexcept {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"OFF", Level::Off},   {"ERROR", Level::Error}, {"WARN", Level::Warn},
      {"INFO", Level::Info}, {"DEBUG", Level::Debug}, {"TRACE", Level::Trace},
  };
  for (const auto& [name, level] : kNames) {
    // The sizes are compared first because std::equal reads as many characters of text as name
    // has.
    if (name.size() == text.size() && std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
          return a == std::toupper(static_cast<unsigned char>(b));
        }))
      return level;
  }
  return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view spec, std::string& warnings) {
  LogFilter filter;
  const auto halves = split(spec, '/');
  if (halves.size() > 2) {
    warn_invalid(warnings, spec, " (too many '/'s)");
    return filter;
  }
  for (std::string_view raw : split(halves[0], ',')) {
    const std::string_view item = foundation::text::trim_whitespace(raw);
    if (item.empty()) continue;
    const auto parts = split(item, '=');
    // A lone word is a level for all targets if it names one, otherwise a target at Trace: "debug"
    // sets the default, "net" opens up net.
    if (parts.size() == 1) {
      if (auto level = parse_level(item))
        filter.add({std::nullopt, *level});
      else
        filter.add({std::string(item), Level::Trace});
    } else if (parts.size() == 2) {
      const std::string_view level_text = foundation::text::trim_whitespace(parts[1]);
      if (level_text.empty()) {
        filter.add({std::string(parts[0]), Level::Trace});
      } else if (auto level = parse_level(level_text)) {
        filter.add({std::string(parts[0]), *level});
      } else {
        warn_invalid(warnings, item);
      }
    } else {
      warn_invalid(warnings, item);
    }
  }
  if (halves.size() == 2) {
    try {
      filter.pattern_ = std::make_shared<const MessagePattern>(
          MessagePattern{std::regex(std::string(halves[1]), std::regex::ECMAScript | std::regex::optimize)});
    } catch (const std::regex_error& error) {
      // The level directives stay in force; without a pattern, matches accepts every message.
      fmt::format_to(std::back_inserter(warnings), "warning: invalid regex filter - {}\n", error.what());
    }
  }
  return filter;
}

LogFilter LogFilter::from_variable(const std::optional<std::string>& value, std::string& warnings) {
  LogFilter filter;
  if (!value || !foundation::text::is_valid_utf8(*value))
    filter.add({std::nullopt, Level::Info});
  else
    filter = parse(*value, warnings);
  // Reached when a set value yields no directive, for example "a/b/c" with its two slashes; an
  // unset value gets Info above instead.
  if (filter.directives_.empty()) filter.add({std::nullopt, Level::Error});
  return filter;
}

void LogFilter::add(Directive directive) {
  const auto length = [](const Directive& d) { return d.target ? d.target->size() : 0; };
  // upper_bound places a directive after those of equal length, so of two for the same target the
  // later one wins in enabled.
  const auto at = std::upper_bound(directives_.begin(), directives_.end(), length(directive),
                                   [&](std::size_t n, const Directive& d) { return n < length(d); });
  max_level_ = std::max(max_level_, directive.level);
  directives_.insert(at, std::move(directive));
}

bool LogFilter::enabled(Level level, std::string_view target) const noexcept {
  // Walks from the longest prefix down, and the first match decides even when it refuses. With
  // "debug,net=warn", an Info record for "net::tcp" is dropped although the default would keep it.
  // The prefix is plain text, so "net" also covers "network".
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    if (!it->target || target.starts_with(*it->target)) return level != Level::Off && level <= it->level;
  }
  return false;
}

bool LogFilter::matches(std::string_view message) const {
  return !pattern_ || std::regex_search(message.begin(), message.end(), pattern_->regex);
}

LogStyle parse_style(const std::optional<std::string>& value) noexcept {
  // The comparison is exact: "Always" or an unset value gives Auto.
  if (value == "always") return LogStyle::Always;
  if (value == "never") return LogStyle::Never;
  return LogStyle::Auto;
}

}  // namespace jelt_log::detail

// Line layout of ordinary and real-time records.
#include <limits>

#include <fmt/format.h>

#include "foundation/civil_time.hpp"
#include "internal.hpp"

namespace jelt_log::detail {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_colour(Level level) noexcept {
  switch (level) {
    case Level::Error:
      return "\x1b[1;31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[36m";
    case Level::Off:
      break;
  }
  return {};
}

// Marks bytes that may need escaping. 0xC2 is only a candidate: it leads U+0080 to U+00BF in
// UTF-8, and append_message checks the byte after it.
bool needs_care(unsigned char c) noexcept { return c < 0x20 || c == 0x7F || c == 0xC2; }

}  // namespace

std::string rfc3339_utc(foundation::WallTime time) {
  const foundation::CivilTime tm = foundation::utc_civil_time(time);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.year, tm.month, tm.day, tm.hour, tm.minute, tm.second);
}

// Copies untouched stretches in one piece: `run` moves only when something is replaced, so a
// message with nothing to escape is a single append at the end.
void append_message(std::string& out, std::string_view message) {
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (!needs_care(c)) continue;
    if (c == '\t') continue;
    if (c == 0xC2) {
      // U+0080..U+009F (C1 controls) are 0xC2 0x80..0x9F.
      if (i + 1 >= message.size()) continue;
      const auto next = static_cast<unsigned char>(message[i + 1]);
      if (next < 0x80 || next > 0x9F) continue;
      out.append(message.substr(run, i - run));
      fmt::format_to(std::back_inserter(out), "\\u{{{:02x}}}", next);
      // Steps over the second byte too: with 0xC2 at index 4, i becomes 5 and the next run starts
      // at 6.
      run = ++i + 1;
      continue;
    }
    out.append(message.substr(run, i - run));
    // records_from in log_files.cpp tells continuation lines from new records by these four
    // spaces, so both must change together.
    if (c == '\n')
      out += "\n    ";
    else if (c == '\r')
      out += "\\r";
    else
      fmt::format_to(std::back_inserter(out), "\\u{{{:02x}}}", c);
    run = i + 1;
  }
  out.append(message.substr(run));
}

void format_record(std::string& out, const Record& record, foundation::WallTime now, bool colour) {
  const std::string_view name = foundation::log::level_name(record.level);
  // Pads names to five columns: a four-letter name gets one space. The min keeps substr from
  // throwing on a longer name.
  const std::string_view padding = std::string_view("     ").substr(std::min<std::size_t>(name.size(), 5));
  // Lines of the same second share their time text.
  thread_local std::int64_t cached_second = std::numeric_limits<std::int64_t>::min();
  thread_local std::string cached_time;
  // Floor, not truncation: half a second before the epoch is second -1 and must not share the text
  // of second 0.
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (second != cached_second) {
    // The text is set before its second, so if formatting throws, the next call tries again.
    cached_time = rfc3339_utc(now);
    cached_second = second;
  }
  if (colour) {
    fmt::format_to(std::back_inserter(out), "{}[{}{} {}{}{}{}", kDim, kReset, cached_time, level_colour(record.level),
                   name, kReset, padding);
    if (!record.target.empty()) fmt::format_to(std::back_inserter(out), " {}", record.target);
    fmt::format_to(std::back_inserter(out), "{}]{} ", kDim, kReset);
  } else {
    fmt::format_to(std::back_inserter(out), "[{} {}{}", cached_time, name, padding);
    if (!record.target.empty()) fmt::format_to(std::back_inserter(out), " {}", record.target);
    out += "] ";
  }
  append_message(out, record.message);
  out += '\n';
}

// Unlike format_record, this neither pads the level nor drops an empty target.
void format_rt_record(std::string& out, std::string_view timestamp, Level level, std::uint64_t seq,
                      std::string_view target, std::string_view message) {
  fmt::format_to(std::back_inserter(out), "[{} {} {}] [rt] seq={} ", timestamp, foundation::log::level_name(level),
                 target, seq);
  append_message(out, message);
  out += '\n';
}

}  // namespace jelt_log::detail

/*
 * Pins down the exact text of log lines: ordinary records with and without colour, real-time
 * records, and the UTC time stamp. The formatters write into a string owned by the caller. Times
 * are passed in as fixed values, so whole lines can be compared.
 */
#include <gtest/gtest.h>

#include "internal.hpp"
#include "support.hpp"

namespace jelt_log::detail {
namespace {

using jelt_log::testing::fixed_time;

// Formats one record at the fixed test time. The file name and line number given here do not show
// up in the expected text.
std::string line_for(Level level, std::string_view target, std::string_view message, bool colour = false) {
  std::string out;
  format_record(out, Record{level, target, message, target, "file.cpp", 1}, fixed_time(), colour);
  return out;
}

TEST(RecordLayout, OrdinaryLines) {
  struct Case {
    Level level;
    std::string target;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {Level::Info, "jelt_core_device::state", "loaded",
       "[2026-12-12T20:16:30Z INFO  jelt_core_device::state] loaded\n"},
      {Level::Warn, "quor::webview", "slow", "[2026-12-12T20:16:30Z WARN  quor::webview] slow\n"},
      {Level::Error, "a", "x", "[2026-12-12T20:16:30Z ERROR a] x\n"},
      {Level::Debug, "a", "x", "[2026-12-12T20:16:30Z DEBUG a] x\n"},
      {Level::Trace, "a", "", "[2026-12-12T20:16:30Z TRACE a] \n"},
      // No target: no field, the padded level meets the bracket.
      {Level::Warn, "", "untargeted", "[2026-12-12T20:16:30Z WARN ] untargeted\n"},
      // Following lines are indented, so a message never starts a line of its own.
      {Level::Info, "a", "first\nsecond", "[2026-12-12T20:16:30Z INFO  a] first\n    second\n"},
      {Level::Info, "a", "one\n[2026-12-12T20:16:30Z ERROR forged] x",
       "[2026-12-12T20:16:30Z INFO  a] one\n    [2026-12-12T20:16:30Z ERROR forged] x\n"},
      // Other control characters are escaped; tabs and non-ASCII text stay.
      {Level::Info, "a", "cr\rhere\x1b[31m\tred \xc2\x85 \xc3\xa9",
       "[2026-12-12T20:16:30Z INFO  a] cr\\rhere\\u{1b}[31m\tred \\u{85} \xc3\xa9\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_for(c.level, c.target, c.message), c.expected);
}

// Only the brackets and the level name are coloured; the padding after INFO comes after the reset
// code.
TEST(RecordLayout, ColourOnlyWhenAskedFor) {
  const std::string coloured = line_for(Level::Info, "a", "m", true);
  EXPECT_EQ(coloured, "\x1b[2m[\x1b[0m2026-12-12T20:16:30Z \x1b[32mINFO\x1b[0m  a\x1b[2m]\x1b[0m m\n");
  EXPECT_NE(line_for(Level::Error, "a", "m", true).find("\x1b[1;31mERROR\x1b[0m"), std::string::npos);
}

TEST(RecordLayout, RealTimeLines) {
  std::string out;
  // Real-time lines do not pad the level, take their stamp as ready-made text and carry the
  // sequence number before the message.
  format_rt_record(out, "20261212_201630_123", Level::Warn, 904, "jelt_log::rt", "dropped=904 skipped=904");
  EXPECT_EQ(out, "[20261212_201630_123 WARN jelt_log::rt] [rt] seq=904 dropped=904 skipped=904\n");
  out.clear();
  format_rt_record(out, "20261212_201630_123", Level::Info, 7, "t", "a\nb");
  EXPECT_EQ(out, "[20261212_201630_123 INFO t] [rt] seq=7 a\n    b\n");
}

// One millisecond before the epoch rounds down to the previous second, not towards zero.
TEST(RecordLayout, UtcTimestamps) {
  EXPECT_EQ(rfc3339_utc(foundation::WallTime{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(foundation::WallTime(std::chrono::milliseconds(-1))), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace jelt_log::detail

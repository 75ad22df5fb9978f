/*
 * Checks that a capture collects the records logged while it lives, down to the level it was
 * given, and puts the former maximum level back when it ends. Also checks level names and that a
 * fatal error prints its text as it ends the process.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/fatal.hpp"
#include "foundation/log.hpp"
#include "foundation/log_capture.hpp"

namespace foundation::log {
namespace {

TEST(LogFacade, CaptureSeesFormattedRecordsAndRestoresLevel) {
  set_max_level(Level::Info);
  {
    LogCapture capture(Level::Debug);
    JLOG_DEBUG("foundation::tests", "value={} name={}", 42, "x");
    // Trace is finer than the capture's Debug level, so one record is expected, not two.
    JLOG_TRACE("foundation::tests", "dropped");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Debug);
    EXPECT_EQ(records[0].target, "foundation::tests");
    EXPECT_EQ(records[0].message, "value=42 name=x");
  }
  EXPECT_EQ(max_level(), Level::Info);
}

TEST(LogFacade, LevelNames) {
  EXPECT_EQ(level_name(Level::Warn), "WARN");
  EXPECT_EQ(level_name(Level::Trace), "TRACE");
}

TEST(FatalDeathTest, PrintsTextAndAborts) {
  EXPECT_DEATH(fatal("assertion failed: max_factor.is_power_of_two()"),
               "assertion failed: max_factor.is_power_of_two\\(\\)");
}

}  // namespace
}  // namespace foundation::log

#include "foundation/civil_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace foundation {
namespace {

using namespace std::chrono;

WallTime at(sys_days day, seconds time_of_day, milliseconds extra = {}) { return WallTime(day + time_of_day + extra); }

TEST(CivilTime, Utc) {
  struct Case {
    WallTime time;
    CivilTime expected;
  };
  const Case cases[] = {
      {WallTime{}, {1970, 1, 1, 0, 0, 0, 0}},
      {WallTime(milliseconds(-1)), {1969, 12, 31, 23, 59, 59, 0}},
      {WallTime(milliseconds(1'797'106'590'123)), {2026, 12, 12, 20, 16, 30, 0}},
      {at(2024y / 2 / 29, 23h + 59min + 59s, 999ms), {2024, 2, 29, 23, 59, 59, 0}},
      {at(1800y / 3 / 1, 1s), {1800, 3, 1, 0, 0, 1, 0}},
      {at(2200y / 12 / 31, 12h), {2200, 12, 31, 12, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_civil_time(c.time), c.expected);
}

// The test command runs this program with TZ=Europe/Berlin, which both
// systems read as the user's zone as the program starts (on Windows, wine
// maps it to the zone Windows calls Central Europe Standard Time).
TEST(CivilTime, LocalTimeFollowsTheZoneAndItsDaylightSavingRules) {
  const char* zone = std::getenv("TZ");
  if (zone == nullptr || std::string_view(zone) != "Europe/Berlin") GTEST_SKIP() << "needs TZ=Europe/Berlin";
  struct Case {
    WallTime time;
    CivilTime expected;
  };
  const Case cases[] = {
      {at(2026y / 1 / 15, 12h, 500ms), {2026, 1, 15, 13, 0, 0, 3600}},
      {at(2026y / 7 / 1, 23h + 30min), {2026, 7, 2, 1, 30, 0, 7200}},
      // The changes of 2026: 29 March 01:00 UTC and 25 October 01:00 UTC.
      {at(2026y / 3 / 29, 59min + 59s), {2026, 3, 29, 1, 59, 59, 3600}},
      {at(2026y / 3 / 29, 1h), {2026, 3, 29, 3, 0, 0, 7200}},
      {at(2026y / 10 / 25, 59min + 59s), {2026, 10, 25, 2, 59, 59, 7200}},
      {at(2026y / 10 / 25, 1h), {2026, 10, 25, 2, 0, 0, 3600}},
      {at(1999y / 12 / 31, 23h), {2000, 1, 1, 0, 0, 0, 3600}},
  };
  for (const Case& c : cases) EXPECT_EQ(local_civil_time(c.time), c.expected);
}

TEST(CivilTime, LocalTimeIsUtcMovedByTheOffset) {
  for (const WallTime time : {WallTime{}, WallTime(milliseconds(1'797'106'590'123)), at(2041y / 6 / 30, 2h)}) {
    const auto local = local_civil_time(time);
    ASSERT_TRUE(local);
    CivilTime moved = utc_civil_time(time + seconds(local->utc_offset_seconds));
    moved.utc_offset_seconds = local->utc_offset_seconds;
    EXPECT_EQ(*local, moved);
  }
}

}  // namespace
}  // namespace foundation

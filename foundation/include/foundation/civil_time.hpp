// The calendar date and clock time of an instant, in UTC or in the user's
// local time zone (the TZ variable or /etc/localtime on POSIX; the zone the
// user set on Windows, with its daylight-saving rules). Any thread; neither
// keeps any state.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/seams.hpp"

namespace foundation {

struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;                        // 1 to 12
  int day = 1;                          // 1 to 31
  int hour = 0;                         // 0 to 23
  int minute = 0;                       // 0 to 59
  int second = 0;                       // 0 to 60 (a leap second, where a zone has them)
  std::int32_t utc_offset_seconds = 0;  // local time minus UTC
  bool operator==(const CivilTime&) const = default;
};

// UTC (proleptic Gregorian) at the whole second at or before `time`.
CivilTime utc_civil_time(WallTime time) noexcept;

// Local time at the whole second at or before `time`, with the zone's offset
// then; none when the system cannot say (an instant outside its range).
std::optional<CivilTime> local_civil_time(WallTime time) noexcept;

}  // namespace foundation

// Local time on Windows: the zone the user set, with the daylight-saving
// rules it had in the instant's year (SystemTimeToTzSpecificLocalTime).
#include <windows.h>

#include <chrono>

#include "foundation/civil_time.hpp"

namespace foundation {
namespace {

// FILETIME counts 100 ns ticks from 1601-01-01 UTC.
constexpr std::int64_t kFileTimeEpochSeconds = 11'644'473'600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Counts the fields as if they were UTC; given a local time, the result differs from the instant's
// true seconds by exactly the zone's offset.
std::int64_t seconds_since_epoch(const SYSTEMTIME& time) noexcept {
  using namespace std::chrono;
  const sys_days day = year{time.wYear} / static_cast<int>(time.wMonth) / static_cast<int>(time.wDay);
  return day.time_since_epoch().count() * 86'400 + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
}

}  // namespace

std::optional<CivilTime> local_civil_time(WallTime time) noexcept {
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  // Below the first bound the tick count would be negative; above the second the multiplication by
  // kTicksPerSecond would overflow. The epoch shift is moved to the bounds so that the test itself
  // cannot overflow.
  if (seconds < -kFileTimeEpochSeconds || seconds > INT64_MAX / kTicksPerSecond - kFileTimeEpochSeconds)
    return std::nullopt;
  const auto ticks = static_cast<std::uint64_t>((seconds + kFileTimeEpochSeconds) * kTicksPerSecond);
  // The low 32 bits come first, then the high 32.
  const FILETIME file_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  // A null zone means the one currently set in the system.
  if (!FileTimeToSystemTime(&file_time, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return std::nullopt;
  // The last field is local minus UTC: 12:00 UTC shown as 14:00 gives 7200.
  return CivilTime{local.wYear,
                   local.wMonth,
                   local.wDay,
                   local.wHour,
                   local.wMinute,
                   local.wSecond,
                   static_cast<std::int32_t>(seconds_since_epoch(local) - seconds)};
}

}  // namespace foundation

// Local time on POSIX: the C library's zone (TZ, else /etc/localtime).
#include <chrono>
#include <ctime>

#include "foundation/civil_time.hpp"

namespace foundation {

std::optional<CivilTime> local_civil_time(WallTime time) noexcept {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return CivilTime{std::int64_t{tm.tm_year} + 1900,        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<std::int32_t>(tm.tm_gmtoff)};
}

}  // namespace foundation

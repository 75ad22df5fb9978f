/*
 * Splits an instant into UTC calendar and clock fields by arithmetic alone, with the offset fixed
 * at 0.
 */
#include "foundation/civil_time.hpp"

#include <chrono>

namespace foundation {

CivilTime utc_civil_time(WallTime time) noexcept {
  using namespace std::chrono;
  // Rounding down keeps times before 1970 right: -0.5 s becomes second -1 on day -1, which gives
  // 1969-12-31 23:59:59.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  return CivilTime{static_cast<int>(date.year()),
                   static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())),
                   static_cast<int>(clock.hours().count()),
                   static_cast<int>(clock.minutes().count()),
                   static_cast<int>(clock.seconds().count()),
                   0};
}

}  // namespace foundation

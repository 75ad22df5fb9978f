/*
 * Turns clock time into short text ids; two calls within the same millisecond give the same id.
 */
#include "run_loop/util.hpp"

#include <algorithm>
#include <chrono>

#include "foundation/seams.hpp"

namespace run_loop {

std::string base36(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (value == 0) return "0";
  std::string out;
  // Digits come out lowest first, hence the reverse: 71 builds "Z1", then becomes "1Z".
  for (; value != 0; value /= 36) out.push_back(kDigits[value % 36]);
  std::reverse(out.begin(), out.end());
  return out;
}

std::string unique_id_base36() {
  const auto since_epoch = foundation::wall_now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock before 1970 counts as 0; the unsigned cast would otherwise wrap.
  return base36(static_cast<std::uint64_t>(std::max<std::int64_t>(millis, 0)));
}

}  // namespace run_loop

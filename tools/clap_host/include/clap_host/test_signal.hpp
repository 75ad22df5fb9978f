// The built-in test signal's samples: a 997 Hz sine over a 55 Hz sine, peaking
// at +4.08 dBFS. Header-only, so a host program built for another system (the
// Windows library's render test) renders the same signal.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace clap_host_tool {

// The built-in signal's frame `i` at `sample_rate`.
inline float builtin_sample(double sample_rate, std::uint64_t i) {
  const double t = static_cast<double>(i) / sample_rate;
  const double high = 1.1 * std::sin(2.0 * std::numbers::pi * 997.0 * t);
  const double low = 0.5 * std::sin(2.0 * std::numbers::pi * 55.0 * t);
  return static_cast<float>(high + low);
}

}  // namespace clap_host_tool

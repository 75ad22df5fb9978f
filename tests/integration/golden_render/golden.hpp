// What the golden renders share: the fixed input signals and the hash of a
// rendered output. A changed hash means the sound changed.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string_view>
#include <vector>

namespace golden_render {

using Signal = std::vector<std::vector<double>>;  // per channel

enum class Source : std::uint8_t {
  Loud,   // well over the knee and the ceiling: every stage works
  Quiet,  // below the knee: the clean path
};

// Sines only (no silence, no decaying tails), so no stage produces subnormal
// output and a flush of subnormals leaves these renders unchanged.
inline Signal make_signal(Source source, std::size_t channels, std::size_t frames, double rate) {
  Signal s(channels, std::vector<double>(frames));
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double two_pi_t = 2.0 * std::numbers::pi * t;
      if (source == Source::Loud) {
        const double swell = 1.0 + 0.5 * std::sin(two_pi_t * 3.0);
        s[c][i] = swell * (1.4 * std::sin(two_pi_t * (220.0 + 30.0 * c)) + 0.5 * std::sin(two_pi_t * 3111.0 + c)) +
                  0.05 * std::sin(two_pi_t * 14001.0);
      } else {
        s[c][i] = 0.3 * std::sin(two_pi_t * (997.0 + 50.0 * c)) + 0.25 * std::sin(two_pi_t * 5003.0 + c);
      }
    }
  }
  return s;
}

// FNV-1a over the bits of every sample in sample type T, channel after channel.
template <class T>
std::uint64_t hash_output(const Signal& output) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const auto& channel : output) {
    for (const double v : channel) {
      const T sample = static_cast<T>(v);
      unsigned char bytes[sizeof(T)];
      std::memcpy(bytes, &sample, sizeof(T));
      for (const unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
      }
    }
  }
  return h;
}

inline double peak(const Signal& output) {
  double p = 0.0;
  for (const auto& channel : output)
    for (const double v : channel) p = std::fmax(p, std::fabs(v));
  return p;
}

// With GOLDEN_RENDER_PRINT set, the tests print each case's hash as a table
// row to paste after an intended change of the sound.
inline bool printing() { return std::getenv("GOLDEN_RENDER_PRINT") != nullptr; }

inline void print_row(std::string_view name, std::uint64_t hash) {
  std::printf("      {\"%.*s\", 0x%016llxull},\n", static_cast<int>(name.size()), name.data(),
              static_cast<unsigned long long>(hash));
}

}  // namespace golden_render

// Real-time log ring: the only way audio-thread code logs. Never blocks,
// never allocates; the log writer thread drains it into the log.
#pragma once

#include <cstddef>
#include <string_view>

#include <fmt/core.h>

#include "foundation/log.hpp"

namespace jelt_log {

using foundation::log::Level;

inline constexpr std::size_t kRtRingSlots = 4096;
inline constexpr std::size_t kRtTargetBytes = 96;
inline constexpr std::size_t kRtMessageBytes = 256;

// Whether a real-time record of this level and target would be kept.
// Lock-free; callers test it first and push only when it answers true.
bool rt_log_enabled(Level level, std::string_view target) noexcept;

// Claims the next slot and copies the target and message, cut at a UTF-8
// character boundary. Does nothing while the ring is disabled.
void rt_log_push(Level level, std::string_view target, std::string_view message) noexcept;

// Formats straight into a fixed buffer on the stack, then pushes. The buffer
// holds a few bytes more than a slot so the cut can find the character boundary.
void rt_log_vpushf(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) noexcept;

template <typename... Args>
void rt_log_pushf(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  rt_log_vpushf(level, target, format, fmt::make_format_args(args...));
}

}  // namespace jelt_log

// Audio-thread logging: tests the level first, formats into a stack buffer.
#define JRT_LOG(level, target, ...)                         \
  do {                                                      \
    if (::jelt_log::rt_log_enabled(level, target)) {        \
      ::jelt_log::rt_log_pushf(level, target, __VA_ARGS__); \
    }                                                       \
  } while (false)

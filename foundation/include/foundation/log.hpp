// Process-wide logging facade: level-tagged records with a target, handed to
// one registered logger. Audio-thread code never calls it; it uses the
// real-time ring of jelt_log instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace foundation::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"; "OFF" for Off.
std::string_view level_name(Level level) noexcept;

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::string_view module_path;
  std::string_view file;
  std::uint32_t line;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

// Registers the process's one logger. The facade keeps the pointer for the
// rest of the process; a second registration is refused (returns false).
bool set_logger(Logger* logger) noexcept;
Logger* logger() noexcept;

// The facade's maximum level: records above it are dropped before any logger call.
void set_max_level(Level level) noexcept;
Level max_level() noexcept;

// A record passes when the logger's maximum or an active capture's level admits it.
inline bool level_enabled(Level level) noexcept {
  extern std::atomic<std::uint8_t> g_max_level;
  extern std::atomic<std::uint8_t> g_capture_level;
  const auto value = static_cast<std::uint8_t>(level);
  return level != Level::Off && (value <= g_max_level.load(std::memory_order_relaxed) ||
                                 value <= g_capture_level.load(std::memory_order_relaxed));
}

// Delivers one record to the logger (and to an active capture, see log_capture.hpp).
void dispatch(const Record& record) noexcept;

namespace detail {
// Formats the record's text and dispatches it; never throws.
void log_vformat(Level level, std::string_view target, const char* file, std::uint32_t line, fmt::string_view format,
                 fmt::format_args args) noexcept;

template <typename... Args>
void log_formatted(Level level, std::string_view target, const char* file, std::uint32_t line,
                   fmt::format_string<Args...> format, Args&&... args) noexcept {
  log_vformat(level, target, file, line, format, fmt::make_format_args(args...));
}
}  // namespace detail

}  // namespace foundation::log

// Log through the facade: JLOG_WARN(kLogTarget, "plugin.process: {}", reason).
#define JLOG(level, target, ...)                                                                \
  do {                                                                                          \
    if (::foundation::log::level_enabled(level)) {                                              \
      ::foundation::log::detail::log_formatted(level, target, __FILE__, __LINE__, __VA_ARGS__); \
    }                                                                                           \
  } while (false)
#define JLOG_ERROR(target, ...) JLOG(::foundation::log::Level::Error, target, __VA_ARGS__)
#define JLOG_WARN(target, ...) JLOG(::foundation::log::Level::Warn, target, __VA_ARGS__)
#define JLOG_INFO(target, ...) JLOG(::foundation::log::Level::Info, target, __VA_ARGS__)
#define JLOG_DEBUG(target, ...) JLOG(::foundation::log::Level::Debug, target, __VA_ARGS__)
#define JLOG_TRACE(target, ...) JLOG(::foundation::log::Level::Trace, target, __VA_ARGS__)

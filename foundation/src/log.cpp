/*
 * Formats log messages and hands each record to the active capture, if there is one, and then to
 * the installed logger. The logger, the flags and the levels are atomics, while the capture
 * pointer changes under a mutex. dispatch compares no record with the two global levels; it only
 * asks the logger whether it is enabled.
 */
#include "foundation/log.hpp"

#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "foundation/log_capture.hpp"

namespace foundation::log {

std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Info)};
std::atomic<std::uint8_t> g_capture_level{0};

namespace {
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_capture_mutex;
LogCapture* g_capture = nullptr;  // guarded by g_capture_mutex
std::atomic<bool> g_capture_active{false};
}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

// The first logger stays: once one is set, later calls return false and change nothing.
bool set_logger(Logger* logger) noexcept {
  Logger* expected = nullptr;
  return g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel);
}

Logger* logger() noexcept { return g_logger.load(std::memory_order_acquire); }

void set_max_level(Level level) noexcept {
  g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

Level max_level() noexcept { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

void dispatch(const Record& record) noexcept {
  // The flag spares records the mutex while nothing captures. The pointer is tested again under
  // the lock, as the capture may have gone in between.
  if (g_capture_active.load(std::memory_order_acquire)) {
    // Held through push, so a capture's destructor waits until the record is stored.
    std::lock_guard lock(g_capture_mutex);
    if (g_capture != nullptr) {
      try {
        g_capture->push(record);
      } catch (...) {
      }
    }
  }
  if (Logger* target = logger(); target != nullptr) {
    try {
      if (target->enabled(record.level, record.target)) target->log(record);
    } catch (...) {
    }
  }
}

namespace detail {
void log_vformat(Level level, std::string_view target, const char* file, std::uint32_t line, fmt::string_view format,
                 fmt::format_args args) noexcept {
  try {
    fmt::memory_buffer buffer;
    fmt::vformat_to(std::back_inserter(buffer), format, args);
    // The message is a view into the local buffer, valid only until dispatch returns; whoever
    // keeps it must copy it.
    dispatch(Record{level, target, std::string_view(buffer.data(), buffer.size()), target, file, line});
  } catch (...) {
    // Logging never fails its caller.
  }
}
}  // namespace detail

// The newest capture replaces an earlier one, which gets no more records.
LogCapture::LogCapture(Level level) {
  std::lock_guard lock(g_capture_mutex);
  g_capture = this;
  g_capture_active.store(true, std::memory_order_release);
  g_capture_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

// Only the current capture switches capturing off. With A and then B made, destroying A leaves B
// active; destroying B does not bring A back.
LogCapture::~LogCapture() {
  std::lock_guard lock(g_capture_mutex);
  if (g_capture == this) {
    g_capture = nullptr;
    g_capture_active.store(false, std::memory_order_release);
    g_capture_level.store(0, std::memory_order_relaxed);
  }
}

// Copies the text, because the record's views end with the call.
void LogCapture::push(const Record& record) {
  std::lock_guard lock(mutex_);
  records_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool LogCapture::contains(std::string_view message) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_)
    if (r.message == message) return true;
  return false;
}

// An empty fragment matches as soon as one record exists.
bool LogCapture::contains_fragment(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_)
    if (r.message.find(fragment) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace foundation::log

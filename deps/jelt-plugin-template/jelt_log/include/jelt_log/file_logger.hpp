// Process-wide file logger behind the logging facade.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "jelt_log/log_files.hpp"

namespace jelt_log {

inline constexpr std::string_view kLogTarget = "jelt_log";

// Environment variables read when the first record is formatted.
inline constexpr std::string_view kFilterVariable = "JELT_LOG";
inline constexpr std::string_view kStyleVariable = "JELT_LOG_STYLE";
inline constexpr std::string_view kLogDirVariable = "JELT_LOG_DIR";

// Capacity of the writer thread's line queue.
inline constexpr std::size_t kWriterChannelCapacity = 4096;

enum class LogLocationKind { Default, Directory, File, Disabled };

struct LogLocation {
  LogLocationKind kind = LogLocationKind::Default;
  std::string_view path;  // folder for Directory, file for File
};

// Given by the entry; static text.
struct LogFileConfig {
  LogLocation location;
  std::string_view name;  // display name of the product, e.g. "Vantrel Pro"
};

class FileLogger;
using FileLoggerHandle = std::shared_ptr<FileLogger>;

class FileLogger {
 public:
  // Installs the process-wide logger once (later calls ignore their argument)
  // and returns a new handle, or null when installation failed. Opens no file.
  static FileLoggerHandle shared(const LogFileConfig& config);
  // Adds a user; the first user opens the log file and starts the writer thread.
  static FileLoggerHandle acquire(const FileLoggerHandle& handle);
  // Removes a user; the last user shuts the asynchronous machinery down.
  static void release(const FileLoggerHandle& handle);

  struct Impl;
  explicit FileLogger(std::unique_ptr<Impl> impl);
  ~FileLogger();
  Impl& impl() noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits (with a time limit) until every queued line has been written and flushed.
// Errors: "log writer disconnected", "log flush reply disconnected",
// "log flush timed out", or the error of flushing standard error.
std::expected<void, LogError> flush_file_logger();

}  // namespace jelt_log

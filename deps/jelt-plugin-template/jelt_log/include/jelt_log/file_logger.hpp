// Process-wide file logger behind the logging facade.
#pragma once

#include <memory>
#include <string_view>

namespace jelt_log {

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

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits (with a time limit) until every queued line has been written and flushed.
void flush_file_logger();

}  // namespace jelt_log

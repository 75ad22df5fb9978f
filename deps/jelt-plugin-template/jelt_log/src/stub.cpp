// Placeholder implementation: replaced by the real file logger and ring.
#include "jelt_log/file_logger.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_log {

// Stands in for the logger with inert answers: no logger is handed out, acquire returns the handle
// it was given, level checks are false, and pushes and flushes do nothing.
struct FileLogger::Impl {};
FileLogger::FileLogger(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, because destroying the unique_ptr needs its
// definition.
FileLogger::~FileLogger() = default;

FileLoggerHandle FileLogger::shared(const LogFileConfig&) { return nullptr; }
FileLoggerHandle FileLogger::acquire(const FileLoggerHandle& handle) { return handle; }
void FileLogger::release(const FileLoggerHandle&) {}
void flush_file_logger() {}

bool rt_log_enabled(Level, std::string_view) noexcept { return false; }
void rt_log_push(Level, std::string_view, std::string_view) noexcept {}

}  // namespace jelt_log

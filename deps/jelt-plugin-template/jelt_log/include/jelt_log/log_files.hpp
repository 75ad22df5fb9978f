// Where the log of the process lives, how earlier logs are kept, and the
// listing of log files for the support archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/seams.hpp"

namespace jelt_log {

struct LogError {
  enum class Kind { Other, AlreadyExists, Io };
  Kind kind = Kind::Other;
  std::error_code code;  // the system error, for Io
  std::string message;
};

// Archived logs kept after pruning; candidate names tried per archive.
inline constexpr std::size_t kKeptArchivedLogs = 30;
inline constexpr std::size_t kArchiveNameAttempts = 1000;
inline constexpr std::string_view kLatestLogSuffix = " Latest.log";

// The display name made safe for file names; "application" when nothing is left.
std::string log_file_stem(std::string_view display_name);

// folder / (stem + " Latest.log").
std::filesystem::path latest_log_path(const std::filesystem::path& folder, std::string_view stem);

// Local time as 20261212_201630_123 (year .. second, then milliseconds).
std::string local_timestamp();
std::string local_timestamp(foundation::WallTime time);

// Renames a live log left by an earlier process to "<stem> <timestamp>.log"
// (or "<stem> <timestamp>-<n>.log" when taken). A missing live log is success.
std::expected<void, LogError> archive_latest_log(const std::filesystem::path& live_path, std::string_view stem);

// A name archive_latest_log writes: "<stem> <timestamp>.log" or
// "<stem> <timestamp>-<n>.log", n from 1 to 999; or the name of a session's
// own log when the latest log's name was taken: "<stem> <timestamp>-<t>.log",
// t six random letters or digits. Nothing else in the folder is
// the logger's (a log folder may be one the user keeps other files in).
bool is_archived_log_name(std::string_view file_name, std::string_view stem) noexcept;

// Deletes all but the newest kKeptArchivedLogs archived logs of `stem` in `folder`.
void prune_archived_logs(const std::filesystem::path& folder, std::string_view stem);

// Fixes the process's live log path (or its absence) once; later calls are ignored.
void record_log_path(std::optional<std::filesystem::path> path);

// The live log, then archived logs newest first, bounded by count (at least
// one) and total size (the live log is always taken). The live log is the
// latest log or the session's own log named like an archived one.
std::expected<std::vector<std::filesystem::path>, LogError> collect_log_files(std::size_t max_files,
                                                                              std::uint64_t max_bytes);
std::expected<std::vector<std::filesystem::path>, LogError> list_log_files_for_support(
    const std::filesystem::path& live_path, std::size_t max_files, std::uint64_t max_bytes);

}  // namespace jelt_log

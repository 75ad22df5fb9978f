// Whole-file reads and replacing writes for the small files the user owns,
// and the per-file lock that serialises their read-change-write cycles.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace orlenby_user_presets {

// The file's bytes, or the system error (see is_not_found).
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Whether a read error means there is no such file (or no such folder).
bool is_not_found(std::error_code error) noexcept;

// Writes `bytes` to a new file in the same folder, flushes it to disk and
// renames it over `path`: a reader sees the old content or the new one,
// never a part. On failure the temporary file is removed and `path` is untouched.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Held around a read-change-write of one file; every holder of a lock for the
// same path in this process waits for the previous one.
class FileUpdateLock {
 public:
  explicit FileUpdateLock(const std::filesystem::path& path);
  FileUpdateLock(const FileUpdateLock&) = delete;
  FileUpdateLock& operator=(const FileUpdateLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace orlenby_user_presets

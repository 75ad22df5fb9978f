// Whole-file reads and replacing writes for the small files the user owns,
// and the lock that serialises their read-change-write cycles across threads
// and processes.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/private_folder.hpp"

namespace orlenby_user_presets {

// The file's bytes, or the system error (see is_not_found).
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Whether a read error means there is no such file (or no such folder).
bool is_not_found(std::error_code error) noexcept;

// The file a replacing write lands on: `path`, or, when `path` is a symbolic
// link, the file its chain of links ends at (relative links resolved against
// their own folder), so that the link the user made stays a link.
std::filesystem::path replacement_target(const std::filesystem::path& path);

// Writes `bytes` to a new file beside replacement_target(path), flushes it to
// disk and renames it over that target: a reader sees the old content or the
// new one, never a part. On failure the temporary file is removed and the
// target is untouched.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Held around a whole read-change-write of one file. It takes the lock every
// holder for the same file in this process shares, then an advisory exclusive
// lock on a companion file beside the target ("." + its name + ".lock"), which
// other processes (other hosts, a host's sandboxed plug-in processes) honour
// too. The companion file is never removed, so every process locks the same
// file. Any thread may acquire one; the holder owns it until it goes.
class FileUpdateLock {
 public:
  // How long acquire waits for another process to let go.
  static constexpr std::chrono::milliseconds kWaitLimit{5000};

  // The lock, or a text naming the companion file and why it could not be
  // had ("<lock file>: <reason>"). Waits for other holders in this process
  // without a limit, and for other processes up to kWaitLimit (measured with
  // foundation::monotonic_now). The folder must exist.
  static std::expected<FileUpdateLock, std::string> acquire(const std::filesystem::path& path);

  FileUpdateLock(FileUpdateLock&&) noexcept = default;
  FileUpdateLock& operator=(FileUpdateLock&&) noexcept = default;

 private:
  FileUpdateLock(std::unique_lock<std::mutex> in_process, foundation::UniqueFd lock_file) noexcept
      : in_process_(std::move(in_process)), lock_file_(std::move(lock_file)) {}

  // Members go in reverse order: the companion file closes, releasing the
  // advisory lock, before the in-process lock is released.
  std::unique_lock<std::mutex> in_process_;
  foundation::UniqueFd lock_file_;
};

}  // namespace orlenby_user_presets

// Whole-file reads and replacing writes for the small files the user owns,
// and the lock that serialises their read-change-write cycles across threads
// and processes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/unique_fd.hpp"

namespace orlenby_user_files {

// The file's bytes, or the system error (see is_not_found). Only a regular
// file of this user of at most `max_bytes` is read (foundation::read_regular_file,
// links followed); anything else (another user's file, a link to nothing
// too) is an error, so the caller takes the road of a file it cannot read.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

// Whether a read error means there is no such file (or no such folder).
bool is_not_found(std::error_code error) noexcept;

// The file a link at `path` ends at (relative links resolved against their
// own folder), or `path` itself when it is not a link.
std::filesystem::path replacement_target(const std::filesystem::path& path);

// Replaces the content of `path` with `bytes` so that it reaches the disk.
// A file of ours is replaced whole: `bytes` go to a new temporary file beside
// it (".<name>.tmp-" and a random suffix, created exclusively, so a leftover
// never stands in the way) that takes the old file's permission bits (0600
// for a new file, and in place of another user's), is flushed and renamed over `path`; the folder is then
// flushed so that the rename survives a power loss (a folder that cannot be
// flushed is logged: the new content is in place, so the write succeeded). A
// reader sees the old content or the new one, never a part. On failure the
// temporary is removed and `path` is untouched.
// A link the user made to a regular file of theirs stays a link: its target
// is written in place (contents replaced, mode kept; another user's is
// refused with RegularFileError::NotOwned), and nothing is created or renamed
// beside the target. A link that leads nowhere is replaced by a file of ours.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Numbers this process's accesses to files in the order they happen: each
// FileUpdateLock takes the next number once it holds its file, so of two
// accesses to one file under its lock the later has the larger number.
std::uint64_t next_file_access_order() noexcept;

// Held around a whole read-change-write of one file. It takes the lock every
// holder for the same file in this process shares, then an advisory exclusive
// lock on a companion file beside `path` itself ("." + its name + ".lock"; for
// a link, beside the link, never beside its target), which other processes
// (other hosts, a host's sandboxed plug-in processes) honour too. The
// companion file is never removed, so every process locks the same file; one
// this process may not write (left by another user) is locked through a
// read-only descriptor. Once held, the temporaries that writes of this file
// left behind (a process killed during a save) are removed, by the exact
// names writes give them, never another file beside: every writer holds the
// lock while its temporary exists. Any thread may acquire one; the
// holder owns it until it goes.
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

  // This access's number (next_file_access_order), taken once the lock was held.
  std::uint64_t order() const noexcept { return order_; }

 private:
  FileUpdateLock(std::unique_lock<std::mutex> in_process, foundation::UniqueFd lock_file) noexcept
      : in_process_(std::move(in_process)), lock_file_(std::move(lock_file)), order_(next_file_access_order()) {}

  // Members go in reverse order: the companion file closes, releasing the
  // advisory lock, before the in-process lock is released.
  std::unique_lock<std::mutex> in_process_;
  foundation::UniqueFd lock_file_;
  std::uint64_t order_;
};

}  // namespace orlenby_user_files

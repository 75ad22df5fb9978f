// An owned handle of an open file or folder: a file descriptor on POSIX, a
// HANDLE on Windows (foundation/file_handle.hpp). Thread: the owner's; it may
// be moved to another.
#pragma once

#include <system_error>
#include <utility>

#include "foundation/file_handle.hpp"

namespace foundation {

// Owns a file handle (or none, kNoFile) and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(FileHandle fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, kNoFile)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, kNoFile));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  FileHandle get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return is_open_file(fd_); }
  // Gives the handle up to the caller, who closes it.
  FileHandle release() noexcept { return std::exchange(fd_, kNoFile); }
  // Closes the one held, if any, and holds `fd` instead.
  void reset(FileHandle fd = kNoFile) noexcept {
    if (is_open_file(fd_)) (void)close_file(fd_);
    fd_ = fd;
  }
  // Closes the one held and answers what the close reports: a write that
  // failed late shows here.
  std::error_code close() noexcept {
    const FileHandle fd = std::exchange(fd_, kNoFile);
    if (!is_open_file(fd)) return {};
    return close_file(fd);
  }

 private:
  FileHandle fd_ = kNoFile;
};

}  // namespace foundation

#include "foundation/leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/private_folder.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation {

namespace {

bool same_entry(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool of_kind(const struct stat& info, LeftoverKind kind) noexcept {
  return kind == LeftoverKind::Folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

// The entry opened without following a link or waiting (a FIFO in its place
// is no file of ours, and is refused by its kind before it is opened).
UniqueFd open_entry(FileHandle folder, const char* name, LeftoverKind kind) noexcept {
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (kind == LeftoverKind::Folder) return UniqueFd(::openat(folder, name, O_RDONLY | O_DIRECTORY | flags));
  UniqueFd fd(::openat(folder, name, O_RDONLY | flags));
  // A file the umask left write-only to its owner still takes a lock.
  if (!fd && errno == EACCES) fd.reset(::openat(folder, name, O_WRONLY | flags));
  return fd;
}

}  // namespace

std::error_code hold_for_run(FileHandle fd, bool shared, bool wait) {
  const int operation = (shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  int locked = 0;
  while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return std::make_error_code(std::errc::resource_unavailable_try_again);
    return {errno, std::generic_category()};
  }
  // A sweep removes an entry only while it holds its lock, so one still
  // linked now stays until this lock goes.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {errno, std::generic_category()};
  if (info.st_nlink == 0) {
    ::flock(fd, LOCK_UN);
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return {};
}

bool remove_leftover_at(FileHandle folder, const std::string& name, LeftoverKind kind) {
  struct stat seen {};
  if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!of_kind(seen, kind) || seen.st_uid != ::geteuid()) return false;
  const UniqueFd entry = open_entry(folder, name.c_str(), kind);
  if (!entry) return false;
  struct stat opened {};
  if (::fstat(entry.get(), &opened) != 0 || !same_entry(seen, opened)) return false;
  // Held: a run that is still going uses it.
  if (::flock(entry.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Still the one judged, under its name, while the lock is ours.
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_entry(seen, now)) return false;
  if (kind == LeftoverKind::Folder) return !remove_folder_at(folder, name);
  return ::unlinkat(folder, name.c_str(), 0) == 0;
}

}  // namespace foundation

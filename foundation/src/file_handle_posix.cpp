/*
 * Writes whole byte ranges and reads file metadata through POSIX descriptors. Both lookups fill a
 * stat record and pass it to info_from, so an open descriptor and a name in a folder are described
 * by the same rules. A failed call comes back as its errno value in the generic category.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/file_info.hpp"
#include "foundation/write_all.hpp"

namespace foundation {

std::error_code write_all(FileHandle file, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file, bytes.data(), bytes.size());
    // A signal came before a byte went out, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands for it; looping on it might never end.
    if (n <= 0) return {n < 0 ? errno : EIO, std::generic_category()};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// An entry that is none of the three kinds tested, such as a socket, keeps the kind FileInfo
// starts with.
FileInfo info_from(const struct stat& info) noexcept {
  FileInfo out;
  if (S_ISREG(info.st_mode)) {
    out.kind = FileKind::Regular;
  } else if (S_ISDIR(info.st_mode)) {
    out.kind = FileKind::Folder;
  } else if (S_ISLNK(info.st_mode)) {
    out.kind = FileKind::Link;
  }
  out.ours = info.st_uid == ::geteuid();
  out.links = static_cast<std::uint64_t>(info.st_nlink);
  // A negative size would become a huge number in the unsigned field.
  out.size = static_cast<std::uint64_t>(info.st_size > 0 ? info.st_size : 0);
  out.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  out.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return out;
}

}  // namespace

std::expected<FileInfo, std::error_code> file_info(FileHandle file) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return info_from(info);
}

std::expected<FileInfo, std::error_code> file_info_at(FileHandle folder, const char* name) {
  struct stat info {};
  // Without AT_SYMLINK_NOFOLLOW a link would be described as its target and never come out as
  // Link.
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return info_from(info);
}

}  // namespace foundation

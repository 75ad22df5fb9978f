#include "foundation/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "private_folder_system.hpp"

namespace foundation {

namespace {

std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

}  // namespace

std::expected<UniqueFd, std::error_code> open_private_folder(FileHandle parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  // O_NOFOLLOW: a link in place of the folder is refused, not followed.
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const std::error_code error = last_error();
    // With O_DIRECTORY a link gives ENOTDIR: tell it from a file there.
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
      return std::unexpected(make_error_code(PrivateFolderError::Link));
    return std::unexpected(error);
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (info.st_uid != ::geteuid()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // Narrowed when wider; the umask may also have taken bits from the owner's 0700.
  if ((info.st_mode & 0777) != 0700 && ::fchmod(folder.get(), 0700) != 0) return std::unexpected(last_error());
  return folder;
}

std::error_code create_private_folders(const std::filesystem::path& folder) {
  // The missing folders, innermost first.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder.lexically_normal(); !at.empty(); at = at.parent_path()) {
    if (at.filename().empty()) at = at.parent_path();  // "a/b/" names b
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (errno != ENOENT) return last_error();
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile: theirs
      return last_error();
    }
    // The umask may have taken bits from the owner's 0700 too.
    if (::chmod(it->c_str(), 0700) != 0) return last_error();
  }
  return {};
}

std::error_code check_own_folder(const std::filesystem::path& folder, bool narrow) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  // A folder its owner made write-only cannot be opened for reading; its
  // owner and mode are read all the same.
  if (fd.get() < 0 && errno == EACCES) fd = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_error();
  if (info.st_uid != ::geteuid()) return make_error_code(PrivateFolderError::OtherUser);
  constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
  if ((info.st_mode & kOthersWrite) == 0) return {};
  if (!narrow) return make_error_code(PrivateFolderError::OthersMayWrite);
  const mode_t narrowed = info.st_mode & 07777 & ~kOthersWrite;
  if (::fchmod(fd.get(), narrowed) == 0) return {};
  if (errno != EBADF) return last_error();
  // A descriptor opened with O_PATH: through its name in /proc, which leads
  // to the same folder.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd.get());
  if (::chmod(by_descriptor.c_str(), narrowed) != 0) return last_error();
  return {};
}

std::expected<UniqueFd, std::error_code> detail::open_parent_folder(const std::filesystem::path& folder) {
  UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) return std::unexpected(last_error());
  return opened;
}

std::expected<UniqueFd, std::error_code> detail::open_folder_to_remove(FileHandle parent, const std::string& name) {
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(last_error());
  return folder;
}

std::error_code detail::remove_entry_at(FileHandle folder, const std::string& name, FileKind) {
  return ::unlinkat(folder, name.c_str(), 0) == 0 ? std::error_code() : last_error();
}

std::error_code detail::remove_emptied_folder(FileHandle parent, const std::string& name, FileHandle) {
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? std::error_code() : last_error();
}

}  // namespace foundation

#include "foundation/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace foundation {

namespace {

std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<UniqueFd, std::error_code> open_private_folder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  // O_NOFOLLOW: a link in place of the folder is refused (ELOOP), not followed.
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (info.st_uid != ::geteuid()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) return std::unexpected(last_error());
  return folder;
}

std::expected<UniqueFd, std::error_code> open_private_folder(const std::filesystem::path& given) {
  // "a/b/" names the folder b.
  const std::filesystem::path folder = given.has_filename() ? given : given.parent_path();
  const std::filesystem::path parent = folder.has_parent_path() ? folder.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(ec);
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.get() < 0) return std::unexpected(last_error());
  return open_private_folder(parent_fd.get(), name);
}

std::expected<void, std::error_code> create_folder_if_missing(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  const std::filesystem::path trimmed = folder.has_filename() ? folder : folder.parent_path();
  std::error_code ec;
  if (trimmed.has_parent_path()) std::filesystem::create_directories(trimmed.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  if (::mkdir(trimmed.c_str(), 0700) == 0) return {};
  // Made meanwhile by someone else: theirs, used as it is.
  if (errno == EEXIST && ::stat(trimmed.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return std::unexpected(last_error());
}

}  // namespace foundation

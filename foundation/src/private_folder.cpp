#include "foundation/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

}  // namespace foundation

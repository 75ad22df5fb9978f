// The connection records' POSIX side: descriptors of folders, *at calls,
// mkdtemp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "connection_file_room.hpp"
#include "foundation/seams.hpp"
#include "orlenby_gui_bridge/connection_file.hpp"

namespace orlenby_gui_bridge::connection_file::detail {

using foundation::UniqueFd;

namespace {

// Call this right after the failing call, as a later library call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::filesystem::path default_folder() {
  if (auto runtime = foundation::absolute_env_path("XDG_RUNTIME_DIR")) return *runtime / kFolderName;
  // Every user shares the temporary folder here: the user id in the name
  // keeps one user's folder out of another's way.
  return foundation::temp_folder() / fmt::format("{}-{}", kFolderName, ::geteuid());
}

std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder, bool follow) {
  // O_NOFOLLOW guards only the last part of the path; links in earlier parts are still followed.
  // O_DIRECTORY makes the open fail on anything but a folder.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), flags));
  if (!dir) return std::unexpected(last_error());
  return dir;
}

bool of_other_user(const std::filesystem::path& path) {
  struct stat info {};
  // A path that cannot be examined, such as a missing one, answers false, so false does not prove
  // that the path is the user's own.
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

std::optional<std::filesystem::path> make_unique_folder(const std::filesystem::path& preferred) {
  // mkdtemp writes its chosen characters over the six X's in place, so it needs this writable
  // copy, which then holds the real path.
  std::string made = preferred.string() + "-XXXXXX";
  if (::mkdtemp(made.data()) == nullptr) return std::nullopt;
  // mkdtemp asks for 0700, which the umask may narrow further.
  (void)::chmod(made.c_str(), 0700);
  return std::filesystem::path(std::move(made));
}

std::expected<UniqueFd, std::error_code> create_new_at(foundation::FileHandle folder, const std::string& name) {
  // With O_CREAT, O_EXCL fails on a name that exists, even as a dangling link, so an existing file
  // is never opened here.
  UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(last_error());
  return file;
}

std::error_code remove_at(foundation::FileHandle folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0) return last_error();
  return {};
}

std::error_code rename_at(foundation::FileHandle folder, const std::string& from, const std::string& to) {
  // Both names resolve in the same open folder, and the replacement is atomic: `to` names either
  // the old file or the new one.
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) return last_error();
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

}  // namespace orlenby_gui_bridge::connection_file::detail

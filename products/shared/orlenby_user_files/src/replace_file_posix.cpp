#include "orlenby_user_files/replace_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "foundation/folder_entries.hpp"
#include "foundation/log.hpp"
#include "foundation/path_text.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/write_all.hpp"
#include "replace_file_room.hpp"

namespace orlenby_user_files {

namespace {

namespace fs = std::filesystem;
using foundation::UniqueFd;
using namespace detail;

// The target these lines carried before the files moved to their own module;
// log targets are read by filters, so it stays.
constexpr std::string_view kLogTarget = "orlenby_user_presets::replace_file";

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

// Flushes the folder's entries, so that a rename in it survives a power loss.
std::error_code sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return last_error();
  return {};
}

// Writes through the open link target `fd` in place: the file keeps its
// identity and mode, and nothing is made beside it.
std::expected<void, std::error_code> write_in_place(UniqueFd fd, std::string_view bytes) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(foundation::RegularFileError::NotRegular));
  if (info.st_uid != ::geteuid()) return std::unexpected(make_error_code(foundation::RegularFileError::NotOwned));
  std::error_code error = foundation::write_all(fd.get(), bytes);
  if (!error && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) error = last_error();
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  if (std::error_code closed = fd.close(); !error) error = closed;
  if (error) return std::unexpected(error);
  return {};
}

// Writes a new file beside `path`, with the permission bits of the file of
// ours there (0600 when there is none, or it is another user's), and renames
// it over `path`.
std::expected<void, std::error_code> replace_by_rename(const fs::path& path, std::string_view bytes) {
  mode_t mode = 0600;
  if (struct stat info{}; ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
    mode = info.st_mode & 0777;
  const fs::path folder = folder_of(path);
  // mkostemp picks a random suffix and creates the file exclusively (0600),
  // trying other names while one is taken.
  std::string temp = (folder / (temporary_prefix(path) + "XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::error_code error;
  if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) error = last_error();
  if (!error) error = foundation::write_all(fd.get(), bytes);
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  if (std::error_code closed = fd.close(); !error) error = closed;
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  // The new content is in place: a folder that cannot be synced (one the
  // user made write-only, a file system without folder sync) is logged, and
  // the write stands.
  if (std::error_code synced = sync_folder(folder)) {
    JLOG_WARN(kLogTarget, "failed to sync the folder after replacing {}: {}", foundation::utf8_of(path),
              synced.message());
  }
  return {};
}

}  // namespace

namespace detail {

bool is_link(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec)) && !ec;
}

fs::path link_target(const fs::path& path) {
  std::error_code ec;
  fs::path next = fs::read_symlink(path, ec);
  return ec ? fs::path() : next;
}

void sweep_temporaries(const fs::path& path) {
  const std::string prefix = temporary_prefix(path);
  UniqueFd folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return;
  foundation::for_each_entry(folder.get(), [&](const foundation::FolderEntry& entry) {
    const std::string_view name = entry.name();
    if (!name.starts_with(prefix) || !is_temporary_suffix(name.substr(prefix.size()))) return;
    // One that went meanwhile is no longer in the way.
    const auto& info = entry.info();
    if (info && info->kind == foundation::FileKind::Regular && info->ours)
      ::unlinkat(folder.get(), std::string(name).c_str(), 0);
  });
}

// The advisory lock: flock, which other processes honour; closing the
// descriptor releases it.
std::expected<UniqueFd, std::error_code> open_lock_file(const fs::path& path) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600));
  if (fd.get() >= 0) return fd;
  const std::error_code refused = last_error();
  if (refused != std::errc::permission_denied && refused != std::errc::operation_not_permitted &&
      refused != std::errc::read_only_file_system)
    return std::unexpected(refused);
  UniqueFd reading(::open(path.c_str(), O_RDONLY | kFlags));
  if (reading.get() < 0) return std::unexpected(refused);
  return reading;
}

// True when taken; false when another open file holds it.
std::expected<bool, std::error_code> try_lock_exclusive(foundation::FileHandle fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(last_error());
  }
}

}  // namespace detail

std::expected<void, std::error_code> write_whole_file(const fs::path& path, std::string_view bytes) {
  if (struct stat info{}; ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // Without O_CREAT a link that leads nowhere creates nothing at its end.
    UniqueFd target(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (target.get() >= 0) return write_in_place(std::move(target), bytes);
    if (errno != ENOENT) return std::unexpected(last_error());
  }
  return replace_by_rename(path, bytes);
}

}  // namespace orlenby_user_files

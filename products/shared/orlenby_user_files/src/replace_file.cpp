#include "orlenby_user_files/replace_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "foundation/folder_entries.hpp"
#include "foundation/log.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/seams.hpp"
#include "foundation/write_all.hpp"

namespace orlenby_user_files {

namespace {

namespace fs = std::filesystem;
using foundation::UniqueFd;

// The target these lines carried before the files moved to their own module;
// log targets are read by filters, so it stays.
constexpr std::string_view kLogTarget = "orlenby_user_presets::replace_file";

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

// The prefix of every temporary a write of `path` makes beside it.
std::string temporary_prefix(const fs::path& path) { return fmt::format(".{}.tmp-", path.filename().string()); }

// The letters mkostemp puts in place of "XXXXXX".
constexpr std::size_t kTemporarySuffixLength = 6;
bool is_temporary_letter(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_decimal(std::string_view text) noexcept {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `suffix`, what follows temporary_prefix in a name, is one a write
// makes: six letters or digits (mkostemp), or the "<process id>-<count>" of
// earlier versions. A name the user gave a file there never is.
bool is_temporary_suffix(std::string_view suffix) noexcept {
  if (suffix.size() == kTemporarySuffixLength && std::ranges::all_of(suffix, is_temporary_letter)) return true;
  const std::size_t dash = suffix.find('-');
  return dash != std::string_view::npos && is_decimal(suffix.substr(0, dash)) && is_decimal(suffix.substr(dash + 1));
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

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
    JLOG_WARN(kLogTarget, "failed to sync the folder after replacing {}: {}", path.string(), synced.message());
  }
  return {};
}

// Removes the temporaries that writes of `path` left behind: regular files of
// this user named temporary_prefix(path) and a suffix a write makes
// (is_temporary_suffix). The file's lock is held, so no write of it is under
// way.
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

std::mutex& mutex_for(const fs::path& path) {
  // Never destroyed: a pool job may still hold one of them while the
  // process exits (a dropped pool lets its running jobs finish on their own).
  static auto& registry_mutex = *new std::mutex;
  static auto& registry = *new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  std::string key = (ec ? path : absolute).lexically_normal().string();
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The companion file that carries the advisory lock for the file at `path`
// (a link or not): "." + its name + ".lock", beside it.
fs::path lock_file_beside(const fs::path& path) {
  return folder_of(path) / fmt::format(".{}.lock", path.filename().string());
}

// The two operating-system calls of the advisory lock. On Windows the same
// shape is CreateFileW(OPEN_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE) and
// LockFileEx(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY) over the
// first byte; closing the handle releases the lock there as here.
// A lock file this process may not write (another user's) is opened for
// reading: the advisory lock needs no write access.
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
std::expected<bool, std::error_code> try_lock_exclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(last_error());
  }
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path, std::size_t max_bytes) {
  auto text = foundation::read_regular_file(path, {.max_bytes = max_bytes, .own_only = true});
  // A link whose target is gone is no missing file: the file it names cannot
  // be read, and a writer must not put a new one in the link's place.
  if (struct stat info{};
      !text && is_not_found(text.error()) && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    return std::unexpected(make_error_code(foundation::RegularFileError::DanglingLink));
  return text;
}

bool is_not_found(std::error_code error) noexcept {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

fs::path replacement_target(const fs::path& path) {
  // As many links as the system itself follows before it gives up (ELOOP).
  constexpr int kMaxLinks = 40;
  fs::path target = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) break;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

std::expected<void, std::error_code> write_whole_file(const fs::path& path, std::string_view bytes) {
  if (struct stat info{}; ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // Without O_CREAT a link that leads nowhere creates nothing at its end.
    UniqueFd target(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (target.get() >= 0) return write_in_place(std::move(target), bytes);
    if (errno != ENOENT) return std::unexpected(last_error());
  }
  return replace_by_rename(path, bytes);
}

std::uint64_t next_file_access_order() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::expected<FileUpdateLock, std::string> FileUpdateLock::acquire(const fs::path& path) {
  const fs::path lock_path = lock_file_beside(path);
  std::unique_lock in_process(mutex_for(replacement_target(path)));
  auto file = open_lock_file(lock_path);
  if (!file) return std::unexpected(fmt::format("{}: {}", lock_path.string(), file.error().message()));
  const auto deadline = foundation::monotonic_now() + kWaitLimit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto taken = try_lock_exclusive(file->get());
    if (!taken) return std::unexpected(fmt::format("{}: {}", lock_path.string(), taken.error().message()));
    if (*taken) {
      sweep_temporaries(path);
      return FileUpdateLock(std::move(in_process), std::move(*file));
    }
    if (foundation::monotonic_now() >= deadline) {
      return std::unexpected(fmt::format("{}: another process kept it locked for more than {} s", lock_path.string(),
                                         kWaitLimit.count() / 1000));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace orlenby_user_files

/*
 * Reads and replaces whole files through POSIX calls and takes the two-level update lock. Writing
 * and locking both resolve symbolic links first, so a link and the file it ends at share one
 * target, one companion file and one in-process mutex. A write does not take the lock itself; a
 * caller that reads, changes and writes holds a FileUpdateLock across all three.
 */
#include "orlenby_user_presets/replace_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "foundation/seams.hpp"

namespace orlenby_user_presets {

namespace {

namespace fs = std::filesystem;
using foundation::UniqueFd;

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

// release() gives up ownership before the close, so the destructor cannot close the same number
// again, even when close reports an error.
std::error_code close_fd(UniqueFd& fd) noexcept {
  return ::close(fd.release()) == 0 ? std::error_code{} : last_error();
}

// write may take fewer bytes than offered: if 4096 of 10000 go out, the next round offers the
// remaining 5904.
std::error_code write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The file sits in the target's folder because rename cannot cross file systems. The process id
// separates processes and the counter separates calls within one.
fs::path temporary_sibling(const fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  return path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter.fetch_add(1));
}

// Entries are never erased and each mutex has its own allocation, so the returned reference stays
// valid as the map grows. Keys are compared as normalised text: "/a/b/../c" and "/a/c" share a
// mutex.
std::mutex& mutex_for(const fs::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  std::string key = (ec ? path : absolute).lexically_normal().string();
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The companion file that carries the advisory lock for the file `target`
// (links already resolved): "." + its name + ".lock", beside it.
fs::path lock_file_beside(const fs::path& target) {
  return target.parent_path() / fmt::format(".{}.lock", target.filename().string());
}

// The two operating-system calls of the advisory lock. On Windows the same
// shape is CreateFileW(OPEN_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE) and
// LockFileEx(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY) over the
// first byte; closing the handle releases the lock there as here.
std::expected<UniqueFd, std::error_code> open_lock_file(const fs::path& path) {
  // O_CLOEXEC matters for the lock: a program started by exec would otherwise inherit the
  // descriptor and keep the lock after this process closes its own.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(last_error());
  return fd;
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

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool is_not_found(std::error_code error) noexcept {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

fs::path replacement_target(const fs::path& path) {
  // As many links as the system itself follows before it gives up (ELOOP).
  constexpr int kMaxLinks = 40;
  fs::path target = path;
  // A link /cfg/p.json to ../data/p.json gives /cfg/../data/p.json. A missing file is not a link,
  // so a dangling link yields the path it points to.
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
  const fs::path target = replacement_target(path);
  const fs::path temp = temporary_sibling(target);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::error_code error = write_all(fd.get(), bytes);
  // Flushing must come before the rename, or a crash could leave the target's name on a file whose
  // bytes never reached the disk.
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  if (std::error_code closed = close_fd(fd); !error) error = closed;
  if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = last_error();
  // The first error was saved above, so the unlink cannot overwrite it through errno.
  if (error) {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::expected<FileUpdateLock, std::string> FileUpdateLock::acquire(const fs::path& path) {
  const fs::path target = replacement_target(path);
  const fs::path lock_path = lock_file_beside(target);
  // Threads of this process queue here first, before the deadline is set, so waiting for each
  // other does not use up kWaitLimit. Every early return below releases whatever is held so far.
  std::unique_lock in_process(mutex_for(target));
  auto file = open_lock_file(lock_path);
  if (!file) return std::unexpected(fmt::format("{}: {}", lock_path.string(), file.error().message()));
  const auto deadline = foundation::monotonic_now() + kWaitLimit;
  // Pauses run 1, 2, 4, 8, 16, then 20 ms. The deadline is tested after a try, so at least one
  // attempt is made.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto taken = try_lock_exclusive(file->get());
    if (!taken) return std::unexpected(fmt::format("{}: {}", lock_path.string(), taken.error().message()));
    if (*taken) return FileUpdateLock(std::move(in_process), std::move(*file));
    if (foundation::monotonic_now() >= deadline) {
      return std::unexpected(fmt::format("{}: another process kept it locked for more than {} s", lock_path.string(),
                                         kWaitLimit.count() / 1000));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace orlenby_user_presets

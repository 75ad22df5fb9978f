// The log files' POSIX side: descriptors, flock claims, renameat2 without
// replacing, and a standard error written without waiting.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "foundation/regular_file.hpp"
#include "foundation/unique_fd.hpp"
#include "internal.hpp"

namespace fs = std::filesystem;

namespace jelt_log::detail {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code odd_log_file(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return make_error_code(foundation::RegularFileError::NotRegular);
  if (info.st_uid != ::geteuid()) return make_error_code(foundation::RegularFileError::NotOwned);
  if (info.st_nlink != 1) return std::make_error_code(std::errc::too_many_links);
  return {};
}

std::expected<LogFileFacts, NoLogFile> facts_of(const struct stat& info) {
  if (const std::error_code odd = odd_log_file(info)) return std::unexpected(NoLogFile{odd, true});
  return LogFileFacts{static_cast<std::uint64_t>(info.st_size), {info.st_mtim.tv_sec, info.st_mtim.tv_nsec}};
}

// Held while the session runs: another session of the user then neither
// archives nor prunes this log (log_in_use).
std::shared_ptr<LogFile> claimed(foundation::UniqueFd fd) {
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  auto file = std::make_shared<LogFile>();
  file->handle = std::move(fd);
  return file;
}

// Standard error belongs to the host, which may leave it a non-blocking pipe
// it reads when it likes, a pipe nobody reads or one whose reader is gone, or
// a terminal nobody reads (a remote session whose link stalled). It is
// written without ever waiting and without touching the host's open file
// description (its flags are the host's):
// - a pipe or a terminal through a description of our own for each write,
//   opened non-blocking on the same one, in pieces of whole lines within PIPE_BUF,
//   each taken whole or not at all by a pipe (a terminal may take part of
//   one: poll says it takes bytes while it has room for fewer than a line);
// - a socket with a send that does not wait;
// - anything else (a file, another device) only while poll says it takes bytes.
// A broken pipe's SIGPIPE is taken back, so the host never sees it. A
// process whose descriptor 2 was closed when the library was loaded has no
// standard error: the number may since name a file of its own (the log).
class StandardError {
 public:
  // How many leading bytes of `bytes` standard error took.
  std::size_t write(std::string_view bytes) noexcept {
    if (closed_at_load) return bytes.size();
    std::lock_guard lock(mutex_);
    struct stat info {};
    if (::fstat(STDERR_FILENO, &info) != 0) return errno == EBADF ? bytes.size() : 0;
    if (S_ISFIFO(info.st_mode) || (S_ISCHR(info.st_mode) && ::isatty(STDERR_FILENO) == 1)) return write_own(bytes);
    if (S_ISSOCK(info.st_mode)) return write_socket(bytes);
    return write_other(bytes);
  }

 private:
  // The description is opened for this write alone: once the host lets go of
  // its pipe (closes descriptor 2 or puts something else there), no writer
  // of ours keeps the pipe's reader from its end.
  static std::size_t write_own(std::string_view bytes) noexcept {
    const foundation::UniqueFd own(::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // No reader (ENXIO): nothing can be taken. Without /proc the host's
    // description is used only while poll says the pipe takes a piece.
    if (!own && errno == ENXIO) return 0;
    const int fd = own ? own.get() : STDERR_FILENO;
    std::size_t taken = 0;
    while (taken < bytes.size()) {
      const std::string_view piece = next_piece(bytes.substr(taken));
      if (!own && !writable_now(fd)) break;
      const ssize_t n = write_without_sigpipe(fd, piece);
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    return taken;
  }

  static std::size_t write_socket(std::string_view bytes) noexcept {
    std::size_t taken = 0;
    while (taken < bytes.size()) {
      const ssize_t n = ::send(STDERR_FILENO, bytes.data() + taken, bytes.size() - taken, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    return taken;
  }

  static std::size_t write_other(std::string_view bytes) noexcept {
    std::size_t taken = 0;
    while (taken < bytes.size() && writable_now(STDERR_FILENO)) {
      const ssize_t n = ::write(STDERR_FILENO, bytes.data() + taken, bytes.size() - taken);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    return taken;
  }

  // The leading whole lines of `bytes` that fit in PIPE_BUF (a longer line alone).
  static std::string_view next_piece(std::string_view bytes) noexcept {
    if (bytes.size() <= PIPE_BUF) return bytes;
    const std::size_t end = bytes.substr(0, PIPE_BUF).rfind('\n');
    if (end != std::string_view::npos) return bytes.substr(0, end + 1);
    return bytes.substr(0, PIPE_BUF);
  }

  static bool writable_now(int fd) noexcept {
    pollfd wanted{fd, POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&wanted, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 1 && (wanted.revents & POLLOUT) != 0 && (wanted.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }

  // A write to a pipe without a reader raises SIGPIPE in the writing thread:
  // it is held back while the write runs and, when this write raised it,
  // taken back before the thread's mask is restored.
  static ssize_t write_without_sigpipe(int fd, std::string_view bytes) noexcept {
    sigset_t pipe_signal, previous, pending;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ::sigpending(&pending);
    const bool already_pending = ::sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    while ((n = ::write(fd, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
    }
    if (n < 0 && errno == EPIPE && !already_pending) {
      const timespec now{};
      while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return n;
  }

  // Read as the library is loaded, before any of its code opens a file.
  static inline const bool closed_at_load = ::fcntl(STDERR_FILENO, F_GETFD) < 0 && errno == EBADF;

  std::mutex mutex_;  // one write at a time, so pieces never interleave
};

}  // namespace

std::expected<LogFileFacts, NoLogFile> log_file_facts(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(NoLogFile{last_error()});
  return facts_of(info);
}

std::expected<foundation::UniqueFd, std::error_code> open_log_folder(const fs::path& folder) {
  foundation::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) return std::unexpected(last_error());
  return opened;
}

std::expected<LogFileFacts, NoLogFile> log_entry_facts(foundation::FileHandle folder,
                                                       const foundation::FolderEntry& entry) {
  const std::string name(entry.name());
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(NoLogFile{last_error()});
  auto facts = facts_of(info);
  // A file its owner keeps from being read (mode 0000) cannot go into an archive either.
  if (facts && ::faccessat(folder, name.c_str(), R_OK, AT_EACCESS) != 0)
    facts = std::unexpected(NoLogFile{last_error()});
  return facts;
}

bool log_in_use(const fs::path& path) {
  foundation::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return file.get() >= 0 && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::error_code rename_log_without_replacing(const fs::path& from, const fs::path& to) {
  int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) result = ::rename(from.c_str(), to.c_str());
  return result == 0 ? std::error_code() : last_error();
}

void remove_log_file(const fs::path& path) { (void)::unlink(path.c_str()); }

std::expected<std::shared_ptr<LogFile>, std::error_code> open_live_log(const fs::path& path) {
  struct stat info {};
  // Looked at first: opening a FIFO without a reader fails with a less telling error.
  if (::lstat(path.c_str(), &info) == 0) {
    if (const std::error_code error = odd_log_file(info)) return std::unexpected(error);
  }
  foundation::UniqueFd opened(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (opened.get() < 0) return std::unexpected(last_error());
  if (::fstat(opened.get(), &info) != 0) return std::unexpected(last_error());
  if (const std::error_code error = odd_log_file(info)) return std::unexpected(error);
  if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0)
    return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
  if ((info.st_mode & 077) != 0) (void)::fchmod(opened.get(), 0600);
  return claimed(std::move(opened));
}

std::optional<std::pair<fs::path, std::shared_ptr<LogFile>>> create_private_log(const fs::path& folder,
                                                                                std::string_view prefix,
                                                                                std::string_view suffix) {
  std::string name = (folder / fmt::format("{}XXXXXX{}", prefix, suffix)).string();
  foundation::UniqueFd fd(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_APPEND | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return std::pair{fs::path(std::move(name)), claimed(std::move(fd))};
}

std::size_t write_standard_error(std::string_view bytes) noexcept {
  static StandardError* const stream = new StandardError();  // used until the process ends
  return stream->write(bytes);
}

}  // namespace jelt_log::detail

// Log folder, live and archived log files, and the support listing.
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

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "foundation/folder_entries.hpp"
#include "foundation/log.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/write_all.hpp"
#include "internal.hpp"

namespace fs = std::filesystem;

namespace jelt_log {
namespace {

bool is_forbidden_in_stem(unsigned char c) noexcept {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

LogError io_error(std::error_code code, std::string context) {
  return LogError{LogError::Kind::Io, code, fmt::format("{}: {}", context, code.message())};
}

// An archived log (or the live one) with its metadata, read without following a link.
struct ArchivedLog {
  struct stat info;
  fs::path path;
};

std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::optional<fs::path>>& record_cell() {
  static auto* cell = new std::optional<std::optional<fs::path>>();
  return *cell;
}

}  // namespace

std::string log_file_stem(std::string_view display_name) {
  std::string safe;
  safe.reserve(display_name.size());
  for (std::size_t i = 0; i < display_name.size(); ++i) {
    const auto c = static_cast<unsigned char>(display_name[i]);
    const bool c1_control = c == 0xC2 && i + 1 < display_name.size() &&
                            static_cast<unsigned char>(display_name[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(display_name[i + 1]) <= 0x9F;
    if (c1_control) {
      safe += '_';
      ++i;
    } else {
      safe += is_forbidden_in_stem(c) ? '_' : static_cast<char>(c);
    }
  }
  const std::string_view trimmed = foundation::text::trim_whitespace(safe);
  return trimmed.empty() ? std::string("application") : std::string(trimmed);
}

fs::path latest_log_path(const fs::path& folder, std::string_view stem) {
  return folder / (std::string(stem) + std::string(kLatestLogSuffix));
}

std::string local_timestamp() { return local_timestamp(foundation::wall_now()); }

std::string local_timestamp(foundation::WallTime time) {
  using namespace std::chrono;
  const auto ms_total = floor<milliseconds>(time.time_since_epoch()).count();
  const auto seconds = static_cast<std::int64_t>(ms_total >= 0 ? ms_total / 1000 : (ms_total - 999) / 1000);
  const auto millis = ms_total - seconds * 1000;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  bool ok = localtime_r(&t, &tm) != nullptr || gmtime_r(&t, &tm) != nullptr;
  const int year = tm.tm_year + 1900;
  if (!ok || year < 0 || year > 9999) return fmt::format("{}_{:03}", seconds, millis);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, millis);
}

namespace detail {

bool log_in_use(int folder, const std::string& name) {
  foundation::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return file.get() >= 0 && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace detail

std::expected<void, LogError> archive_latest_log(const fs::path& live_path, std::string_view stem) {
  std::error_code ec;
  struct stat live {};
  if (::lstat(live_path.c_str(), &live) != 0 || !live_path.has_parent_path()) return {};
  // Only a log of ours is archived: anything else there (a FIFO, a folder, a
  // link, another user's file in a shared folder) stays where it is.
  if (const std::error_code odd = detail::odd_log_file(live)) {
    return std::unexpected(LogError{LogError::Kind::Other, odd, fmt::format("{}; left in place", odd.message())});
  }
  // Another running session's live log is not ours to move.
  if (detail::log_in_use(AT_FDCWD, live_path.string())) return {};

  const std::string ts = local_timestamp();
  const fs::path folder = live_path.parent_path();
  // A name taken meanwhile (in a shared folder anyone may make one) is never
  // replaced: the next one is tried.
  for (std::size_t n = 0; n < kArchiveNameAttempts; ++n) {
    const std::string name = n == 0 ? fmt::format("{} {}.log", stem, ts) : fmt::format("{} {}-{}.log", stem, ts, n);
    const fs::path target = folder / name;
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    int result = ::renameat2(AT_FDCWD, live_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) result = ::rename(live_path.c_str(), target.c_str());
    if (result == 0 || errno == ENOENT) return {};
    if (errno == EEXIST) continue;
    const std::error_code code(errno, std::generic_category());
    return std::unexpected(LogError{LogError::Kind::Io, code, code.message()});
  }
  return std::unexpected(
      LogError{LogError::Kind::AlreadyExists, std::make_error_code(std::errc::file_exists),
               fmt::format("failed to find a unique archived log file name for '{}' after {} attempts", stem,
                           kArchiveNameAttempts)});
}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Takes `count` digits (any number, at least one, when count is 0) from the front.
bool take_digits(std::string_view& text, std::size_t count) noexcept {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n]) && (count == 0 || n < count)) ++n;
  if (n == 0 || (count != 0 && n != count)) return false;
  text.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& text, char c) noexcept {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// What local_timestamp writes: 20261212_201630_123, or (a year it cannot
// write) the Unix seconds, possibly negative, then "_" and three digits.
bool take_timestamp(std::string_view& text) noexcept {
  std::string_view dated = text;
  if (take_digits(dated, 8) && take_char(dated, '_') && take_digits(dated, 6) && take_char(dated, '_') &&
      take_digits(dated, 3)) {
    text = dated;
    return true;
  }
  std::string_view seconds = text;
  (void)take_char(seconds, '-');
  if (!take_digits(seconds, 0) || !take_char(seconds, '_') || !take_digits(seconds, 3)) return false;
  text = seconds;
  return true;
}

// The six letters or digits mkostemps puts in a session's own log name
// when the latest log's name is taken.
constexpr std::string_view kPrivateLogTag = "XXXXXX";

bool is_private_log_tag(std::string_view tag) noexcept {
  return std::all_of(tag.begin(), tag.end(),
                     [](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

bool is_archived_log_name(std::string_view file_name, std::string_view stem) noexcept {
  if (!file_name.starts_with(stem)) return false;
  std::string_view rest = file_name.substr(stem.size());
  if (!take_char(rest, ' ') || !take_timestamp(rest)) return false;
  if (take_char(rest, '-')) {
    if (rest.size() == kPrivateLogTag.size() + 4 && is_private_log_tag(rest.substr(0, kPrivateLogTag.size()))) {
      rest.remove_prefix(kPrivateLogTag.size());
    } else {
      // The number archive_latest_log adds to a taken name: 1 to 999, no leading zero.
      if (rest.empty() || rest.front() == '0') return false;
      const std::size_t before = rest.size();
      if (!take_digits(rest, 0) || before - rest.size() > 3) return false;
    }
  }
  return rest == ".log";
}

namespace {

// The open folder's entries named like archived logs of `stem` that are logs
// of ours (odd_log_file), with their metadata; each odd one is passed to
// `skipped` with the reason. Fails when the folder cannot be listed.
template <typename Skipped>
std::expected<std::vector<ArchivedLog>, std::error_code> archived_logs(const fs::path& folder, std::string_view stem,
                                                                       Skipped skipped) {
  foundation::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  foundation::FolderWalk walk(folder_fd.get());
  if (walk.done()) return std::unexpected(walk.error());
  std::vector<ArchivedLog> archives;
  while (const foundation::FolderEntry* entry = walk.next()) {
    const std::string name(entry->name());
    if (!foundation::text::is_valid_utf8(name) || !is_archived_log_name(name, stem)) continue;
    struct stat info {};
    if (::fstatat(folder_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      skipped(folder / name, std::error_code(errno, std::generic_category()).message());
      continue;
    }
    if (const std::error_code odd = detail::odd_log_file(info)) {
      skipped(folder / name, odd.message());
      continue;
    }
    // A file its owner keeps from being read (mode 0000) cannot go into an archive either.
    if (::faccessat(folder_fd.get(), name.c_str(), R_OK, AT_EACCESS) != 0) {
      skipped(folder / name, std::error_code(errno, std::generic_category()).message());
      continue;
    }
    archives.push_back({info, folder / name});
  }
  if (walk.error()) return std::unexpected(walk.error());
  return archives;
}

bool older(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec < b.st_mtim.tv_sec
                                              : a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

}  // namespace

void prune_archived_logs(const fs::path& folder, std::string_view stem) {
  auto archives = archived_logs(folder, stem, [](const fs::path&, const std::string&) {});
  if (!archives || archives->size() <= kKeptArchivedLogs) return;
  std::stable_sort(archives->begin(), archives->end(),
                   [](const ArchivedLog& a, const ArchivedLog& b) { return older(a.info, b.info); });
  // The live log of a running session (named like an archived one when the
  // latest log's name was taken) is not pruned while it runs.
  for (std::size_t i = 0; i < archives->size() - kKeptArchivedLogs; ++i) {
    if (!detail::log_in_use(AT_FDCWD, (*archives)[i].path.string())) ::unlink((*archives)[i].path.c_str());
  }
}

void record_log_path(std::optional<fs::path> path) {
  std::lock_guard lock(record_mutex());
  if (!record_cell()) record_cell() = std::move(path);
}

std::expected<std::vector<fs::path>, LogError> collect_log_files(std::size_t max_files, std::uint64_t max_bytes) {
  const auto recorded = detail::recorded_log_path();
  if (!recorded || !*recorded)
    return std::unexpected(LogError{LogError::Kind::Other, {}, "jelt_log is not writing to a log file"});
  return list_log_files_for_support(**recorded, max_files, max_bytes);
}

std::expected<std::vector<fs::path>, LogError> list_log_files_for_support(const fs::path& live_path,
                                                                          std::size_t max_files,
                                                                          std::uint64_t max_bytes) {
  if (!live_path.has_parent_path() || !live_path.has_filename()) return std::vector<fs::path>{};
  const std::string name = live_path.filename().string();
  if (!foundation::text::is_valid_utf8(name)) return std::vector<fs::path>{};
  std::string_view stem;
  if (name.ends_with(kLatestLogSuffix)) {
    stem = std::string_view(name).substr(0, name.size() - kLatestLogSuffix.size());
  } else if (const auto space = name.rfind(' ');
             space != std::string::npos && is_archived_log_name(name, std::string_view(name).substr(0, space))) {
    // The session's own log beside a latest log's name that was taken.
    stem = std::string_view(name).substr(0, space);
  } else {
    return std::vector<fs::path>{live_path};
  }

  const fs::path folder = live_path.parent_path();
  // An odd entry (a FIFO, a folder, a link, a file of another user in a
  // shared folder) is no log of ours: it is skipped, and said so.
  auto archives = archived_logs(folder, stem, [](const fs::path& path, const std::string& reason) {
    JLOG_WARN(kLogTarget, "skipped an entry of the log folder that is no log file of ours: {}: {}",
              foundation::text::escape_for_log(path.string()), reason);
  });
  if (!archives)
    return std::unexpected(io_error(archives.error(), fmt::format("failed to list '{}'", folder.string())));
  std::erase_if(*archives, [&](const ArchivedLog& archive) { return archive.path == live_path; });
  std::stable_sort(archives->begin(), archives->end(),
                   [](const ArchivedLog& a, const ArchivedLog& b) { return older(b.info, a.info); });

  struct stat live {};
  if (::lstat(live_path.c_str(), &live) != 0) {
    return std::unexpected(io_error(std::error_code(errno, std::generic_category()),
                                    fmt::format("failed to read '{}'", live_path.string())));
  }
  if (const std::error_code odd = detail::odd_log_file(live)) {
    return std::unexpected(io_error(odd, fmt::format("failed to read '{}'", live_path.string())));
  }
  std::vector<ArchivedLog> candidates{{live, live_path}};
  for (auto& archive : *archives) candidates.push_back(std::move(archive));
  candidates.resize(std::min(candidates.size(), std::max<std::size_t>(max_files, 1)));

  std::vector<fs::path> taken;
  std::uint64_t total = 0;
  for (auto& candidate : candidates) {
    const auto size = static_cast<std::uint64_t>(candidate.info.st_size);
    const std::uint64_t new_total = size > std::numeric_limits<std::uint64_t>::max() - total
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : total + size;
    if (taken.empty() || new_total <= max_bytes) {
      taken.push_back(std::move(candidate.path));
      total = new_total;
    }
  }
  return taken;
}

}  // namespace jelt_log

namespace jelt_log::detail {
namespace {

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

StandardError& standard_error() {
  static StandardError* const stream = new StandardError();  // used until the process ends
  return *stream;
}

// Whether a record's first line starts at `at`: a line that does not
// continue the message before it (those are indented by four spaces).
bool record_starts_at(std::string_view bytes, std::size_t at) noexcept {
  return (at == 0 || bytes[at - 1] == '\n') && !bytes.substr(at).starts_with("    ");
}

// The records among `bytes` not wholly within its first `from` bytes.
std::uint64_t records_from(std::string_view bytes, std::size_t from) noexcept {
  if (from >= bytes.size()) return 0;
  std::uint64_t count = record_starts_at(bytes, from) ? 0 : 1;  // the one cut at `from`
  for (std::size_t at = from; at < bytes.size();) {
    if (record_starts_at(bytes, at)) ++count;
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return count;
}

}  // namespace

std::error_code odd_log_file(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return make_error_code(foundation::RegularFileError::NotRegular);
  if (info.st_uid != ::geteuid()) return make_error_code(foundation::RegularFileError::NotOwned);
  // A log has one name; another name for a file of ours (a hard link made in
  // a shared folder) would be a way to take any of our files along.
  if (info.st_nlink != 1) return std::make_error_code(std::errc::too_many_links);
  return {};
}

std::optional<fs::path> local_app_data() { return foundation::known_folder(foundation::KnownFolder::LocalAppData); }

namespace {

// JELT_LOG_DIR when usable. An empty variable does not exist on Windows; it
// counts as unset here too.
std::optional<std::string> log_dir_variable() {
  auto dir = foundation::env_var(kLogDirVariable);
  if (dir && !dir->empty() && foundation::text::is_valid_utf8(*dir)) return dir;
  return std::nullopt;
}

}  // namespace

bool is_user_named_log_folder(const LogLocation& location) {
  return location.kind != LogLocationKind::Default || log_dir_variable().has_value();
}

std::optional<fs::path> resolve_live_log_path(const LogLocation& location, std::string_view display_name) {
  switch (location.kind) {
    case LogLocationKind::Default: {
      fs::path folder;
      if (const auto dir = log_dir_variable()) {
        folder = *dir;
      } else if (auto base = local_app_data()) {
        folder = *base / "Orlenby" / "Logs" / std::string(display_name);
      } else {
        return std::nullopt;
      }
      return latest_log_path(folder, log_file_stem(display_name));
    }
    case LogLocationKind::Directory:
      return latest_log_path(fs::path(std::string(location.path)), log_file_stem(display_name));
    case LogLocationKind::File:
      return fs::path(std::string(location.path));
    case LogLocationKind::Disabled:
      break;
  }
  return std::nullopt;
}

std::optional<std::optional<fs::path>> recorded_log_path() {
  std::lock_guard lock(record_mutex());
  return record_cell();
}

void write_stderr(std::string_view bytes) noexcept { (void)standard_error().write(bytes); }

namespace {

std::expected<void, LogError> write_log_file(LogFile& file, std::string_view bytes) {
  std::lock_guard lock(file.mutex);
  if (auto ec = foundation::write_all(file.fd.get(), bytes))
    return std::unexpected(io_error(ec, "failed to write log file"));
  return {};
}

}  // namespace

std::expected<void, LogError> write_log_output(LogOutput& output, std::string_view bytes) {
  if (output.kind == LogOutput::Kind::None) return {};
  // The file first, whatever standard error then takes.
  std::expected<void, LogError> written;
  if (output.kind == LogOutput::Kind::StderrAndFile && output.file) written = write_log_file(*output.file, bytes);
  const std::size_t taken = standard_error().write(bytes);
  if (taken < bytes.size()) {
    output.stderr_missed += records_from(bytes, taken);
  } else {
    report_stderr_missed(output);
  }
  return written;
}

void report_stderr_missed(LogOutput& output) {
  if (output.stderr_missed == 0) return;
  const std::string note =
      fmt::format("[jelt_log] standard error did not take {} log records\n", std::exchange(output.stderr_missed, 0));
  if (output.kind == LogOutput::Kind::StderrAndFile && output.file) (void)write_log_file(*output.file, note);
  (void)standard_error().write(note);
}

std::expected<void, LogError> flush_log_output(LogOutput&) {
  // Standard error and the file are written without a user-space buffer.
  return {};
}

}  // namespace jelt_log::detail

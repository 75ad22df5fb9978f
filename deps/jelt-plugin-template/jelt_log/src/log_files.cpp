// Log folder, live and archived log files, and the support listing: what
// every system shares (the system's side: log_files_posix.cpp,
// log_files_windows.cpp).
#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "foundation/civil_time.hpp"
#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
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

// An archived log (or the live one) with its facts, read without following a link.
struct ArchivedLog {
  detail::LogFileFacts info;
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
  return folder / detail::path_from_utf8(std::string(stem) + std::string(kLatestLogSuffix));
}

std::string local_timestamp() { return local_timestamp(foundation::wall_now()); }

std::string local_timestamp(foundation::WallTime time) {
  using namespace std::chrono;
  const auto ms_total = floor<milliseconds>(time.time_since_epoch()).count();
  const auto seconds = static_cast<std::int64_t>(ms_total >= 0 ? ms_total / 1000 : (ms_total - 999) / 1000);
  const auto millis = ms_total - seconds * 1000;
  const auto local = foundation::local_civil_time(time);
  const foundation::CivilTime tm = local ? *local : foundation::utc_civil_time(time);
  if (tm.year < 0 || tm.year > 9999) return fmt::format("{}_{:03}", seconds, millis);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}", tm.year, tm.month, tm.day, tm.hour, tm.minute, tm.second,
                     millis);
}

std::expected<void, LogError> archive_latest_log(const fs::path& live_path, std::string_view stem) {
  std::error_code ec;
  if (!live_path.has_parent_path()) return {};
  const auto live = detail::log_file_facts(live_path);
  // Only a log of ours is archived: anything else there (a FIFO, a folder, a
  // link, another user's file in a shared folder) stays where it is.
  if (!live && live.error().odd) {
    const std::error_code odd = live.error().code;
    return std::unexpected(LogError{LogError::Kind::Other, odd, fmt::format("{}; left in place", odd.message())});
  }
  if (!live) return {};
  // Another running session's live log is not ours to move.
  if (detail::log_in_use(live_path)) return {};

  const std::string ts = local_timestamp();
  const fs::path folder = live_path.parent_path();
  // A name taken meanwhile (in a shared folder anyone may make one) is never
  // replaced: the next one is tried.
  for (std::size_t n = 0; n < kArchiveNameAttempts; ++n) {
    const std::string name = n == 0 ? fmt::format("{} {}.log", stem, ts) : fmt::format("{} {}-{}.log", stem, ts, n);
    const fs::path target = folder / detail::path_from_utf8(name);
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    const std::error_code renamed = detail::rename_log_without_replacing(live_path, target);
    if (!renamed || renamed == std::errc::no_such_file_or_directory) return {};
    if (renamed == std::errc::file_exists) continue;
    return std::unexpected(LogError{LogError::Kind::Io, renamed, renamed.message()});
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

// The folder's entries named like archived logs of `stem` that are logs of
// ours, with their facts; each odd or unreadable one is passed to `skipped`
// with the reason. Fails when the folder cannot be listed.
template <typename Skipped>
std::expected<std::vector<ArchivedLog>, std::error_code> archived_logs(const fs::path& folder, std::string_view stem,
                                                                       Skipped skipped) {
  auto entries = detail::list_log_folder(folder, [&](std::string_view name) {
    return foundation::text::is_valid_utf8(name) && is_archived_log_name(name, stem);
  });
  if (!entries) return std::unexpected(entries.error());
  std::vector<ArchivedLog> archives;
  for (auto& entry : *entries) {
    const fs::path path = folder / detail::path_from_utf8(entry.name);
    if (!entry.facts) {
      skipped(path, entry.facts.error().code.message());
      continue;
    }
    archives.push_back({*entry.facts, path});
  }
  return archives;
}

bool older(const detail::LogFileFacts& a, const detail::LogFileFacts& b) { return a.modified < b.modified; }

}  // namespace

void prune_archived_logs(const fs::path& folder, std::string_view stem) {
  auto archives = archived_logs(folder, stem, [](const fs::path&, const std::string&) {});
  if (!archives || archives->size() <= kKeptArchivedLogs) return;
  std::stable_sort(archives->begin(), archives->end(),
                   [](const ArchivedLog& a, const ArchivedLog& b) { return older(a.info, b.info); });
  // The live log of a running session (named like an archived one when the
  // latest log's name was taken) is not pruned while it runs.
  for (std::size_t i = 0; i < archives->size() - kKeptArchivedLogs; ++i) {
    if (!detail::log_in_use((*archives)[i].path)) detail::remove_log_file((*archives)[i].path);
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
  const std::string name = detail::utf8_of(live_path.filename());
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
              foundation::text::escape_for_log(detail::utf8_of(path)), reason);
  });
  if (!archives)
    return std::unexpected(io_error(archives.error(), fmt::format("failed to list '{}'", detail::utf8_of(folder))));
  std::erase_if(*archives, [&](const ArchivedLog& archive) { return archive.path == live_path; });
  std::stable_sort(archives->begin(), archives->end(),
                   [](const ArchivedLog& a, const ArchivedLog& b) { return older(b.info, a.info); });

  const auto live = detail::log_file_facts(live_path);
  if (!live) {
    return std::unexpected(io_error(live.error().code, fmt::format("failed to read '{}'", detail::utf8_of(live_path))));
  }
  std::vector<ArchivedLog> candidates{{*live, live_path}};
  for (auto& archive : *archives) candidates.push_back(std::move(archive));
  candidates.resize(std::min(candidates.size(), std::max<std::size_t>(max_files, 1)));

  std::vector<fs::path> taken;
  std::uint64_t total = 0;
  for (auto& candidate : candidates) {
    const std::uint64_t size = candidate.info.size;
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

std::optional<fs::path> local_app_data() { return foundation::known_folder(foundation::KnownFolder::LocalAppData); }

std::expected<std::vector<LogFolderEntry>, std::error_code> list_log_folder(
    const fs::path& folder, const std::function<bool(std::string_view)>& wanted) {
  const auto opened = open_log_folder(folder);
  if (!opened) return std::unexpected(opened.error());
  foundation::FolderWalk walk(opened->get());
  if (walk.done()) return std::unexpected(walk.error());
  std::vector<LogFolderEntry> entries;
  while (const foundation::FolderEntry* entry = walk.next()) {
    std::string name(entry->name());
    if (!wanted(name)) continue;
    auto facts = log_entry_facts(opened->get(), *entry);
    entries.push_back({std::move(name), std::move(facts)});
  }
  if (walk.error()) return std::unexpected(walk.error());
  return entries;
}

std::error_code write_log_file(LogFile& file, std::string_view bytes) {
  std::lock_guard lock(file.mutex);
  return foundation::write_all(file.handle.get(), bytes);
}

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
        folder = path_from_utf8(*dir);
      } else if (auto base = local_app_data()) {
        folder = *base / "Orlenby" / "Logs" / path_from_utf8(display_name);
      } else {
        return std::nullopt;
      }
      return latest_log_path(folder, log_file_stem(display_name));
    }
    case LogLocationKind::Directory:
      return latest_log_path(path_from_utf8(location.path), log_file_stem(display_name));
    case LogLocationKind::File:
      return path_from_utf8(location.path);
    case LogLocationKind::Disabled:
      break;
  }
  return std::nullopt;
}

std::optional<std::optional<fs::path>> recorded_log_path() {
  std::lock_guard lock(record_mutex());
  return record_cell();
}

void write_stderr(std::string_view bytes) noexcept { (void)write_standard_error(bytes); }

namespace {

std::expected<void, LogError> write_file(LogFile& file, std::string_view bytes) {
  if (auto ec = write_log_file(file, bytes)) return std::unexpected(io_error(ec, "failed to write log file"));
  return {};
}

}  // namespace

std::expected<void, LogError> write_log_output(LogOutput& output, std::string_view bytes) {
  if (output.kind == LogOutput::Kind::None) return {};
  // The file first, whatever standard error then takes.
  std::expected<void, LogError> written;
  if (output.kind == LogOutput::Kind::StderrAndFile && output.file) written = write_file(*output.file, bytes);
  const std::size_t taken = write_standard_error(bytes);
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
  if (output.kind == LogOutput::Kind::StderrAndFile && output.file) (void)write_file(*output.file, note);
  (void)write_standard_error(note);
}

std::expected<void, LogError> flush_log_output(LogOutput&) {
  // Standard error and the file are written without a user-space buffer.
  return {};
}

}  // namespace jelt_log::detail

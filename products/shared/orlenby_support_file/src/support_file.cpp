#include "orlenby_support_file/support_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/log.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "jelt_log/file_logger.hpp"
#include "orlenby_support_file/host_diagnostic_reports.hpp"

namespace orlenby_support_file {
namespace fs = std::filesystem;

namespace {

// 1 January 1980, 00:00 in MS-DOS form.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

// Serialises runs: two overlapping requests would empty the folder under each other.
std::mutex g_run_mutex;

std::string local_rfc3339_now() {
  const auto now = foundation::wall_now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  const long offset = tm.tm_gmtoff;
  const long offset_minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ((ms % 1000) + 1000) % 1000, offset < 0 ? '-' : '+',
                     offset_minutes / 60, offset_minutes % 60);
}

// The size on disk for the manifest; 0 (and a warning) when unreadable.
std::uint64_t manifest_size(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    JLOG_WARN(kLogTarget, "failed to read support file metadata: {}: {}", path.string(), ec.message());
    return 0;
  }
  return size;
}

void empty_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    JLOG_WARN(kLogTarget, "failed to read support file folder during cleanup: {}: {}", folder.string(), ec.message());
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      JLOG_WARN(kLogTarget, "failed to read an entry in the support file folder: {}", ec.message());
      break;
    }
    const fs::path path = it->path();
    const auto status = fs::symlink_status(path, ec);
    if (ec) {
      JLOG_WARN(kLogTarget, "failed to read an old support file entry: {}: {}", path.string(), ec.message());
      continue;
    }
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      fs::remove_all(path, ec);
    } else {
      fs::remove(path, ec);
    }
    if (ec) JLOG_WARN(kLogTarget, "failed to remove an old support file entry: {}: {}", path.string(), ec.message());
  }
}

struct ArchiveError {
  std::string text;
};

// Leaves an empty file of this user's, mode 0600, at `path` (a link there is
// refused). libzip writes the archive into a temporary file with the mode of
// the file it replaces, so the archive stays private.
std::expected<void, ArchiveError> create_private_file(const fs::path& path) {
  const auto failed = [] {
    return std::unexpected(ArchiveError{std::error_code(errno, std::generic_category()).message()});
  };
  foundation::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return failed();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failed();
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(ArchiveError{std::make_error_code(std::errc::permission_denied).message()});
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0) return failed();
  return {};
}

// A ZIP archive being written; discarded unwritten when not committed.
class ArchiveWriter {
 public:
  static std::expected<ArchiveWriter, ArchiveError> create(const fs::path& path) {
    if (auto created = create_private_file(path); !created) return std::unexpected(created.error());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
      zip_error_t z;
      zip_error_init_with_code(&z, error);
      ArchiveError out{zip_error_strerror(&z)};
      zip_error_fini(&z);
      return std::unexpected(out);
    }
    return ArchiveWriter(archive);
  }
  ArchiveWriter(ArchiveWriter&& other) noexcept
      : archive_(std::exchange(other.archive_, nullptr)), buffers_(std::move(other.buffers_)) {}
  ~ArchiveWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
  }

  std::expected<void, ArchiveError> add_buffer(const std::string& name, std::string content) {
    buffers_.push_back(std::make_unique<std::string>(std::move(content)));
    const std::string& bytes = *buffers_.back();
    zip_source_t* source = zip_source_buffer(archive_, bytes.data(), bytes.size(), 0);
    return add(name, source);
  }

  // Streams `length` bytes of the file from `start`, when the archive is finished.
  std::expected<void, ArchiveError> add_file(const std::string& name, const fs::path& path, std::uint64_t start,
                                             std::int64_t length) {
    zip_source_t* source = zip_source_file(archive_, path.c_str(), start, length);
    return add(name, source);
  }

  std::expected<void, ArchiveError> finish() {
    if (zip_close(archive_) != 0) {
      ArchiveError error{zip_strerror(archive_)};
      return std::unexpected(error);
    }
    archive_ = nullptr;
    return {};
  }

 private:
  explicit ArchiveWriter(zip_t* archive) : archive_(archive) {}

  std::expected<void, ArchiveError> add(const std::string& name, zip_source_t* source) {
    if (source == nullptr) return std::unexpected(ArchiveError{zip_strerror(archive_)});
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return std::unexpected(ArchiveError{zip_strerror(archive_)});
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive_, i, kDosTime, kDosDate, 0) != 0) {
      return std::unexpected(ArchiveError{zip_strerror(archive_)});
    }
    return {};
  }

  zip_t* archive_;
  std::vector<std::unique_ptr<std::string>> buffers_;
};

std::string log_entry_name(std::size_t index, const fs::path& path) {
  return (index == 0 ? "logs/" : "logs/archived/") + entry_file_name(path);
}

std::string manifest(const SupportFileRequest& request, const std::vector<fs::path>& logs,
                     const HostDiagnosticReports& reports) {
  std::string out;
  for (const std::string& line : request.context_lines) out += line + "\n";
  out += fmt::format("max_log_bytes={} oversized_logs_include_tail=true\n", kMaxLogBytes);
  out += fmt::format("created_at={}\n", local_rfc3339_now());
  out += fmt::format("included_log_files={}\n", logs.size());
  for (std::size_t i = 0; i < logs.size(); ++i) {
    out += fmt::format("log_file={} size={}\n", log_entry_name(i, logs[i]), manifest_size(logs[i]));
  }
  out += fmt::format("included_host_diagnostic_reports={}\n", reports.included.size());
  out += fmt::format("skipped_large_host_diagnostic_reports={}\n", reports.skipped_large.size());
  out += fmt::format("skipped_unreadable_host_diagnostic_reports={}\n", reports.unreadable.size());
  for (const fs::path& path : reports.included) {
    out += fmt::format("host_diagnostic_report=host-diagnostic-reports/{} size={}\n", entry_file_name(path),
                       manifest_size(path));
  }
  for (const SkippedHostReport& skipped : reports.skipped_large) {
    out +=
        fmt::format("skipped_large_host_diagnostic_report={} size={}\n", entry_file_name(skipped.path), skipped.size);
  }
  for (const UnreadableHostReport& item : reports.unreadable) {
    out += fmt::format("skipped_unreadable_host_diagnostic_report={} operation={} error={}\n",
                       entry_file_name(item.path), item.operation, foundation::text::escape_for_log(item.error));
  }
  return out;
}

std::expected<void, ArchiveError> write_archive(const fs::path& archive_path, const SupportFileRequest& request,
                                                const std::vector<fs::path>& logs,
                                                const HostDiagnosticReports& reports) {
  auto writer = ArchiveWriter::create(archive_path);
  if (!writer) return std::unexpected(writer.error());
  if (auto added = writer->add_buffer("manifest.txt", manifest(request, logs, reports)); !added) return added;
  std::uint64_t budget = kMaxLogBytes;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    struct stat info {};
    if (::stat(logs[i].c_str(), &info) != 0) {
      return std::unexpected(
          ArchiveError{logs[i].string() + ": " + std::error_code(errno, std::generic_category()).message()});
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t take = std::min(budget, size);
    budget -= take;
    auto added =
        take == 0 ? writer->add_buffer(log_entry_name(i, logs[i]), std::string())
                  : writer->add_file(log_entry_name(i, logs[i]), logs[i], size - take, static_cast<std::int64_t>(take));
    if (!added) return added;
  }
  for (const fs::path& dump : reports.included) {
    if (auto added = writer->add_file("host-diagnostic-reports/" + entry_file_name(dump), dump, 0, -1); !added) {
      return added;
    }
  }
  return writer->finish();
}

}  // namespace

std::string entry_file_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !foundation::text::is_valid_utf8(name)) return "file";
  for (char& c : name) {
    // Control characters too, so a file name cannot start a new manifest line.
    if (c == '/' || c == ':' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return name;
}

LogSource file_logger_source() {
  return LogSource{.flush = []() -> std::expected<void, std::string> {
                     auto flushed = jelt_log::flush_file_logger();
                     if (!flushed) return std::unexpected(flushed.error().message);
                     return {};
                   },
                   .collect = [](std::size_t max_files,
                                 std::uint64_t max_bytes) -> std::expected<std::vector<fs::path>, std::string> {
                     auto files = jelt_log::collect_log_files(max_files, max_bytes);
                     if (!files) return std::unexpected(files.error().message);
                     return *files;
                   }};
}

std::expected<fs::path, std::string> support_file_folder(std::string_view display_name) {
  const std::optional<fs::path> base = foundation::known_folder(foundation::KnownFolder::LocalAppData);
  if (!base) return std::unexpected("%LOCALAPPDATA% or $HOME is not set");
  return *base / "Orlenby" / std::string(display_name) / "Support";
}

std::expected<fs::path, std::string> create_support_file(const SupportFileRequest& request, const LogSource& logs) {
  std::lock_guard run(g_run_mutex);
  const std::string display(request.display_name);
  if (auto folder = foundation::open_private_folder(request.folder); !folder) {
    return std::unexpected(fmt::format("Failed to create {} support file folder: {}: {}", display,
                                       request.folder.string(), folder.error().message()));
  }
  empty_folder(request.folder);
  const fs::path archive_path = request.folder / (display + " Support.zip");
  if (auto flushed = logs.flush(); !flushed) return std::unexpected("Failed to flush support logs: " + flushed.error());
  auto files = logs.collect(kMaxLogFiles, kMaxLogBytes);
  if (!files) return std::unexpected(fmt::format("Failed to collect {} log files: {}", display, files.error()));
  const HostDiagnosticReports reports = host_diagnostic_reports(request.host_report_variable);
  if (auto written = write_archive(archive_path, request, *files, reports); !written) {
    return std::unexpected(
        fmt::format("Failed to create {} support file: {}: {}", display, archive_path.string(), written.error().text));
  }
  return archive_path;
}

}  // namespace orlenby_support_file

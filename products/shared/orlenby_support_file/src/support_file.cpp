#include "orlenby_support_file/support_file.hpp"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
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

// 1 January 1980, 00:00 in MS-DOS form (the date in the high half).
constexpr uLong kDosDateTime = ((0u << 9) | (1u << 5) | 1u) << 16;
// Made by Unix (so the external attributes carry the file mode), format 6.3.
constexpr uLong kMadeByUnix = (3u << 8) | 63u;
// Entries written from memory are regular files, mode 0666.
constexpr mode_t kBufferEntryMode = S_IFREG | 0666;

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

ArchiveError errno_error(const fs::path& path) {
  return ArchiveError{path.string() + ": " + std::error_code(errno, std::generic_category()).message()};
}

// Leaves an empty file of this user's, mode 0600, at `path` (a link there is
// refused). The archive is written into a temporary file of mode 0600 that
// replaces it, so it stays private.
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

// Creates a new file of mode 0600 beside `path`; answers its name and descriptor.
std::expected<std::pair<fs::path, foundation::UniqueFd>, ArchiveError> create_temporary_beside(const fs::path& path) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = path;
    temporary += fmt::format(".{:08x}", random());
    foundation::UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno_error(temporary));
    }
    return std::pair{std::move(temporary), std::move(file)};
  }
  return std::unexpected(ArchiveError{path.string() + ": no free temporary file name"});
}

// The writer's file functions over a copy of a descriptor this code opened:
// the "file name" the writer passes on is a pointer to the descriptor.
zlib_filefunc64_def descriptor_file_functions() {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = [](voidpf, const void* descriptor, int) -> voidpf {
    const int copy = ::fcntl(*static_cast<const int*>(descriptor), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::FILE* file = ::fdopen(copy, "wb");
    if (file == nullptr) ::close(copy);
    return file;
  };
  return functions;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A ZIP archive being written into a temporary file beside its path and
// renamed over it when finished; discarded unwritten when not committed.
class ArchiveWriter {
 public:
  static std::expected<ArchiveWriter, ArchiveError> create(const fs::path& path) {
    if (auto created = create_private_file(path); !created) return std::unexpected(created.error());
    auto temporary = create_temporary_beside(path);
    if (!temporary) return std::unexpected(temporary.error());
    auto& [temporary_path, file] = *temporary;
    const int fd = file.get();
    zlib_filefunc64_def functions = descriptor_file_functions();
    zipFile archive = zipOpen2_64(&fd, APPEND_STATUS_CREATE, nullptr, &functions);
    if (archive == nullptr) {
      const ArchiveError error = errno_error(temporary_path);
      std::error_code ec;
      fs::remove(temporary_path, ec);
      return std::unexpected(error);
    }
    return ArchiveWriter(archive, path, std::move(temporary_path));  // the writer holds its own descriptor
  }
  ArchiveWriter(ArchiveWriter&& other) noexcept
      : archive_(std::exchange(other.archive_, nullptr)),
        path_(std::move(other.path_)),
        temporary_(std::move(other.temporary_)) {}
  ~ArchiveWriter() {
    if (archive_ == nullptr) return;
    zipClose(archive_, nullptr);
    std::error_code ec;
    fs::remove(temporary_, ec);
  }

  std::expected<void, ArchiveError> add_buffer(const std::string& name, std::string_view content) {
    if (auto opened = open_entry(name, kBufferEntryMode, content.size()); !opened) return opened;
    const bool written = content.empty() ||
                         zipWriteInFileInZip(archive_, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK;
    return close_entry(written, name);
  }

  // Copies `length` bytes of the file from `start` (to its end when negative).
  std::expected<void, ArchiveError> add_file(const std::string& name, const fs::path& path, std::uint64_t start,
                                             std::int64_t length) {
    const foundation::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) return std::unexpected(errno_error(path));
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno_error(path));
    const std::uint64_t available =
        static_cast<std::uint64_t>(info.st_size) - std::min(start, static_cast<std::uint64_t>(info.st_size));
    std::uint64_t left = length < 0 ? available : static_cast<std::uint64_t>(length);
    if (auto opened = open_entry(name, info.st_mode, left); !opened) return opened;
    std::vector<char> chunk(64 * 1024);
    auto offset = static_cast<off_t>(start);
    bool written = true;
    while (written && left > 0) {
      const ssize_t got = ::pread(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), left), offset);
      if (got <= 0) {
        const ArchiveError error =
            got == 0 ? ArchiveError{path.string() + ": the file ended early"} : errno_error(path);
        zipCloseFileInZip(archive_);
        return std::unexpected(error);
      }
      written = zipWriteInFileInZip(archive_, chunk.data(), static_cast<unsigned>(got)) == ZIP_OK;
      offset += got;
      left -= static_cast<std::uint64_t>(got);
    }
    return close_entry(written, name);
  }

  std::expected<void, ArchiveError> finish() {
    const int closed = zipClose(std::exchange(archive_, nullptr), nullptr);
    std::error_code ec;
    if (closed != ZIP_OK) {
      fs::remove(temporary_, ec);
      return std::unexpected(ArchiveError{temporary_.string() + ": write error"});
    }
    fs::rename(temporary_, path_, ec);
    if (ec) {
      const ArchiveError error{temporary_.string() + ": " + ec.message()};
      fs::remove(temporary_, ec);
      return std::unexpected(error);
    }
    return {};
  }

 private:
  ArchiveWriter(zipFile archive, fs::path path, fs::path temporary)
      : archive_(archive), path_(std::move(path)), temporary_(std::move(temporary)) {}

  // Deflated at the highest level, dated 1980-01-01 00:00, with the Unix mode;
  // bit 11 marks a name that is not ASCII as UTF-8.
  std::expected<void, ArchiveError> open_entry(const std::string& name, mode_t mode, std::uint64_t size) {
    zip_fileinfo info{};
    info.dosDate = kDosDateTime;
    info.external_fa = static_cast<uLong>(mode) << 16;
    const uLong flags = is_ascii(name) ? 0 : 0x800;
    const int zip64 = size >= 0xFFFFFFFFu ? 1 : 0;
    if (zipOpenNewFileInZip4_64(archive_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_BEST_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                kMadeByUnix, flags, zip64) != ZIP_OK) {
      return std::unexpected(ArchiveError{name + ": failed to add the entry"});
    }
    return {};
  }

  std::expected<void, ArchiveError> close_entry(bool written, const std::string& name) {
    if (zipCloseFileInZip(archive_) != ZIP_OK || !written) {
      return std::unexpected(ArchiveError{temporary_.string() + ": write error (" + name + ")"});
    }
    return {};
  }

  zipFile archive_;
  fs::path path_;
  fs::path temporary_;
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

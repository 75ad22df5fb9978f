#include "orlenby_support_file/support_file.hpp"

#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "archive_files.hpp"
#include "foundation/civil_time.hpp"
#include "foundation/folder_entries.hpp"
#include "foundation/log.hpp"
#include "foundation/path_text.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "foundation/unique_fd.hpp"
#include "host_report_files.hpp"
#include "jelt_log/file_logger.hpp"
#include "orlenby_support_file/host_diagnostic_reports.hpp"

namespace orlenby_support_file {
namespace fs = std::filesystem;

namespace {

// 1 January 1980, 00:00 in MS-DOS form (the date in the high half).
constexpr uLong kDosDateTime = ((0u << 9) | (1u << 5) | 1u) << 16;
// Made by Unix (so the external attributes carry the file mode), format 6.3.
constexpr uLong kMadeByUnix = (3u << 8) | 63u;
// Entries written from memory are regular files, mode 0666 (Unix modes).
constexpr std::uint32_t kBufferEntryMode = 0100666;

// Serialises runs: two overlapping requests would empty the folder under each other.
std::mutex g_run_mutex;

std::string local_rfc3339_now() {
  const auto now = foundation::wall_now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const foundation::CivilTime time = foundation::local_civil_time(now).value_or(foundation::utc_civil_time(now));
  const long offset = time.utc_offset_seconds;
  const long offset_minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", time.year, time.month, time.day,
                     time.hour, time.minute, time.second, ((ms % 1000) + 1000) % 1000, offset < 0 ? '-' : '+',
                     offset_minutes / 60, offset_minutes % 60);
}

// The size on disk for the manifest (of the entry itself: no link is
// followed); 0 (and a warning) when unreadable.
std::uint64_t manifest_size(const fs::path& path) {
  const auto size = os::file_size(path);
  if (!size) {
    JLOG_WARN(kLogTarget, "failed to read support file metadata: {}: {}", foundation::utf8_of(path), size.error());
    return 0;
  }
  return *size;
}

// Removes everything in the open folder but links and the files named in
// `kept`, through its descriptor: the path may be swapped for a link meanwhile,
// and nothing outside the folder is touched. A folder is removed with all in
// it, also under a kept name.
void empty_folder(foundation::FileHandle folder, const fs::path& path, std::initializer_list<std::string> kept) {
  foundation::FolderWalk walk(folder);
  if (walk.done()) {
    JLOG_WARN(kLogTarget, "failed to read support file folder during cleanup: {}: {}", foundation::utf8_of(path),
              walk.error().message());
    return;
  }
  while (const foundation::FolderEntry* entry = walk.next()) {
    const std::string name(entry->name());
    const std::string entry_path = foundation::utf8_of(path / foundation::path_from_utf8(name));
    const auto& info = entry->info();
    if (!info) {
      JLOG_WARN(kLogTarget, "failed to read an old support file entry: {}: {}", entry_path, info.error().message());
      continue;
    }
    if (info->kind == foundation::FileKind::Link) continue;
    std::error_code error;
    if (info->kind == foundation::FileKind::Folder) {
      error = foundation::remove_folder_at(folder, name);
    } else if (std::find(kept.begin(), kept.end(), name) != kept.end()) {
      continue;
    } else {
      error = os::remove_file_at(folder, name);
    }
    if (error) {
      JLOG_WARN(kLogTarget, "failed to remove an old support file entry: {}: {}", entry_path, error.message());
    }
  }
  if (walk.error()) {
    JLOG_WARN(kLogTarget, "failed to read an entry in the support file folder: {}", walk.error().message());
  }
}

struct ArchiveError {
  std::string text;
};

// The system error alone: for the archive itself, which the caller names.
ArchiveError system_error(std::error_code error) { return ArchiveError{error.message()}; }

// The system error for another file (a log, a dump), named with it.
ArchiveError system_error(const fs::path& path, std::error_code error) {
  return ArchiveError{foundation::utf8_of(path) + ": " + error.message()};
}

// Creates a new file of mode 0600 in the open folder, named `name` and a
// random suffix; answers its name and handle.
std::expected<std::pair<std::string, foundation::UniqueFd>, ArchiveError> create_temporary_beside(
    foundation::FileHandle folder, const std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = fmt::format("{}.{:08x}", name, random());
    auto file = os::create_new_file_at(folder, temporary);
    if (!file) {
      if (file.error() == std::errc::file_exists) continue;
      return std::unexpected(system_error(file.error()));
    }
    return std::pair{std::move(temporary), std::move(*file)};
  }
  return std::unexpected(ArchiveError{"no free temporary file name"});
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A ZIP archive written into a temporary file of mode 0600 beside it in the
// open folder (which outlives the writer). finish() completes it on disk;
// move_into_place() then renames it over its name. Until then the name keeps
// whatever it held, and a writer that goes unfinished removes its temporary
// file.
class ArchiveWriter {
 public:
  static std::expected<ArchiveWriter, ArchiveError> create(foundation::FileHandle folder, const fs::path& path) {
    const std::string name = foundation::utf8_of(path.filename());
    auto temporary = create_temporary_beside(folder, name);
    if (!temporary) return std::unexpected(temporary.error());
    auto& [temporary_name, file] = *temporary;
    auto error = std::make_unique<std::error_code>();
    const foundation::FileHandle handle = file.get();
    zlib_filefunc64_def functions = os::file_functions(error.get());
    zipFile archive = zipOpen2_64(&handle, APPEND_STATUS_CREATE, nullptr, &functions);
    if (archive == nullptr) {
      const ArchiveError failure{error->message()};
      file.reset();
      (void)os::remove_file_at(folder, temporary_name);
      return std::unexpected(failure);
    }
    return ArchiveWriter(archive, folder, path, name, std::move(temporary_name), std::move(file), std::move(error));
  }
  ArchiveWriter(ArchiveWriter&& other) noexcept
      : archive_(std::exchange(other.archive_, nullptr)),
        folder_(other.folder_),
        path_(std::move(other.path_)),
        name_(std::move(other.name_)),
        temporary_(std::exchange(other.temporary_, std::string())),
        file_(std::move(other.file_)),
        system_error_(std::move(other.system_error_)) {}
  ArchiveWriter& operator=(ArchiveWriter&&) = delete;
  ~ArchiveWriter() {
    if (archive_ != nullptr) zipClose(archive_, nullptr);
    if (!temporary_.empty()) (void)os::remove_file_at(folder_, temporary_);
  }

  const std::string& temporary_name() const noexcept { return temporary_; }
  const std::string& name() const noexcept { return name_; }

  std::expected<void, ArchiveError> add_buffer(const std::string& name, std::string_view content) {
    if (auto opened = open_entry(name, kBufferEntryMode, content.size()); !opened) return opened;
    const bool written = content.empty() ||
                         zipWriteInFileInZip(archive_, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK;
    return close_entry(written, name);
  }

  // Copies `length` bytes of the file from `start` (to its end when negative).
  // Only a regular file is read: opening does not wait on a FIFO swapped in,
  // nor follows a link swapped in.
  std::expected<void, ArchiveError> add_file(const std::string& name, const fs::path& path, std::uint64_t start,
                                             std::int64_t length) {
    const auto source = os::open_source_file(path);
    if (!source) return std::unexpected(system_error(path, source.error()));
    const std::uint64_t available = source->size - std::min(start, source->size);
    std::uint64_t left = length < 0 ? available : static_cast<std::uint64_t>(length);
    if (auto opened = open_entry(name, source->mode, left); !opened) return opened;
    std::vector<char> chunk(64 * 1024);
    std::uint64_t offset = start;
    bool written = true;
    while (written && left > 0) {
      const auto got =
          os::read_at(source->file.get(), chunk.data(), std::min<std::uint64_t>(chunk.size(), left), offset);
      if (!got || *got == 0) {
        const ArchiveError error =
            got ? ArchiveError{foundation::utf8_of(path) + ": the file ended early"} : system_error(path, got.error());
        zipCloseFileInZip(archive_);
        return std::unexpected(error);
      }
      written = zipWriteInFileInZip(archive_, chunk.data(), static_cast<unsigned>(*got)) == ZIP_OK;
      offset += *got;
      left -= *got;
    }
    return close_entry(written, name);
  }

  // Writes the central directory and makes the bytes durable.
  std::expected<void, ArchiveError> finish() {
    if (zipClose(std::exchange(archive_, nullptr), nullptr) != ZIP_OK) return std::unexpected(write_error());
    if (const std::error_code error = os::sync_file(file_.get())) return std::unexpected(system_error(error));
    return {};
  }

  // Renames the finished archive over its name, then syncs the folder so the
  // new name survives a power loss. Once renamed the archive is in place: a
  // folder that cannot be synced is logged, not a failure.
  std::expected<void, ArchiveError> move_into_place() {
    if (const std::error_code error = os::rename_at(folder_, file_.get(), temporary_, name_)) {
      return std::unexpected(system_error(error));
    }
    temporary_.clear();
    if (const std::error_code error = os::sync_folder(folder_)) {
      JLOG_WARN(kLogTarget, "failed to sync the support file folder after writing {}: {}", foundation::utf8_of(path_),
                error.message());
    }
    return {};
  }

 private:
  ArchiveWriter(zipFile archive, foundation::FileHandle folder, fs::path path, std::string name, std::string temporary,
                foundation::UniqueFd file, std::unique_ptr<std::error_code> system_error)
      : archive_(archive),
        folder_(folder),
        path_(std::move(path)),
        name_(std::move(name)),
        temporary_(std::move(temporary)),
        file_(std::move(file)),
        system_error_(std::move(system_error)) {}

  // The system's reason when a write or close failed with one ("No space
  // left on device"), else the writer's.
  ArchiveError write_error(std::string_view entry = {}) const {
    std::string text = *system_error_ ? system_error_->message() : "write error";
    if (!entry.empty()) text += fmt::format(" ({})", entry);
    return ArchiveError{std::move(text)};
  }

  // Deflated at the highest level, dated 1980-01-01 00:00, with the Unix mode;
  // bit 11 marks a name that is not ASCII as UTF-8.
  std::expected<void, ArchiveError> open_entry(const std::string& name, std::uint32_t mode, std::uint64_t size) {
    zip_fileinfo info{};
    info.dosDate = kDosDateTime;
    info.external_fa = static_cast<uLong>(mode) << 16;
    const uLong flags = is_ascii(name) ? 0 : 0x800;
    const int zip64 = size >= 0xFFFFFFFFu ? 1 : 0;
    if (zipOpenNewFileInZip4_64(archive_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_BEST_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                kMadeByUnix, flags, zip64) != ZIP_OK) {
      if (*system_error_) return std::unexpected(write_error(name));
      return std::unexpected(ArchiveError{name + ": failed to add the entry"});
    }
    return {};
  }

  std::expected<void, ArchiveError> close_entry(bool written, const std::string& name) {
    if (zipCloseFileInZip(archive_) != ZIP_OK || !written) return std::unexpected(write_error(name));
    return {};
  }

  zipFile archive_;
  foundation::FileHandle folder_;  // the open folder of the archive, owned by the caller
  fs::path path_;                  // the archive's path, for messages
  std::string name_;               // the archive's name in the folder
  std::string temporary_;          // the temporary file's name in the folder; empty once moved into place
  foundation::UniqueFd file_;
  std::unique_ptr<std::error_code> system_error_;  // where the file functions leave the system's error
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

// The finished archive, still under its temporary name beside `archive_path`
// in the open folder.
std::expected<ArchiveWriter, ArchiveError> write_archive(foundation::FileHandle folder, const fs::path& archive_path,
                                                         const SupportFileRequest& request,
                                                         const std::vector<fs::path>& logs,
                                                         const HostDiagnosticReports& reports) {
  auto writer = ArchiveWriter::create(folder, archive_path);
  if (!writer) return std::unexpected(writer.error());
  if (auto added = writer->add_buffer("manifest.txt", manifest(request, logs, reports)); !added) {
    return std::unexpected(added.error());
  }
  std::uint64_t budget = kMaxLogBytes;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const auto log_size = os::file_size(logs[i]);
    if (!log_size) return std::unexpected(ArchiveError{foundation::utf8_of(logs[i]) + ": " + log_size.error()});
    const std::uint64_t size = *log_size;
    const std::uint64_t take = std::min(budget, size);
    budget -= take;
    auto added =
        take == 0 ? writer->add_buffer(log_entry_name(i, logs[i]), std::string())
                  : writer->add_file(log_entry_name(i, logs[i]), logs[i], size - take, static_cast<std::int64_t>(take));
    if (!added) return std::unexpected(added.error());
  }
  for (const fs::path& dump : reports.included) {
    if (auto added = writer->add_file("host-diagnostic-reports/" + entry_file_name(dump), dump, 0, -1); !added) {
      return std::unexpected(added.error());
    }
  }
  if (auto finished = writer->finish(); !finished) return std::unexpected(finished.error());
  return writer;
}

}  // namespace

std::string entry_file_name(const fs::path& path) {
  std::string name;
  try {
    name = foundation::utf8_of(path.filename());
  } catch (const std::exception&) {
    // A Windows name that is not valid UTF-16 has no UTF-8 form.
  }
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
  return *base / "Orlenby" / foundation::path_from_utf8(display_name) / "Support";
}

std::expected<fs::path, std::string> create_support_file(const SupportFileRequest& request, const LogSource& logs) {
  std::lock_guard run(g_run_mutex);
  const std::string display(request.display_name);
  // Everything below works in the folder through this descriptor: a link
  // swapped in for the folder later leads nowhere else.
  auto folder = foundation::open_private_folder(request.folder);
  if (!folder) {
    return std::unexpected(fmt::format("Failed to create {} support file folder: {}: {}", display,
                                       foundation::utf8_of(request.folder), folder.error().message()));
  }
  const fs::path archive_path = request.folder / foundation::path_from_utf8(display + " Support.zip");
  if (auto flushed = logs.flush(); !flushed) return std::unexpected("Failed to flush support logs: " + flushed.error());
  auto files = logs.collect(kMaxLogFiles, kMaxLogBytes);
  if (!files) return std::unexpected(fmt::format("Failed to collect {} log files: {}", display, files.error()));
  const HostDiagnosticReports reports = host_diagnostic_reports(request.host_report_variable);
  const auto failed = [&](const ArchiveError& error) {
    return std::unexpected(fmt::format("Failed to create {} support file: {}: {}", display,
                                       foundation::utf8_of(archive_path), error.text));
  };
  // The previous archive stays until the new one is complete on disk: a full
  // disk or a killed process never leaves the user without one.
  auto written = write_archive(folder->get(), archive_path, request, *files, reports);
  if (!written) return failed(written.error());
  // The folder only ever holds the newest archive: everything else goes (the
  // temporaries of interrupted runs too, and a folder under the archive's
  // name), then the new one replaces the old in one rename.
  empty_folder(folder->get(), request.folder, {written->temporary_name(), written->name()});
  if (auto moved = written->move_into_place(); !moved) return failed(moved.error());
  return archive_path;
}

}  // namespace orlenby_support_file

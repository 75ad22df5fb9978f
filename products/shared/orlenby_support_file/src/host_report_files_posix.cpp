/*
 * Lists a folder's regular files and reads a file's size with POSIX calls; the listing hands back
 * what it could gather and puts failures in `unreadable`, while a failed size lookup is returned
 * as text.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "foundation/folder_entries.hpp"
#include "foundation/unique_fd.hpp"
#include "host_report_files.hpp"

namespace orlenby_support_file::os {
namespace {

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::vector<ListedFile> list_regular_files(const std::filesystem::path& folder,
                                           std::vector<UnreadableHostReport>& unreadable) {
  std::vector<ListedFile> files;
  const foundation::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno != ENOENT) unreadable.push_back({folder, "read_dir", error_text(errno)});
    return files;
  }
  foundation::FolderWalk walk(dir.get());
  // Done before the first next() means the walk could not start.
  if (walk.done()) {
    unreadable.push_back({folder, "read_dir", error_text(walk.error().value())});
    return files;
  }
  while (const foundation::FolderEntry* entry = walk.next()) {
    const std::filesystem::path path = folder / entry->name();
    const auto& info = entry->info();
    // Without metadata the kind is unknown, so the entry is reported whatever it is.
    if (!info) {
      unreadable.push_back({path, "metadata", error_text(info.error().value())});
      continue;
    }
    if (info->kind != foundation::FileKind::Regular) continue;
    // Nanoseconds since the clock's epoch, so a later change gives a larger number.
    files.push_back({path, std::string(entry->name()),
                     std::chrono::duration_cast<std::chrono::nanoseconds>(info->modified.time_since_epoch()).count()});
  }
  // Files listed before the failure are still returned.
  if (walk.error()) unreadable.push_back({folder, "read_dir_entry", error_text(walk.error().value())});
  return files;
}

std::expected<std::uint64_t, std::string> file_size(const std::filesystem::path& path) {
  struct stat info {};
  // lstat measures a link itself, not its target.
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace orlenby_support_file::os

#include "foundation/leftovers.hpp"

#include <windows.h>
#include <winternl.h>

#include "foundation/file_info.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/windows_files.hpp"

namespace foundation {

namespace {

// A file's run lock is a byte far past any content: Windows locks keep
// everyone else from reading and writing what they cover (a shared lock
// even its holder from writing), and no file of ours reaches this far.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

bool lock_run_byte(FileHandle file, DWORD flags) noexcept {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

void unlock_run_byte(FileHandle file) noexcept {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  (void)UnlockFileEx(file, 0, 1, 0, &at);
}

// Removed meanwhile: its name goes once the last handle on it closes. Wine
// tells neither a pending deletion nor a count of names that fell to zero;
// the name the handle was opened under no longer opens the same file there.
bool removed(FileHandle file) {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) || info.DeletePending ||
      info.NumberOfLinks == 0)
    return true;
  const auto path = windows::path_of(file);
  if (!path) return true;
  const auto again = windows::open_path(*path, FILE_READ_ATTRIBUTES, windows::kShareAll, OPEN_EXISTING,
                                        /*follow=*/false, windows::Access::Inherited);
  if (!again) return true;
  const auto before = file_info(file);
  const auto now = file_info(again->get());
  return !before || !now || before->id != now->id;
}

}  // namespace

std::error_code hold_for_run(FileHandle fd, bool shared, bool wait) {
  const auto attributes = windows::attributes_of(fd);
  if (!attributes) return attributes.error();
  // A folder is held by its handle, which did not share deletion: a sweep
  // cannot open it to remove it while the handle is open.
  if (attributes->folder) {
    if (removed(fd)) return std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }
  const DWORD flags = (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!lock_run_byte(fd, flags)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    return windows::error_from(error);
  }
  // A sweep removes an entry only while it holds its lock, so one not
  // removed now stays until this lock goes.
  if (removed(fd)) {
    unlock_run_byte(fd);
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return {};
}

bool remove_leftover_at(FileHandle folder, const std::string& name, LeftoverKind kind) {
  const auto seen = file_info_at(folder, name.c_str());
  const FileKind wanted = kind == LeftoverKind::Folder ? FileKind::Folder : FileKind::Regular;
  if (!seen || seen->kind != wanted || !seen->ours) return false;
  bool valid = true;
  const std::wstring wide = windows::widen(name, &valid);
  if (!valid) return false;
  // Opening for deletion fails while a run holds the entry open without
  // sharing deletion: a folder's hold.
  const DWORD access =
      DELETE | FILE_READ_ATTRIBUTES | (kind == LeftoverKind::Folder ? FILE_LIST_DIRECTORY : FILE_READ_DATA);
  const DWORD options = kind == LeftoverKind::Folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE;
  const auto entry = windows::open_at(folder, wide, access, windows::kShareAll, FILE_OPEN, options);
  if (!entry) return false;
  const auto opened = file_info(entry->get());
  if (!opened || opened->kind != wanted || opened->id != seen->id) return false;
  // Held: a run that is still going uses it.
  if (kind == LeftoverKind::File && !lock_run_byte(entry->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY))
    return false;
  // Still the one judged, under its name, while the lock is ours.
  const auto now = file_info_at(folder, name.c_str());
  if (!now || now->id != seen->id || now->kind != wanted) return false;
  if (kind == LeftoverKind::Folder) return !remove_folder_at(folder, name);
  return !windows::remove_open_entry(entry->get());
}

}  // namespace foundation

// The connection records' Windows side: folder handles, names opened inside
// them with NtCreateFile (no reparse point followed), files and folders with
// an access list for this user alone, renames relative to the folder.
#include "connection_file_room.hpp"

// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <cstddef>
#include <random>
#include <string_view>
#include <vector>

#include "foundation/seams.hpp"
#include "foundation/windows_files.hpp"
#include "orlenby_gui_bridge/connection_file.hpp"

namespace orlenby_gui_bridge::connection_file::detail {

namespace windows = foundation::windows;
using foundation::UniqueFd;

namespace {

constexpr std::wstring_view kUniqueLetters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kUniqueFolderTries = 100;

// Opens an entry that must already exist (FILE_OPEN creates nothing) and refuses a folder. Removal
// and renaming both go through the handle it returns, so they act on the entry that was opened
// even if the name is given to another file meanwhile. A name that cannot be widened gives
// invalid_argument before any system call.
std::expected<UniqueFd, std::error_code> open_file_at(foundation::FileHandle folder, const std::string& name,
                                                      unsigned long access) {
  bool ok = false;
  const std::wstring wide = windows::widen(name, &ok);
  if (!ok) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return windows::open_at(folder, wide, access, windows::kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
}

}  // namespace

std::filesystem::path default_folder() {
  // The temporary folder is the user's own here.
  return foundation::temp_folder() / kFolderName;
}

std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder, bool follow) {
  // An empty path means the current folder, as on POSIX. The sharing mode lets others read, write,
  // rename or delete the folder while this handle is open.
  auto dir = windows::open_path(folder.empty() ? std::wstring(L".") : folder.native(),
                                FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                windows::kShareAll, OPEN_EXISTING, follow, windows::Access::Inherited);
  if (!dir) return dir;
  // The checks below read the open handle and not the path, so they hold for the very folder that
  // is returned.
  const auto attributes = windows::attributes_of(dir->get());
  if (!attributes) return std::unexpected(attributes.error());
  // Without `follow` the open succeeds on a link and yields the link itself, so it has to be
  // refused here. This comes before the folder test so that a link to a folder is reported as a
  // link.
  if (!follow && attributes->link)
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  if (!attributes->folder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return dir;
}

bool of_other_user(const std::filesystem::path& path) {
  auto opened = windows::open_path(path.native(), READ_CONTROL | FILE_READ_ATTRIBUTES, windows::kShareAll,
                                   OPEN_EXISTING, /*follow=*/false, windows::Access::Inherited);
  // As on POSIX, a path that cannot be opened answers false.
  if (!opened) return false;
  const auto ours = windows::owned_by_us(opened->get());
  // Only an owner that was read and differs from this user gives true; a failed owner query also
  // answers false.
  return ours && !*ours;
}

std::optional<std::filesystem::path> make_unique_folder(const std::filesystem::path& preferred) {
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kUniqueLetters.size() - 1);
  // Only a name already taken is worth another draw. Any other error, such as a missing parent
  // folder, would come back for every name, so it ends the loop at once. After kUniqueFolderTries
  // collisions the answer is empty too.
  for (int attempt = 0; attempt < kUniqueFolderTries; ++attempt) {
    std::wstring made = preferred.native() + L"-";
    for (int i = 0; i < 6; ++i) made += kUniqueLetters[pick(random)];
    const std::error_code error = windows::create_private_folder(made);
    if (!error) return std::filesystem::path(std::move(made));
    if (error != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

std::expected<UniqueFd, std::error_code> create_new_at(foundation::FileHandle folder, const std::string& name) {
  bool ok = false;
  const std::wstring wide = windows::widen(name, &ok);
  if (!ok) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // FILE_CREATE fails when the name exists. While the returned handle is open others may read,
  // rename or delete the file, but a second open for writing is refused.
  return windows::open_at(folder, wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE,
                          FILE_NON_DIRECTORY_FILE, windows::Access::Private);
}

std::error_code remove_at(foundation::FileHandle folder, const std::string& name) {
  auto file = open_file_at(folder, name, DELETE);
  if (!file) return file.error();
  return windows::remove_open_entry(file->get());
}

std::error_code rename_at(foundation::FileHandle folder, const std::string& from, const std::string& to) {
  // DELETE is the access right that Windows asks for when a file is renamed, as well as when it is
  // removed.
  auto file = open_file_at(folder, from, DELETE);
  if (!file) return file.error();
  bool ok = false;
  const std::wstring target = windows::widen(to, &ok);
  if (!ok) return std::make_error_code(std::errc::invalid_argument);
  // The new name relative to the folder's handle, not to any path.
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t);
  // The structure ends in a name of variable length, so it is laid out in a byte buffer. The
  // buffer starts zeroed, which leaves a terminator after the copied name. For "a.json" the name
  // part takes (6 + 1) * 2 = 14 bytes.
  std::vector<std::byte> buffer(size);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = folder;
  // Counted in bytes and without the terminator: 12 for "a.json".
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(rename->FileName, target.size());
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetInformationFile(file->get(), &io, rename, static_cast<ULONG>(size),
                                               static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation));
  if (!NT_SUCCESS(status)) return windows::error_from_status(status);
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return windows::last_error();
  return {};
}

}  // namespace orlenby_gui_bridge::connection_file::detail

#include "foundation/private_folder.hpp"

#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "foundation/windows_files.hpp"
#include "private_folder_system.hpp"

namespace foundation {

namespace {

// A UTF-8 name of ours to the system's; one that is no valid UTF-8 names nothing.
std::expected<std::wstring, std::error_code> wide_name(const std::string& name) {
  bool valid = true;
  std::wstring wide = windows::widen(name, &valid);
  if (!valid || wide.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return wide;
}

// Narrows a folder of ours whose list lets another user in at all, as a
// private folder's mode is narrowed to 0700.
std::error_code keep_private(FileHandle folder) {
  auto others = windows::others_may_access(folder, /*or_read=*/true);
  if (!others) return others.error();
  if (!*others) return {};
  const UniqueFd changing(ReOpenFile(folder, READ_CONTROL | WRITE_DAC, windows::kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!changing) return windows::last_error();
  return windows::make_private(changing.get(), /*folder=*/true);
}

}  // namespace

std::expected<UniqueFd, std::error_code> open_private_folder(FileHandle parent, const std::string& name) {
  auto wide = wide_name(name);
  if (!wide) return std::unexpected(wide.error());
  // Made with the private list when missing; a reparse point in its place
  // opens as itself. Deletion is not shared: the folder stays while it is
  // open (a sweep of leftovers takes it for held).
  auto folder =
      windows::open_at(parent, *wide, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF, FILE_DIRECTORY_FILE);
  if (!folder) return std::unexpected(folder.error());
  const auto attributes = windows::attributes_of(folder->get());
  if (!attributes) return std::unexpected(attributes.error());
  if (attributes->link || windows::is_link_at(parent, *wide))
    return std::unexpected(make_error_code(PrivateFolderError::Link));
  const auto ours = windows::owned_by_us(folder->get());
  if (!ours) return std::unexpected(ours.error());
  if (!*ours) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  if (std::error_code ec = keep_private(folder->get())) return std::unexpected(ec);
  return folder;
}

std::error_code create_private_folders(const std::filesystem::path& folder) {
  // The missing folders, innermost first.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder.lexically_normal(); !at.empty(); at = at.parent_path()) {
    if (at.filename().empty() && at != at.parent_path()) at = at.parent_path();  // "a\b\" names b
    const DWORD attributes = GetFileAttributesW(windows::extended_path(at.native()).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return windows::error_from(error);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (std::error_code ec = windows::create_private_folder(it->native())) {
      if (ec == std::errc::file_exists) continue;  // made by someone else meanwhile: theirs
      return ec;
    }
  }
  return {};
}

std::error_code check_own_folder(const std::filesystem::path& folder, bool narrow) {
  // The folder a link at the path leads to: a folder the user keeps
  // elsewhere stays theirs.
  auto opened =
      windows::open_path(folder.native(), READ_CONTROL | FILE_READ_ATTRIBUTES, windows::kShareAll, OPEN_EXISTING,
                         /*follow=*/true, windows::Access::Inherited);
  if (!opened) return opened.error();
  const auto attributes = windows::attributes_of(opened->get());
  if (!attributes) return attributes.error();
  if (!attributes->folder) return std::make_error_code(std::errc::not_a_directory);
  const auto ours = windows::owned_by_us(opened->get());
  if (!ours) return ours.error();
  if (!*ours) return make_error_code(PrivateFolderError::OtherUser);
  const auto others = windows::others_may_access(opened->get(), /*or_read=*/false);
  if (!others) return others.error();
  if (!*others) return {};
  if (!narrow) return make_error_code(PrivateFolderError::OthersMayWrite);
  const UniqueFd changing(
      ReOpenFile(opened->get(), READ_CONTROL | WRITE_DAC, windows::kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!changing) return windows::last_error();
  return windows::make_private(changing.get(), /*folder=*/true);
}

std::expected<UniqueFd, std::error_code> detail::open_parent_folder(const std::filesystem::path& folder) {
  return windows::open_path(folder.native(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, windows::kShareAll, OPEN_EXISTING,
                            /*follow=*/true, windows::Access::Inherited);
}

std::expected<UniqueFd, std::error_code> detail::open_folder_to_remove(FileHandle parent, const std::string& name) {
  auto wide = wide_name(name);
  if (!wide) return std::unexpected(wide.error());
  auto folder = windows::open_at(parent, *wide, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, windows::kShareAll,
                                 FILE_OPEN, FILE_DIRECTORY_FILE);
  if (!folder) return std::unexpected(folder.error());
  // A link in its place is no folder to empty (as O_DIRECTORY | O_NOFOLLOW refuses it).
  if (const auto attributes = windows::attributes_of(folder->get());
      !attributes || attributes->link || windows::is_link_at(parent, *wide)) {
    return std::unexpected(attributes ? std::make_error_code(std::errc::not_a_directory) : attributes.error());
  }
  return folder;
}

// A link opened as its target (wine opens a host's symbolic link so) is left,
// never removed through its target.
std::error_code detail::remove_entry_at(FileHandle folder, const std::string& name, FileKind kind) {
  const DWORD options = kind == FileKind::Link ? 0 : FILE_NON_DIRECTORY_FILE;
  auto opened = windows::open_at(folder, windows::widen(name), DELETE | FILE_READ_ATTRIBUTES, windows::kShareAll,
                                 FILE_OPEN, options);
  if (!opened) return opened.error();
  if (kind == FileKind::Link) {
    const auto attributes = windows::attributes_of(opened->get());
    if (!attributes) return attributes.error();
    if (!attributes->link) return std::make_error_code(std::errc::operation_not_supported);
  }
  return windows::remove_open_entry(opened->get());
}

std::error_code detail::remove_emptied_folder(FileHandle, const std::string&, FileHandle folder) {
  return windows::remove_open_entry(folder);
}

}  // namespace foundation

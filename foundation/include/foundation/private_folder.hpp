// Folders only this user may enter, for files that carry private data: logs,
// support archives, help pages, bridge connection records. Such a folder is
// created 0700 (on Windows with an access list that grants this user alone,
// kept from the parent's inherited entries), must belong to this user, and a
// link in its place (on Windows any reparse point: a symbolic link, a
// junction) is refused, never followed. The modes named below are POSIX's;
// on Windows "others may write" reads the folder's access list: an entry that
// lets anyone but this user, the system or the administrators change it.
// Any thread may call these; the caller owns what they return.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/unique_fd.hpp"

namespace foundation {

// Why a folder was refused. Compare an error code with these values.
enum class PrivateFolderError {
  Link = 1,        // "a symbolic link, not a folder (links are not followed)"
  OtherUser,       // "a folder of another user"
  OthersMayWrite,  // "a folder other users may write in"
};
const std::error_category& private_folder_category() noexcept;
std::error_code make_error_code(PrivateFolderError error) noexcept;

// Opens the folder `name` (UTF-8) inside the open folder `parent`, creating
// it 0700 when missing. A link in its place fails with PrivateFolderError::Link, a
// folder of another user with EACCES; a folder of ours with wider access is
// narrowed to 0700.
std::expected<UniqueFd, std::error_code> open_private_folder(FileHandle parent, const std::string& name);

// The same for `folder`; its missing parents are created first, 0700 as by
// create_private_folders (parents that exist are left as they are).
std::expected<UniqueFd, std::error_code> open_private_folder(const std::filesystem::path& folder);

// Creates `folder` and each of its missing parents with mode 0700, whatever
// the process's umask; folders that already exist (a folder the user named
// among them) are left as they are, their mode, owner and files the user's.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Checks that `folder`, which exists, may hold this user's files: a folder
// (a link to one followed: a folder the user keeps elsewhere stays theirs) of
// the effective user in which no other user may write. Another user's fails
// with PrivateFolderError::OtherUser; one of ours that the group or others may
// write in fails with PrivateFolderError::OthersMayWrite, or, when `narrow`,
// loses those write bits (the product's own folders; a folder the user named
// keeps its mode and is refused).
std::error_code check_own_folder(const std::filesystem::path& folder, bool narrow);

// A product file's folder: creates `folder` as create_private_folders does and
// checks it and the maker's folder above it as check_own_folder does (narrowing
// both; another user's maker folder could swap this one). On failure `failed`
// names the folder at fault.
std::error_code create_own_file_folder(const std::filesystem::path& folder, std::filesystem::path& failed);

// Removes the folder `name` in the open folder `parent` with everything in
// it, through handles: no link is followed (a link inside goes as a link,
// its target stays), so nothing outside the folder is touched even when its
// path is swapped meanwhile. Goes on past entries it cannot remove and
// answers the first error.
std::error_code remove_folder_at(FileHandle parent, const std::string& name);

}  // namespace foundation

template <>
struct std::is_error_code_enum<foundation::PrivateFolderError> : std::true_type {};

// The Windows calls beneath the file rooms (private folders, regular files,
// folder walks, leftovers, replaced files), in one place: UTF-8 names to the
// system's UTF-16 and back, Win32 and NT errors as error codes, opening a
// name inside an open folder (no link followed), owners and access lists.
// Any thread may call these; the caller owns the handles they return.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/file_handle.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation::windows {

// FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE: an open that keeps
// no one from anything.
inline constexpr unsigned long kShareAll = 0x7;

// A Win32 error (GetLastError) as an error code: the generic category's
// value where POSIX has a name for it (ERROR_FILE_NOT_FOUND is ENOENT), so
// callers compare with std::errc on both systems; the system's otherwise.
std::error_code error_from(unsigned long code) noexcept;
std::error_code last_error() noexcept;
// An NTSTATUS of the NT calls, the same way.
std::error_code error_from_status(long status) noexcept;

// UTF-8 to UTF-16 and back. Text that is not valid gives an empty result
// and `ok` false: no name of ours is invalid, and one read from the system
// that is not valid UTF-16 is not ours either.
std::wstring widen(std::string_view utf8, bool* ok = nullptr);
std::string narrow(std::wstring_view utf16, bool* ok = nullptr);

// The path in its extended-length form, which the path-taking calls (CreateFileW,
// CreateDirectoryW, MoveFileExW, DeleteFileW, GetFileAttributesW,
// FindFirstFileExW, ...) accept past MAX_PATH whatever the host process's
// manifest says: made whole by GetFullPathNameW (the working folder put in
// front, `/` turned into `\`, `.` and `..` resolved), then given `\\?\` in
// front, or `\\?\UNC\` for a network path `\\server\share`. A path already
// in that form or naming a device (`\\.\...`, and NUL, CON, COM1, ... which
// the system names so) is left as given, so it still opens as that device;
// an empty path too, and one the system cannot make whole.
std::wstring extended_path(std::wstring_view path);

// Whom a new file or folder is for: kept private, it gets an access list
// that grants this user alone, protected from the parent's inherited
// entries; a folder's entries are inherited by what is made in it.
enum class Access { Inherited, Private };

// Opens the entry `name` (no separators) of the open folder `folder` with
// NtCreateFile: the name is looked up in that folder, whatever its path has
// become meanwhile. `options` are NtCreateFile's (FILE_DIRECTORY_FILE, ...);
// FILE_OPEN_REPARSE_POINT and synchronous I/O are always added, so a
// reparse point opens as itself (see is_link_at for wine).
std::expected<UniqueFd, std::error_code> open_at(FileHandle folder, std::wstring_view name, unsigned long access,
                                                 unsigned long share, unsigned long disposition, unsigned long options,
                                                 Access made = Access::Private);

// Opens a path (CreateFileW); a folder too. `follow`: a reparse point at the
// path's end is followed; otherwise it opens as itself.
std::expected<UniqueFd, std::error_code> open_path(const std::wstring& path, unsigned long access, unsigned long share,
                                                   unsigned long disposition, bool follow,
                                                   Access made = Access::Private);

// Creates the folder `path` with the private access list (EEXIST when
// something is there).
std::error_code create_private_folder(const std::wstring& path);

// Whether the open file or folder is a reparse point (a symbolic link, a
// junction), and whether it is a folder.
struct Attributes {
  bool link = false;
  bool folder = false;
};
std::expected<Attributes, std::error_code> attributes_of(FileHandle file);

// Whether the folder `folder` lists `name` as a reparse point. Windows opens
// a reparse point as itself (FILE_OPEN_REPARSE_POINT), and attributes_of
// tells it; wine opens a host's symbolic link as its target and shows what it
// is only in the folder's listing, so both are asked.
bool is_link_at(FileHandle folder, std::wstring_view name) noexcept;

// Whether the open file or folder's owner is this user (the process token's
// user, or its default owner: the Administrators group of an elevated run).
std::expected<bool, std::error_code> owned_by_us(FileHandle file);

// Whether the open file or folder's access list lets anyone but this user,
// the system or the administrators write in it (no list at all lets
// everyone); with `or_read`, read it too.
std::expected<bool, std::error_code> others_may_access(FileHandle file, bool or_read);

// Gives the open file or folder (opened with WRITE_DAC) the private access
// list of Access::Private.
std::error_code make_private(FileHandle file, bool folder);

// Removes the open entry (opened with DELETE): its name goes once every
// handle on it is closed (a handle that did not share deletion kept it from
// being opened so).
std::error_code remove_open_entry(FileHandle file) noexcept;

// The folder's path, for the calls that take one.
std::expected<std::wstring, std::error_code> path_of(FileHandle file);

}  // namespace foundation::windows

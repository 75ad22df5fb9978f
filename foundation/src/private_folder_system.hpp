// The system's side of private folders (private_folder_posix.cpp,
// private_folder_windows.cpp), for the parts every system shares
// (private_folder.cpp). Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/file_info.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation::detail {

// Opens the existing folder `folder` (a link to one followed) to open or
// create names inside it.
std::expected<UniqueFd, std::error_code> open_parent_folder(const std::filesystem::path& folder);

// Opens the folder `name` of the open folder `parent` to empty and remove it;
// a link in its place is refused, never followed.
std::expected<UniqueFd, std::error_code> open_folder_to_remove(FileHandle parent, const std::string& name);

// Removes the entry `name` of the open folder `folder`, of the kind `kind`
// (not a folder), as itself: a link goes as a link, its target stays.
std::error_code remove_entry_at(FileHandle folder, const std::string& name, FileKind kind);

// Removes the emptied folder `name` of `parent`, open as `folder`.
std::error_code remove_emptied_folder(FileHandle parent, const std::string& name, FileHandle folder);

}  // namespace foundation::detail

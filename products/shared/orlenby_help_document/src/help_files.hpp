// The help document's files as each system keeps them (help_files_posix.cpp,
// help_files_windows.cpp). Any thread; the caller owns the handles.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "foundation/unique_fd.hpp"

namespace orlenby_help_document::os {

// Where the help folders live: the user's runtime folder, else the user's
// cache folder, else the temporary folder; on Windows the user's local
// application data (LOCALAPPDATA, else the system's known folder).
std::filesystem::path help_base_folder();

// Opens the folder `path` (a link to one followed: the base is the user's).
std::expected<foundation::UniqueFd, std::error_code> open_folder(const std::filesystem::path& path);

// Creates or empties the file `path` to be written, for this user alone
// (0600; on Windows an access list that grants this user alone); a link in
// its place is not followed.
std::expected<foundation::UniqueFd, std::error_code> open_for_writing(const std::filesystem::path& path);

}  // namespace orlenby_help_document::os

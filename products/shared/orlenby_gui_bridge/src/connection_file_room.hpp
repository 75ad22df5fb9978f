// Between connection_file.cpp, which every system shares (record names and
// text, the folder's choice, the sweep), and the system's calls in
// connection_file_<system>.cpp, which CMake picks. Names are UTF-8; every
// call on a record goes through its open folder, so a folder swapped for a
// link meanwhile leads nowhere else. Any thread may call these.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "foundation/unique_fd.hpp"

namespace orlenby_gui_bridge::connection_file::detail {

// The folder records go to when the caller names none.
std::filesystem::path default_folder();

// Opens the folder `folder` for listing and for the calls below; `follow`:
// a link in its place is followed, else refused.
std::expected<foundation::UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder, bool follow);

// Whether `path` (not followed) belongs to another user.
bool of_other_user(const std::filesystem::path& path);

// Makes a new folder "<preferred>-XXXXXX" (six letters or digits) for this
// user alone and answers its path.
std::optional<std::filesystem::path> make_unique_folder(const std::filesystem::path& preferred);

// Creates the file `name` in the open folder for this user alone, for
// writing; fails when something is there.
std::expected<foundation::UniqueFd, std::error_code> create_new_at(foundation::FileHandle folder,
                                                                   const std::string& name);

// Removes the file `name` (a link goes as a link) of the open folder.
std::error_code remove_at(foundation::FileHandle folder, const std::string& name);

// Renames the file `from` of the open folder to `to`, replacing what is there.
std::error_code rename_at(foundation::FileHandle folder, const std::string& from, const std::string& to);

// Removes the file at `path` (a link goes as a link).
std::error_code remove_file(const std::filesystem::path& path);

}  // namespace orlenby_gui_bridge::connection_file::detail

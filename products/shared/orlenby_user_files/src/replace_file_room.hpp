// Between replace_file.cpp, which every system shares (temporary and lock
// file names, the in-process lock, the wait for another process), and the
// system's calls in replace_file_<system>.cpp, which CMake picks.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/unique_fd.hpp"

namespace orlenby_user_files::detail {

std::filesystem::path folder_of(const std::filesystem::path& path);

// The prefix of every temporary a write of `path` makes beside it:
// "." + its name + ".tmp-".
std::string temporary_prefix(const std::filesystem::path& path);

// What a write puts after the prefix: six of these letters (the ones
// mkostemp picks from).
inline constexpr std::string_view kTemporaryLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kTemporarySuffixLength = 6;

// Whether `suffix`, what follows temporary_prefix in a name, is one a write
// makes: six such letters, or the "<process id>-<count>" of earlier
// versions. A name the user gave a file there never is.
bool is_temporary_suffix(std::string_view suffix) noexcept;

// The system's side.

// Whether the entry at `path` is itself a link, not followed: a symbolic link;
// on Windows a symbolic link or a junction (std::filesystem's symlink_status
// follows them there).
bool is_link(const std::filesystem::path& path) noexcept;

// What the link at `path` leads to: one step on POSIX; the last target on
// Windows, where the system follows the whole chain. Empty when it cannot be
// told (a target that is gone).
std::filesystem::path link_target(const std::filesystem::path& path);

// Removes the temporaries that writes of `path` left behind: regular files of
// this user named temporary_prefix(path) and a suffix a write makes. The
// file's lock is held, so no write of it is under way.
void sweep_temporaries(const std::filesystem::path& path);

// Opens (making it when missing, for this user alone) the companion file
// that carries the lock; one this process may not write (another user's) is
// opened for reading: the lock needs no write access. A link in its place is
// refused.
std::expected<foundation::UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path);

// True when the exclusive lock on the open lock file was taken; false when
// another open of it holds it. Closing the file lets go.
std::expected<bool, std::error_code> try_lock_exclusive(foundation::FileHandle file);

}  // namespace orlenby_user_files::detail

// Reading the small files a user or another process can put in our way
// (settings, presets, connection records) without trusting what stands at
// the path: only a regular file is read, opening never blocks (a FIFO or a
// device in its place is refused, not waited on), and no more than a bound is
// ever read, whatever the file claims or grows to while it is read. Any thread
// may call these; the caller owns what they return.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/file_handle.hpp"

namespace foundation {

// Why a file was refused. Compare an error code with these values.
enum class RegularFileError {
  NotRegular = 1,  // "not a regular file": a FIFO, device or socket (a folder gives EISDIR)
  TooLarge,        // "larger than the limit"
  NotOwned,        // "owned by another user"
  DanglingLink,    // "a symbolic link to nothing"
};
const std::error_category& regular_file_category() noexcept;
std::error_code make_error_code(RegularFileError error) noexcept;

struct RegularFileRules {
  std::size_t max_bytes = 0;
  // Refuse a link in place of the file instead of following it (ELOOP).
  bool refuse_links = false;
  // Refuse a file of another user (RegularFileError::NotOwned).
  bool own_only = false;
};

// The whole content of the regular file `name` (UTF-8) in the open folder
// `folder`, read once, in one pass. A missing file gives the system's error
// (ENOENT, ENOTDIR), like every other failure to open it. On Windows a link
// is any reparse point, and one is refused with ELOOP as a link is here.
std::expected<std::string, std::error_code> read_regular_file_at(FileHandle folder, const char* name,
                                                                 const RegularFileRules& rules);

// The same for `path`.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              const RegularFileRules& rules);

}  // namespace foundation

template <>
struct std::is_error_code_enum<foundation::RegularFileError> : std::true_type {};

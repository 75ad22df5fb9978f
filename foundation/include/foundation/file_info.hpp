// What the system says of a file or folder, in the same words on every
// system. Any thread may call these.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "foundation/file_handle.hpp"

namespace foundation {

enum class FileKind {
  Regular,
  Folder,
  // A symbolic link; on Windows any reparse point (a symbolic link, a
  // junction, a mount point): a name that leads somewhere else.
  Link,
  // A FIFO, device or socket.
  Other,
};

// Which file it is: two names of one file, or one name before and after,
// have the same id while the file lives. (Device and inode; on Windows the
// volume's serial number and the file's index on it.)
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  FileKind kind = FileKind::Other;
  // Owned by this user: the effective user; on Windows the process token's
  // user (or its default owner, the Administrators group of an elevated run).
  bool ours = false;
  // How many names the file has.
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};
  FileId id;
};

// The open file or folder's own.
std::expected<FileInfo, std::error_code> file_info(FileHandle file);

// The entry `name` (UTF-8) of the open folder `folder`, a link's own (never its
// target's).
std::expected<FileInfo, std::error_code> file_info_at(FileHandle folder, const char* name);

}  // namespace foundation

// The system's handle of an open file or folder: here a file descriptor.
// The Windows side (system/windows) holds a HANDLE; CMake picks one of the two.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace foundation {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

inline bool is_open_file(FileHandle file) noexcept { return file >= 0; }

// Closes `file` and answers what the close reports: a write that failed late
// shows here. An interrupted close has closed the descriptor all the same,
// and counts as done.
inline std::error_code close_file(FileHandle file) noexcept {
  if (::close(file) == 0 || errno == EINTR) return {};
  return {errno, std::generic_category()};
}

}  // namespace foundation

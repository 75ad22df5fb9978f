// The system's handle of an open file or folder: here a HANDLE (void*, so
// that users need not see <windows.h>). The POSIX side (system/posix) holds a
// file descriptor; CMake picks one of the two.
#pragma once

#include <system_error>

namespace foundation {

using FileHandle = void*;
inline constexpr FileHandle kNoFile = nullptr;

// CreateFileW's INVALID_HANDLE_VALUE is no file either.
inline bool is_open_file(FileHandle file) noexcept {
  return file != nullptr && file != reinterpret_cast<FileHandle>(static_cast<long long>(-1));
}

// Closes `file` (CloseHandle) and answers what the close reports.
std::error_code close_file(FileHandle file) noexcept;

}  // namespace foundation

// Writing a whole buffer to an open file. Any thread may call it; it neither
// allocates nor locks.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <system_error>

#include "foundation/file_handle.hpp"

namespace foundation {

// Writes every byte, retrying after a signal; answers the error that stopped
// it (a write that took nothing counts as EIO), the rest unwritten.
std::error_code write_all(FileHandle file, std::string_view bytes) noexcept;

inline std::error_code write_all(FileHandle file, std::span<const unsigned char> bytes) noexcept {
  return write_all(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace foundation

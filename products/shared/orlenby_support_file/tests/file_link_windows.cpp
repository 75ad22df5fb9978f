#include <windows.h>

#include <system_error>

#include "file_link.hpp"

namespace orlenby_support_file {

// A symbolic link (a reparse point); the C++ library makes none on Windows.
bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0) {
    throw std::filesystem::filesystem_error("cannot make a link", target, link,
                                            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace orlenby_support_file

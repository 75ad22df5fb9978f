// A link to a file, made as each system makes one (file_link_posix.cpp,
// file_link_windows.cpp).
#pragma once

#include <filesystem>

namespace orlenby_support_file {

// False when the system makes no link there (wine answers success and
// makes nothing); throws std::filesystem::filesystem_error on an error.
bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace orlenby_support_file

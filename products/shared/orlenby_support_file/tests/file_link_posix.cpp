/*
 * Makes a symbolic link with the C++ library, which throws on failure.
 */
#include "file_link.hpp"

namespace orlenby_support_file {

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
  return true;
}

}  // namespace orlenby_support_file

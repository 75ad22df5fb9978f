/*
 * Chooses the base folder from the environment and opens folders and files with POSIX open,
 * returning an owned descriptor or the failed call's errno as an error_code.
 */
#include <fcntl.h>

#include <cerrno>

#include "foundation/seams.hpp"
#include "help_files.hpp"

namespace orlenby_help_document::os {

std::filesystem::path help_base_folder() {
  if (auto runtime = foundation::absolute_env_path("XDG_RUNTIME_DIR")) return *runtime;
  // A relative value counts as unset: XDG_CACHE_HOME=relative falls through to HOME.
  if (auto cache = foundation::absolute_env_path("XDG_CACHE_HOME")) return *cache;
  if (auto home = foundation::absolute_env_path("HOME")) return *home / ".cache";
  return foundation::temp_folder();
}

std::expected<foundation::UniqueFd, std::error_code> open_folder(const std::filesystem::path& path) {
  foundation::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(std::error_code(errno, std::generic_category()));
  return folder;
}

std::expected<foundation::UniqueFd, std::error_code> open_for_writing(const std::filesystem::path& path) {
  // A link as the last component fails with ELOOP, so its target is never truncated.
  foundation::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(std::error_code(errno, std::generic_category()));
  return file;
}

}  // namespace orlenby_help_document::os

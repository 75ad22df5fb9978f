#include "foundation/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "foundation/unique_fd.hpp"

namespace foundation {

namespace {

std::error_code errno_error() noexcept { return {errno, std::generic_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_regular_file_at(FileHandle folder, const char* name,
                                                                 const RegularFileRules& rules) {
  // O_NONBLOCK: opening a FIFO with no writer, or a device, returns at once;
  // what was opened is then checked, so nothing can be swapped in between.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (rules.refuse_links ? O_NOFOLLOW : 0);
  UniqueFd file(::openat(folder, name, flags));
  if (file.get() < 0) return std::unexpected(errno_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(RegularFileError::NotRegular));
  if (rules.own_only && info.st_uid != ::geteuid()) return std::unexpected(make_error_code(RegularFileError::NotOwned));
  const auto claimed = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  if (claimed > rules.max_bytes) return std::unexpected(make_error_code(RegularFileError::TooLarge));
  // Sized by what is read: the file may have changed since fstat. One byte
  // past the bound tells a file that grew too large.
  std::string text;
  text.resize(static_cast<std::size_t>(claimed) + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == text.size()) {
      if (size > rules.max_bytes) return std::unexpected(make_error_code(RegularFileError::TooLarge));
      text.resize(std::min(rules.max_bytes + 1, std::max<std::size_t>(size * 2, 4096)));
    }
    const ssize_t n = ::read(file.get(), text.data() + size, text.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > rules.max_bytes) return std::unexpected(make_error_code(RegularFileError::TooLarge));
  text.resize(size);
  return text;
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              const RegularFileRules& rules) {
  return read_regular_file_at(AT_FDCWD, path.c_str(), rules);
}

}  // namespace foundation

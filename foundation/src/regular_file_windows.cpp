#include "foundation/regular_file.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "foundation/unique_fd.hpp"
#include "foundation/windows_files.hpp"

namespace foundation {

namespace {

constexpr DWORD kReading = FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL;

std::error_code refused_link() { return std::make_error_code(std::errc::too_many_symbolic_link_levels); }

// Reads what was opened, checked first: nothing can be swapped in between.
std::expected<std::string, std::error_code> read_opened(FileHandle file, bool link, const RegularFileRules& rules) {
  const auto attributes = windows::attributes_of(file);
  if (!attributes) return std::unexpected(attributes.error());
  if (rules.refuse_links && (link || attributes->link)) return std::unexpected(refused_link());
  if (attributes->folder) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // A pipe, a console or a device is no file to read to its end.
  if (GetFileType(file) != FILE_TYPE_DISK) return std::unexpected(make_error_code(RegularFileError::NotRegular));
  if (rules.own_only) {
    const auto ours = windows::owned_by_us(file);
    if (!ours) return std::unexpected(ours.error());
    if (!*ours) return std::unexpected(make_error_code(RegularFileError::NotOwned));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return std::unexpected(windows::last_error());
  const auto claimed = static_cast<std::uint64_t>(std::max<LONGLONG>(size.QuadPart, 0));
  if (claimed > rules.max_bytes) return std::unexpected(make_error_code(RegularFileError::TooLarge));
  // Sized by what is read: the file may have changed since. One byte past
  // the bound tells a file that grew too large.
  std::string text;
  text.resize(static_cast<std::size_t>(claimed) + 1);
  std::size_t read = 0;
  for (;;) {
    if (read == text.size()) {
      if (read > rules.max_bytes) return std::unexpected(make_error_code(RegularFileError::TooLarge));
      text.resize(std::min(rules.max_bytes + 1, std::max<std::size_t>(read * 2, 4096)));
    }
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(text.size() - read, std::numeric_limits<DWORD>::max()));
    DWORD n = 0;
    if (!ReadFile(file, text.data() + read, asked, &n, nullptr)) return std::unexpected(windows::last_error());
    if (n == 0) break;
    read += n;
  }
  if (read > rules.max_bytes) return std::unexpected(make_error_code(RegularFileError::TooLarge));
  text.resize(read);
  return text;
}

}  // namespace

std::expected<std::string, std::error_code> read_regular_file_at(FileHandle folder, const char* name,
                                                                 const RegularFileRules& rules) {
  bool valid = true;
  const std::wstring wide = windows::widen(name, &valid);
  if (!valid || wide.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Opened as itself: a reparse point is then refused or, when links are
  // followed, opened again through its path.
  auto file = windows::open_at(folder, wide, kReading, windows::kShareAll, FILE_OPEN, 0);
  if (!file) return std::unexpected(file.error());
  const bool link = windows::is_link_at(folder, wide);
  const auto attributes = windows::attributes_of(file->get());
  if (!attributes) return std::unexpected(attributes.error());
  if (attributes->link && !rules.refuse_links) {
    const auto folder_path = windows::path_of(folder);
    if (!folder_path) return std::unexpected(folder_path.error());
    auto target = windows::open_path(*folder_path + L"\\" + wide, kReading, windows::kShareAll, OPEN_EXISTING,
                                     /*follow=*/true, windows::Access::Inherited);
    if (!target) return std::unexpected(target.error());
    return read_opened(target->get(), false, rules);
  }
  return read_opened(file->get(), link, rules);
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              const RegularFileRules& rules) {
  auto file = windows::open_path(path.native(), kReading, windows::kShareAll, OPEN_EXISTING, !rules.refuse_links,
                                 windows::Access::Inherited);
  if (!file) return std::unexpected(file.error());
  // Wine opens a host's symbolic link as its target; its folder's listing
  // still tells it.
  const DWORD listed = GetFileAttributesW(windows::extended_path(path.native()).c_str());
  const bool link = listed != INVALID_FILE_ATTRIBUTES && (listed & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return read_opened(file->get(), link, rules);
}

}  // namespace foundation

/*
 * Closes, writes and inspects files through Win32 handles. file_info_at opens the named entry
 * relative to the folder, puts it through file_info and then settles whether the name is a link,
 * so both lookups fill the record the same way. Failed Win32 calls are reported through
 * windows::last_error.
 */
#include <windows.h>

#include <algorithm>
#include <limits>

#include "foundation/file_info.hpp"
#include "foundation/windows_files.hpp"
#include "foundation/write_all.hpp"

namespace foundation {

std::error_code close_file(FileHandle file) noexcept {
  if (CloseHandle(file)) return {};
  return windows::last_error();
}

std::error_code write_all(FileHandle file, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so a longer range goes out in pieces: 5 GiB is first asked
    // for as 4294967295 bytes, and the loop goes on with whatever was not written.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return windows::last_error();
    // Success with nothing written would leave the range unchanged and the loop running forever.
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

namespace {

// FILETIME counts 100 ns from 1601; the system clock counts from 1970.
std::chrono::system_clock::time_point time_from(const FILETIME& time) noexcept {
  constexpr std::int64_t k1601To1970 = 116444736000000000;
  // The two halves join into one 64-bit count before the shift of epoch: 116444736010000000 leaves
  // 10000000 ticks, which times 100 is 1000000000 ns, one second into 1970.
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      k1601To1970;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ticks * 100)));
}

}  // namespace

std::expected<FileInfo, std::error_code> file_info(FileHandle file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::unexpected(windows::last_error());
  FileInfo out;
  // Tested before the directory attribute, because a link to a folder can carry both and must come
  // out as Link.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    out.kind = FileKind::Link;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out.kind = FileKind::Folder;
  } else if (GetFileType(file) == FILE_TYPE_DISK) {
    out.kind = FileKind::Regular;
  }
  // A file whose owner cannot be read (its list keeps us from it) is no file of ours.
  const auto ours = windows::owned_by_us(file);
  out.ours = ours && *ours;
  out.links = info.nNumberOfLinks;
  // The high half counts units of 4 GiB: high 1 and low 5 give 4294967301.
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified = time_from(info.ftLastWriteTime);
  out.id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return out;
}

std::expected<FileInfo, std::error_code> file_info_at(FileHandle folder, const char* name) {
  bool valid = true;
  const std::wstring wide = windows::widen(name, &valid);
  if (!valid) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // READ_CONTROL is the right needed to read the owner, which file_info asks for.
  auto entry = windows::open_at(folder, wide, FILE_READ_ATTRIBUTES | READ_CONTROL, windows::kShareAll, FILE_OPEN, 0);
  // Its owner kept from us: what it is can still be read.
  if (!entry && entry.error() == std::errc::permission_denied)
    entry = windows::open_at(folder, wide, FILE_READ_ATTRIBUTES, windows::kShareAll, FILE_OPEN, 0);
  if (!entry) return std::unexpected(entry.error());
  auto info = file_info(entry->get());
  // The name has the last word on the kind, over what file_info read from the handle.
  if (info && windows::is_link_at(folder, wide)) info->kind = FileKind::Link;
  return info;
}

}  // namespace foundation

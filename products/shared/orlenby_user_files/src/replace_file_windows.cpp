#include "orlenby_user_files/replace_file.hpp"

// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <utility>

#include "foundation/file_info.hpp"
#include "foundation/folder_entries.hpp"
#include "foundation/path_text.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/windows_files.hpp"
#include "foundation/write_all.hpp"
#include "replace_file_room.hpp"

namespace orlenby_user_files {

namespace {

namespace fs = std::filesystem;
namespace windows = foundation::windows;
using foundation::UniqueFd;
using namespace detail;

// How many names a write tries before it gives up: each is taken only when
// a file of that name is already there.
constexpr int kTemporaryNameTries = 100;

// How long a write waits for a reader that has the file open to let it go.
// Windows (and wine, whatever the reader shares) refuses to replace an open
// file; readers of these files (a scanner, an indexer, another host) hold
// them for moments.
constexpr std::chrono::milliseconds kOpenReaderWait{500};

// Moves `temp` over `path` in one step, written through; waits out a reader
// that has `path` open, up to kOpenReaderWait.
std::error_code move_over(const std::wstring& temp, const std::wstring& path) {
  auto pause = std::chrono::milliseconds(1);
  std::chrono::milliseconds waited{0};
  for (;;) {
    if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || waited >= kOpenReaderWait)
      return windows::error_from(error);
    std::this_thread::sleep_for(pause);
    waited += pause;
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// Moves `temp` over `path` as move_over does; a read-only `path` (which
// Windows refuses to replace) is made writable for the move, and the file
// that takes its place is read-only again, as POSIX keeps a replaced file's
// mode. A failed move leaves the old file read-only as it was.
std::error_code move_over_keeping_read_only(const std::wstring& temp, const std::wstring& path) {
  const DWORD old = GetFileAttributesW(path.c_str());
  const bool read_only =
      old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0 && (old & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (read_only && !SetFileAttributesW(path.c_str(), old & ~FILE_ATTRIBUTE_READONLY)) return windows::last_error();
  const std::error_code error = move_over(temp, path);
  if (!read_only) return error;
  if (error) {
    (void)SetFileAttributesW(path.c_str(), old);
    return error;
  }
  // The new content is in place by now: a mark that cannot be set back
  // fails no write.
  const DWORD made = GetFileAttributesW(path.c_str());
  if (made != INVALID_FILE_ATTRIBUTES) (void)SetFileAttributesW(path.c_str(), made | FILE_ATTRIBUTE_READONLY);
  return {};
}

std::error_code flush(foundation::FileHandle file) {
  if (!FlushFileBuffers(file)) return windows::last_error();
  return {};
}

// Writes through the open link target in place: the file keeps its identity
// and access list, and nothing is made beside it.
std::expected<void, std::error_code> write_in_place(UniqueFd file, std::string_view bytes) {
  const auto info = foundation::file_info(file.get());
  if (!info) return std::unexpected(info.error());
  if (info->kind != foundation::FileKind::Regular)
    return std::unexpected(make_error_code(foundation::RegularFileError::NotRegular));
  if (!info->ours) return std::unexpected(make_error_code(foundation::RegularFileError::NotOwned));
  std::error_code error = foundation::write_all(file.get(), bytes);
  if (!error && !SetEndOfFile(file.get())) error = windows::last_error();
  if (!error) error = flush(file.get());
  if (std::error_code closed = file.close(); !error) error = closed;
  if (error) return std::unexpected(error);
  return {};
}

// The access list of the regular file of ours at `path`, which its
// replacement takes, as POSIX takes its permission bits; none when there is
// no such file (the replacement keeps the list it was made with: for this
// user alone).
std::unique_ptr<std::byte[]> access_list_to_keep(const fs::path& path) {
  auto old = windows::open_path(path.native(), READ_CONTROL | FILE_READ_ATTRIBUTES, windows::kShareAll, OPEN_EXISTING,
                                /*follow=*/false, windows::Access::Inherited);
  if (!old) return nullptr;
  const auto info = foundation::file_info(old->get());
  if (!info || info->kind != foundation::FileKind::Regular || !info->ours) return nullptr;
  DWORD size = 0;
  (void)GetKernelObjectSecurity(old->get(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto descriptor = std::make_unique<std::byte[]>(size);
  if (!GetKernelObjectSecurity(old->get(), DACL_SECURITY_INFORMATION, descriptor.get(), size, &size)) return nullptr;
  return descriptor;
}

// A new temporary beside `path` (temporary_prefix and six random letters),
// made exclusively for this user alone; another name is tried while one is
// taken.
std::expected<std::pair<fs::path, UniqueFd>, std::error_code> create_temporary_beside(const fs::path& path) {
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kTemporaryLetters.size() - 1);
  const fs::path folder = folder_of(path);
  std::error_code error = std::make_error_code(std::errc::file_exists);
  for (int attempt = 0; attempt < kTemporaryNameTries && error == std::errc::file_exists; ++attempt) {
    std::string name = temporary_prefix(path);
    for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) name += kTemporaryLetters[pick(random)];
    fs::path temp = folder / foundation::path_from_utf8(name);
    auto file = windows::open_path(temp.native(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, CREATE_NEW,
                                   /*follow=*/false, windows::Access::Private);
    if (file) return std::pair{std::move(temp), std::move(*file)};
    error = file.error();
  }
  return std::unexpected(error);
}

// Writes a new file beside `path` and moves it over `path` in one step
// (MoveFileExW with MOVEFILE_REPLACE_EXISTING, written through, so no
// folder needs flushing after): a reader sees the old file or the new one,
// and a failure leaves the old one as it was. (ReplaceFileW keeps more of the old file, but one of its failures
// leaves neither file under the name.)
std::expected<void, std::error_code> replace_by_rename(const fs::path& path, std::string_view bytes) {
  const auto kept = access_list_to_keep(path);
  auto temporary = create_temporary_beside(path);
  if (!temporary) return std::unexpected(temporary.error());
  auto& [temp, file] = *temporary;
  std::error_code error;
  if (kept && !SetKernelObjectSecurity(file.get(), DACL_SECURITY_INFORMATION, kept.get()))
    error = windows::last_error();
  if (!error) error = foundation::write_all(file.get(), bytes);
  if (!error) error = flush(file.get());
  if (std::error_code closed = file.close(); !error) error = closed;
  const std::wstring from = windows::extended_path(temp.native());
  const std::wstring to = windows::extended_path(path.native());
  if (!error) error = move_over_keeping_read_only(from, to);
  if (error) {
    DeleteFileW(from.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

namespace detail {

bool is_link(const fs::path& path) noexcept {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(windows::extended_path(path.native()).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  // The tag tells a link from a reparse point that stands for the file
  // itself (a cloud placeholder, a deduplicated file); wine lists a host's
  // link with none.
  const DWORD tag = found.dwReserved0;
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0);
}

fs::path link_target(const fs::path& path) {
  auto opened = windows::open_path(path.native(), FILE_READ_ATTRIBUTES, windows::kShareAll, OPEN_EXISTING,
                                   /*follow=*/true, windows::Access::Inherited);
  if (!opened) return {};
  auto final_path = windows::path_of(opened->get());
  if (!final_path) return {};
  // The system's answer in its long form: \\?\C:\... or \\?\UNC\server\...
  std::wstring target = std::move(*final_path);
  if (target.starts_with(L"\\\\?\\UNC\\")) {
    target.replace(0, 8, L"\\\\");
  } else if (target.starts_with(L"\\\\?\\")) {
    target.erase(0, 4);
  }
  return fs::path(std::move(target));
}

void sweep_temporaries(const fs::path& path) {
  const std::string prefix = temporary_prefix(path);
  auto folder = windows::open_path(folder_of(path).native(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, windows::kShareAll,
                                   OPEN_EXISTING, /*follow=*/true, windows::Access::Inherited);
  if (!folder) return;
  foundation::for_each_entry(folder->get(), [&](const foundation::FolderEntry& entry) {
    const std::string_view name = entry.name();
    if (!name.starts_with(prefix) || !is_temporary_suffix(name.substr(prefix.size()))) return;
    // One that went meanwhile is no longer in the way.
    const auto& info = entry.info();
    if (!info || info->kind != foundation::FileKind::Regular || !info->ours) return;
    const auto temporary = windows::open_at(folder->get(), windows::widen(name), DELETE, windows::kShareAll, FILE_OPEN,
                                            FILE_NON_DIRECTORY_FILE);
    if (temporary) (void)windows::remove_open_entry(temporary->get());
  });
}

std::expected<UniqueFd, std::error_code> open_lock_file(const fs::path& path) {
  auto file = windows::open_path(path.native(), GENERIC_READ | GENERIC_WRITE, windows::kShareAll, OPEN_ALWAYS,
                                 /*follow=*/false, windows::Access::Private);
  if (!file && file.error() == std::errc::permission_denied)
    file = windows::open_path(path.native(), GENERIC_READ, windows::kShareAll, OPEN_EXISTING, false,
                              windows::Access::Inherited);
  if (!file) return file;
  // A reparse point in its place opened as itself: refused, as O_NOFOLLOW
  // refuses a link.
  const auto attributes = windows::attributes_of(file->get());
  if (!attributes) return std::unexpected(attributes.error());
  if (attributes->link || attributes->folder)
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  return file;
}

std::expected<bool, std::error_code> try_lock_exclusive(foundation::FileHandle file) {
  // Over its first byte: the companion file holds nothing, and a lock may
  // reach past a file's end.
  OVERLAPPED at{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  return std::unexpected(windows::error_from(error));
}

}  // namespace detail

std::expected<void, std::error_code> write_whole_file(const fs::path& path, std::string_view bytes) try {
  if (is_link(path)) {
    // Opened without creating: a link that leads nowhere makes nothing at its end.
    auto target = windows::open_path(path.native(), GENERIC_WRITE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, /*follow=*/true,
                                     windows::Access::Inherited);
    if (target) return write_in_place(std::move(*target), bytes);
    if (target.error() != std::errc::no_such_file_or_directory) return std::unexpected(target.error());
  }
  return replace_by_rename(path, bytes);
} catch (const fs::filesystem_error& error) {
  // A name UTF-16 allows but UTF-8 cannot carry (a lone surrogate) names no
  // temporary of ours: refused, before anything is made.
  return std::unexpected(error.code());
}

}  // namespace orlenby_user_files

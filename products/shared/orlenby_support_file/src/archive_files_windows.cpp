#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <limits>
#include <vector>

#include "archive_files.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/windows_files.hpp"

namespace orlenby_support_file::os {
namespace windows = foundation::windows;
namespace {

// A regular file of mode 0600 in the archive, as the product's own files are
// on POSIX.
constexpr std::uint32_t kPrivateFileMode = 0100600;

std::expected<std::wstring, std::error_code> wide_name(const std::string& name) {
  bool ok = false;
  std::wstring wide = windows::widen(name, &ok);
  if (!ok || wide.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return wide;
}

}  // namespace

std::expected<foundation::UniqueFd, std::error_code> create_new_file_at(foundation::FileHandle folder,
                                                                        const std::string& name) {
  const auto wide = wide_name(name);
  if (!wide) return std::unexpected(wide.error());
  // DELETE: the file is renamed into place through this handle.
  return windows::open_at(folder, *wide, FILE_GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE,
                          FILE_NON_DIRECTORY_FILE, windows::Access::Private);
}

std::error_code remove_file_at(foundation::FileHandle folder, const std::string& name) {
  const auto wide = wide_name(name);
  if (!wide) return wide.error();
  // A reparse point opens as itself (open_at), and goes as itself.
  auto file = windows::open_at(folder, *wide, DELETE, windows::kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!file) return file.error();
  return windows::remove_open_entry(file->get());
}

namespace {

// Renames the open file to `name`: within `root` when given, else a full NT path.
std::error_code rename_open_file(HANDLE file, HANDLE root, const std::wstring& name) {
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  if (name_bytes > std::numeric_limits<DWORD>::max() / 2) return std::make_error_code(std::errc::filename_too_long);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name.data(), name_bytes);
  if (!SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return windows::last_error();
  }
  return {};
}

}  // namespace

// Through the open file, its new name looked up in the open folder: neither
// path is read again. Wine takes no folder for the new name: there it is
// the folder's path as the folder's handle names it now.
std::error_code rename_at(foundation::FileHandle folder, foundation::FileHandle file, const std::string&,
                          const std::string& to) {
  const auto wide = wide_name(to);
  if (!wide) return wide.error();
  const std::error_code error = rename_open_file(file, folder, *wide);
  if (error != std::errc::invalid_argument) return error;
  auto folder_path = windows::path_of(folder);
  if (!folder_path) return folder_path.error();
  // GetFinalPathNameByHandleW's \\?\ prefix, as the NT name \??\.
  if (folder_path->starts_with(L"\\\\?\\")) folder_path->replace(0, 4, L"\\??\\");
  return rename_open_file(file, nullptr, *folder_path + L"\\" + *wide);
}

std::error_code sync_file(foundation::FileHandle file) {
  if (!FlushFileBuffers(file)) return windows::last_error();
  return {};
}

// The file system keeps a rename on its own.
std::error_code sync_folder(foundation::FileHandle) { return {}; }

std::expected<SourceFile, std::error_code> open_source_file(const std::filesystem::path& path) {
  auto file = windows::open_path(path.wstring(), FILE_READ_DATA | FILE_READ_ATTRIBUTES, windows::kShareAll,
                                 OPEN_EXISTING, /*follow=*/false, windows::Access::Inherited);
  if (!file) return std::unexpected(file.error());
  const auto attributes = windows::attributes_of(file->get());
  if (!attributes) return std::unexpected(attributes.error());
  if (attributes->link) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  // A folder, a pipe or a device is no file to copy.
  if (attributes->folder || GetFileType(file->get()) != FILE_TYPE_DISK) {
    return std::unexpected(make_error_code(foundation::RegularFileError::NotRegular));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file->get(), &size)) return std::unexpected(windows::last_error());
  return SourceFile{std::move(*file), static_cast<std::uint64_t>(size.QuadPart), kPrivateFileMode};
}

std::expected<std::size_t, std::error_code> read_at(foundation::FileHandle file, char* data, std::size_t size,
                                                    std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  if (!ReadFile(file, data, wanted, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(windows::last_error());
  }
  return got;
}

// Over a duplicate of the handle, read and written where its file pointer is.
zlib_filefunc64_def file_functions(std::error_code* error) {
  zlib_filefunc64_def functions{};
  functions.opaque = error;
  functions.zopen64_file = [](voidpf opaque, const void* handle, int) -> voidpf {
    HANDLE copy = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, *static_cast<const HANDLE*>(handle), process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      *static_cast<std::error_code*>(opaque) = windows::last_error();
      return nullptr;
    }
    return copy;
  };
  functions.zread_file = [](voidpf opaque, voidpf stream, void* bytes, uLong size) -> uLong {
    DWORD got = 0;
    if (!ReadFile(stream, bytes, size, &got, nullptr)) *static_cast<std::error_code*>(opaque) = windows::last_error();
    return got;
  };
  functions.zwrite_file = [](voidpf opaque, voidpf stream, const void* bytes, uLong size) -> uLong {
    DWORD written = 0;
    if (!WriteFile(stream, bytes, size, &written, nullptr) || written != size) {
      *static_cast<std::error_code*>(opaque) = windows::last_error();
    }
    return written;
  };
  functions.ztell64_file = [](voidpf opaque, voidpf stream) -> ZPOS64_T {
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(stream, LARGE_INTEGER{}, &at, FILE_CURRENT)) {
      *static_cast<std::error_code*>(opaque) = windows::last_error();
      return static_cast<ZPOS64_T>(-1);
    }
    return static_cast<ZPOS64_T>(at.QuadPart);
  };
  functions.zseek64_file = [](voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) -> long {
    const DWORD from = origin == ZLIB_FILEFUNC_SEEK_CUR   ? FILE_CURRENT
                       : origin == ZLIB_FILEFUNC_SEEK_END ? FILE_END
                                                          : FILE_BEGIN;
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(stream, distance, nullptr, from)) return 0;
    *static_cast<std::error_code*>(opaque) = windows::last_error();
    return -1;
  };
  functions.zclose_file = [](voidpf opaque, voidpf stream) -> int {
    if (CloseHandle(stream)) return 0;
    *static_cast<std::error_code*>(opaque) = windows::last_error();
    return -1;
  };
  functions.zerror_file = [](voidpf opaque, voidpf) -> int { return *static_cast<std::error_code*>(opaque) ? -1 : 0; };
  return functions;
}

}  // namespace orlenby_support_file::os

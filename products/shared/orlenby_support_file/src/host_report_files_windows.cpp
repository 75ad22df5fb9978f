#include <windows.h>

#include <system_error>

#include "host_report_files.hpp"

namespace orlenby_support_file::os {
namespace {

std::string error_text(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// A listing handle that closes when it goes.
struct Search {
  HANDLE handle;
  ~Search() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

// A regular file: neither a folder nor a reparse point (a link or a
// junction, whose own kind counts), nor a device.
bool is_regular(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// An entry's name as UTF-8; empty when it is not valid UTF-16 (no dump's name).
std::string utf8_name(const wchar_t* name) {
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();  // the terminating null
  return utf8;
}

}  // namespace

// What an entry is comes from the listing itself, which never follows a link.
std::vector<ListedFile> list_regular_files(const std::filesystem::path& folder,
                                           std::vector<UnreadableHostReport>& unreadable) {
  std::vector<ListedFile> files;
  WIN32_FIND_DATAW entry{};
  const Search search{FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH)};
  if (search.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing folder, or a missing folder on its path, gives nothing; a
    // file in its place is no folder to list.
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (!missing) {
      unreadable.push_back({folder, "read_dir", error_text(error)});
    } else if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
      unreadable.push_back({folder, "read_dir", error_text(ERROR_DIRECTORY)});
    }
    return files;
  }
  do {
    if (!is_regular(entry.dwFileAttributes)) continue;
    const auto modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32) | entry.ftLastWriteTime.dwLowDateTime);
    files.push_back({folder / std::wstring_view(entry.cFileName), utf8_name(entry.cFileName), modified});
  } while (FindNextFileW(search.handle, &entry) != 0);
  if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
    unreadable.push_back({folder, "read_dir_entry", error_text(error)});
  }
  return files;
}

std::expected<std::uint64_t, std::string> file_size(const std::filesystem::path& path) {
  // The attributes of the entry itself: a link's own, never its target's.
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info) == 0) {
    return std::unexpected(error_text(GetLastError()));
  }
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace orlenby_support_file::os

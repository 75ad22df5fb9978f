#include <windows.h>
// After windows.h, which they use without including it.
#include <knownfolders.h>
#include <shlobj.h>

#include "foundation/seams.hpp"
#include "foundation/windows_files.hpp"
#include "help_files.hpp"

namespace orlenby_help_document::os {
namespace windows = foundation::windows;

// LOCALAPPDATA as the environment names it (UTF-16, through the seam), else
// the folder the system knows for it.
std::filesystem::path help_base_folder() {
  if (auto local = foundation::absolute_env_path("LOCALAPPDATA")) return *local;
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known))) {
    std::filesystem::path folder(known);
    CoTaskMemFree(known);
    if (folder.is_absolute()) return folder;
  } else {
    CoTaskMemFree(known);
  }
  return foundation::temp_folder();
}

std::expected<foundation::UniqueFd, std::error_code> open_folder(const std::filesystem::path& path) {
  return windows::open_path(path.wstring(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                            windows::kShareAll, OPEN_EXISTING, /*follow=*/true, windows::Access::Inherited);
}

std::expected<foundation::UniqueFd, std::error_code> open_for_writing(const std::filesystem::path& path) {
  return windows::open_path(path.wstring(), FILE_GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS,
                            /*follow=*/false, windows::Access::Private);
}

}  // namespace orlenby_help_document::os

// A fresh folder under the system temporary folder (the user's own, private
// to them), its name random and made only if no one made it first. The POSIX
// side: system/posix.
#pragma once

#include <windows.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

inline std::filesystem::path make_temp_folder(std::string_view prefix) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += '-';
    for (int i = 0; i < 6; ++i) name += kLetters[random() % kLetters.size()];
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot create a temporary folder");
}

}  // namespace test_support

// A path's text as UTF-8, whatever the system's own form of it (bytes on
// POSIX, UTF-16 on Windows, where path::string() would use the ANSI code
// page), and a path from UTF-8 text: for logs, messages and names built from
// a path's parts. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace foundation {

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace foundation

// UTF-8 text to and from the UTF-16 of the Win32 calls, for the client's
// Windows sources. Any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace crash_report::os {

// UTF-16 of UTF-8 text; invalid sequences become U+FFFD.
inline std::wstring wide_of(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return wide;
}

// UTF-8 of UTF-16 text; unpaired surrogates become U+FFFD.
inline std::string utf8_of(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace crash_report::os

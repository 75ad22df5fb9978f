#include <windows.h>

#include <string>

#include "environment.hpp"

namespace foundation::detail {

// The process's own environment block in UTF-16 (getenv's copy would be in
// the ANSI code page: a user folder named beyond it loses its letters),
// converted to UTF-8. An unpaired surrogate, which no UTF-8 text holds,
// becomes U+FFFD.
std::optional<std::string> system_env_var(std::string_view name) {
  const int name_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                              static_cast<int>(name.size()), nullptr, 0);
  if (name.empty() || name_length <= 0) return std::nullopt;
  std::wstring wide_name(static_cast<std::size_t>(name_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()), wide_name.data(),
                      name_length);
  if (wide_name.find(L'\0') != std::wstring::npos) return std::nullopt;

  std::wstring value;
  for (DWORD size = 256;;) {
    value.resize(size);
    SetLastError(ERROR_SUCCESS);
    const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (got == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      value.clear();  // set, and empty
      break;
    }
    // Too small: `got` is the size needed, its terminator counted. The
    // variable may grow meanwhile, so ask again.
    if (got >= size) {
      size = got;
      continue;
    }
    value.resize(got);
    break;
  }
  if (value.empty()) return std::string();
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace foundation::detail

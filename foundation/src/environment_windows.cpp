#include <windows.h>

#include <string>

#include "environment.hpp"
#include "foundation/windows_files.hpp"

namespace foundation::detail {

// The process's own environment block in UTF-16 (getenv's copy would be in
// the ANSI code page: a user folder named beyond it loses its letters), as
// UTF-8. A value that is not valid UTF-16 (an unpaired surrogate) has no
// UTF-8 form and reads as unset.
std::optional<std::string> system_env_var(std::string_view name) {
  bool ok = false;
  const std::wstring wide_name = windows::widen(name, &ok);
  if (!ok || wide_name.empty() || wide_name.find(L'\0') != std::wstring::npos) return std::nullopt;
  std::wstring value;
  for (DWORD size = 256;;) {
    value.resize(size);
    SetLastError(ERROR_SUCCESS);
    const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // 0 is an empty value as well as an error.
    if (got == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::string();
    }
    // Too small: `got` is the size needed, its terminator counted. The
    // variable may grow meanwhile, so it is asked again.
    if (got < size) {
      value.resize(got);
      break;
    }
    size = got;
  }
  std::string text = windows::narrow(value, &ok);
  if (!ok) return std::nullopt;
  return text;
}

}  // namespace foundation::detail

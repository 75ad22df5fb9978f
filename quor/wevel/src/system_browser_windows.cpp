// open_in_system_browser on Windows: the shell's "open" verb, which hands the
// URL to the user's default browser or mail program.
#include <shellapi.h>
#include <windows.h>

#include <string>

#include "internal.hpp"
#include "wevel/builder.hpp"

namespace wevel {

void open_in_system_browser(std::string_view url) {
  if (!(url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:"))) return;
  const std::wstring wide = to_wide(url);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace wevel

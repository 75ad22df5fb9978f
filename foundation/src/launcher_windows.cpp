// The launcher's Windows side: the shell (ShellExecuteExW) opens web
// addresses, folders and the user guide's pages, and nothing else.
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "foundation/windows_files.hpp"
#include "launcher_system.hpp"
#include "shell_target.hpp"

namespace foundation {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char wanted, char c) { return std::tolower(static_cast<unsigned char>(c)) == wanted; });
}

bool is_web_address(std::string_view target) noexcept {
  std::string_view rest;
  if (starts_with_ignoring_case(target, "https://")) {
    rest = target.substr(8);
  } else if (starts_with_ignoring_case(target, "http://")) {
    rest = target.substr(7);
  } else {
    return false;
  }
  // No space, control or non-ASCII character: the shell gets the address
  // exactly as a browser's address bar would show it.
  return !rest.empty() && std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::expected<std::wstring, std::string> utf16_of(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::unexpected(std::string("not UTF-8 text"));
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

bool is_page_name(const std::filesystem::path& path) {
  std::wstring extension = path.extension().wstring();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; });
  return extension == L".html" || extension == L".htm";
}

std::string system_message(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

}  // namespace

std::expected<ShellTarget, std::string> shell_target(std::string_view target) {
  if (is_web_address(target)) return ShellTarget{ShellTargetKind::WebAddress, *utf16_of(target)};
  auto wide = utf16_of(target);
  if (!wide) return std::unexpected(std::move(wide).error());
  const std::filesystem::path path(*wide);
  if (wide->empty() || !path.is_absolute())
    return std::unexpected(std::string("neither a web address nor an absolute path"));
  const DWORD attributes = GetFileAttributesW(windows::extended_path(*wide).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(system_message(GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ShellTarget{ShellTargetKind::Folder, std::move(*wide)};
  if (is_page_name(path)) return ShellTarget{ShellTargetKind::Page, std::move(*wide)};
  return std::unexpected(std::string("neither a folder nor a page: files of other kinds are not opened"));
}

std::expected<void, std::string> open_with_system_handler(std::string_view target) {
  auto checked = shell_target(target);
  if (!checked) return std::unexpected(fmt::format("refused to open it: {}", checked.error()));
  // The shell may hand the target to extensions that need COM on the thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = checked->file.c_str();
  info.nShow = SW_SHOWNORMAL;
  // A folder and a page are opened as their class is, whatever the name
  // now stands for: a folder in the file manager, a page in the browser.
  if (checked->kind != ShellTargetKind::WebAddress) {
    info.fMask |= SEE_MASK_CLASSNAME;
    info.lpClass = checked->kind == ShellTargetKind::Folder ? L"Folder" : L".html";
  }
  const bool opened = ShellExecuteExW(&info) != FALSE;
  const DWORD error = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!opened) return std::unexpected(fmt::format("the shell failed to open it: {}", system_message(error)));
  return {};
}

}  // namespace foundation

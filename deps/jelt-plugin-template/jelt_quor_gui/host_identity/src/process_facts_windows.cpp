#include <windows.h>

#include <string>
#include <vector>

#include "process_facts_system.hpp"

namespace jelt_quor_gui::host_identity::os {
namespace {

// UTF-16 from the system as UTF-8; nothing when it is not valid UTF-16.
std::optional<std::string> utf8_of(const wchar_t* text, int length) {
  if (length == 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace

std::optional<std::string> read_executable_path() {
  // The buffer grows until the whole path fits: a long path (\\?\ form) may
  // run to 32,767 characters.
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) return utf8_of(path.data(), static_cast<int>(length));
    if (path.size() >= 32'768) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

// The version the system itself reports (RtlGetVersion), not the one a
// program without a compatibility manifest is told (GetVersionEx).
std::optional<std::string> read_os_version() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  const auto get_version =
      reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (get_version == nullptr) return std::nullopt;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (get_version(&info) != 0) return std::nullopt;
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

}  // namespace jelt_quor_gui::host_identity::os

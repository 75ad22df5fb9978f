// What the Windows tree's entry tests share: the plug-in library under test
// (VANTREL_PLUGIN_PATH, set by the build), UTF-8 text of a wide string, and a
// host that offers nothing and asks for nothing.
#pragma once

#include <windows.h>

#include <clap/clap.h>

#include <string>

namespace vantrel_entry_tests {

inline constexpr const wchar_t* kPluginPath = VANTREL_PLUGIN_PATH;
inline constexpr const char* kPluginId = "com.orlenby.vantrel-pro";

inline std::string utf8_of(const std::wstring& wide) {
  std::string text(static_cast<std::size_t>(::WideCharToMultiByte(
                       CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr)),
                   '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                        static_cast<int>(text.size()), nullptr, nullptr);
  return text;
}

inline constexpr clap_host kNullHost{
    .clap_version = CLAP_VERSION_INIT,
    .host_data = nullptr,
    .name = "entry test",
    .vendor = "",
    .url = "",
    .version = "1",
    .get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; },
    .request_restart = [](const clap_host*) {},
    .request_process = [](const clap_host*) {},
    .request_callback = [](const clap_host*) {},
};

}  // namespace vantrel_entry_tests

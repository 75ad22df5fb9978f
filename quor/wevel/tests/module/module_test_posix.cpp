// A host loads the plug-in, opens and closes its editor and unloads it,
// three times in one process: the run loop's and the web view's windows are
// made with the module's own handle and classes of its own, and nothing stays
// registered after the unload (the stand-in's side of the promise the Windows
// DLL keeps under wine64, tests/windows/windows_test.cpp).
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace wevel::test {
namespace {

std::vector<std::wstring> lines(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::wstringstream stream(text);
  for (std::wstring line; std::getline(stream, line);) out.push_back(line);
  return out;
}

bool class_registered(HINSTANCE module, const std::wstring& name) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  return GetClassInfoExW(module, name.c_str(), &info) != FALSE;
}

using ModuleTest = WevelTest;

TEST_F(ModuleTest, LoadUseUnloadThreeTimesLeavesNoClass) {
  using Probe = const wchar_t* (*)(HWND);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    void* library = dlopen(WEVEL_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto probe = reinterpret_cast<Probe>(dlsym(library, "probe_use_windows"));
    ASSERT_NE(probe, nullptr);
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(probe), &module));
    EXPECT_NE(module, GetModuleHandleW(nullptr));
    const auto windows = lines(probe(host_));
    ASSERT_EQ(windows.size(), 2u);
    std::vector<std::wstring> classes;
    for (const auto& line : windows) {
      EXPECT_TRUE(line.ends_with(L" own")) << std::string(line.begin(), line.end());
      classes.push_back(line.substr(0, line.find(L' ')));
    }
    EXPECT_TRUE(classes[0].starts_with(L"KarvaneCoreMessageWindow_"));
    EXPECT_TRUE(classes[1].starts_with(L"WEVEL_WEBVIEW_"));
    for (const auto& name : classes) EXPECT_FALSE(class_registered(module, name));
    ASSERT_EQ(dlclose(library), 0);
    for (const auto& name : classes) {
      EXPECT_FALSE(class_registered(module, name));
      EXPECT_FALSE(class_registered(GetModuleHandleW(nullptr), name));
    }
  }
}

}  // namespace
}  // namespace wevel::test

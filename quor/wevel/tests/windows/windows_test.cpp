// The web-view layer and the run loop on Windows itself (run under wine64):
// UTF-16 text through the Win32 calls, and window classes that leave with the
// module that registered them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "internal.hpp"

namespace {

// Text beyond the Basic Multilingual Plane (emoji, a CJK Extension B letter)
// beside CJK and Latin letters: the UTF-16 code units each takes.
struct TextCase {
  std::string utf8;
  std::size_t utf16_units;
};
const std::vector<TextCase> kTexts = {
    {"Vantrel Pro", 11},
    {"\xE9\x9F\xB3\xE9\x87\x8F", 2},                                                       // 音量
    {"\xF0\x9F\x8E\x9B Clip \xF0\x9F\x8E\x9A", 10},                                        // 🎛 Clip 🎚
    {"\xF0\xA0\x80\x8B\xE5\xA3\xB0 \xF0\x9F\x98\x80", 6},                                  // 𠀋声 😀
    {"\xE3\x83\x97\xE3\x83\xAA\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88 \xF0\x9F\x8E\xB5", 8},  // プリセット 🎵
};

TEST(WindowsText, Utf8TravelsAsUtf16AndBack) {
  for (const auto& text : kTexts) {
    const std::wstring wide = wevel::to_wide(text.utf8);
    EXPECT_EQ(wide.size(), text.utf16_units) << text.utf8;
    EXPECT_EQ(wevel::from_wide(wide), text.utf8);
  }
  // An unpaired surrogate is no character.
  EXPECT_EQ(wevel::from_wide(std::wstring(1, static_cast<wchar_t>(0xD83C))), "\xEF\xBF\xBD");
}

TEST(WindowsText, WindowTitlesKeepTextBeyondTheBasicPlane) {
  for (const auto& text : kTexts) {
    HWND window = CreateWindowExW(0, L"STATIC", wevel::to_wide(text.utf8).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr) << GetLastError();
    wchar_t title[128] = {};
    const int length = GetWindowTextW(window, title, 128);
    EXPECT_EQ(static_cast<std::size_t>(length), text.utf16_units);
    EXPECT_EQ(wevel::from_wide(std::wstring_view(title, static_cast<std::size_t>(length))), text.utf8);
    DestroyWindow(window);
  }
}

// A folder of the test's own under the temporary folder, removed at the end.
struct Folder {
  Folder() : root(std::filesystem::temp_directory_path() / ("wevel-text-" + std::to_string(GetCurrentProcessId()))) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directory(root);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  const std::filesystem::path& path() const { return root; }
  std::filesystem::path root;
};

TEST(WindowsText, PathsKeepTextBeyondTheBasicPlane) {
  Folder folder;
  for (const auto& text : kTexts) {
    const std::filesystem::path path = folder.path() / wevel::path_from_wide(wevel::to_wide(text.utf8));
    ASSERT_TRUE(std::filesystem::create_directory(path)) << text.utf8;
    EXPECT_EQ(path.filename().wstring(), wevel::to_wide(text.utf8));
    EXPECT_EQ(wevel::path_to_utf8(path.filename()), text.utf8);
  }
  std::size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const auto name = wevel::path_to_utf8(entry.path().filename());
    ASSERT_TRUE(name.has_value());
    found += std::ranges::count_if(kTexts, [&](const TextCase& text) { return text.utf8 == *name; });
  }
  EXPECT_EQ(found, kTexts.size());
  // A path with an unpaired surrogate has no UTF-8 form.
  EXPECT_FALSE(wevel::path_to_utf8(std::filesystem::path(std::wstring(1, static_cast<wchar_t>(0xDC00)))).has_value());
}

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

// A host loads the plug-in, opens and closes its editor and unloads it,
// three times in one process: each time the classes were the module's own,
// and nothing stays registered after the unload.
TEST(WindowsModule, LoadUseUnloadThreeTimesLeavesNoClass) {
  using Probe = int (*)(wchar_t*, int);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HMODULE module = LoadLibraryW(L"wevel_probe_module.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    auto probe = reinterpret_cast<Probe>(reinterpret_cast<void (*)()>(GetProcAddress(module, "probe_use_windows")));
    ASSERT_NE(probe, nullptr);
    std::wstring text(4096, L'\0');
    const int needed = probe(text.data(), static_cast<int>(text.size()));
    ASSERT_GT(needed, 0);
    ASSERT_LT(needed, static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(needed - 1));
    const auto all = lines(text);
    const auto split = std::ranges::find(all, L"--");
    ASSERT_NE(split, all.end());
    const std::vector<std::wstring> created(all.begin(), split);
    const std::vector<std::wstring> classes(split + 1, all.end());
    ASSERT_EQ(classes.size(), 2u);
    const std::wstring loop_class = classes[0].substr(0, classes[0].find(L' '));
    const std::wstring container_class = classes[1];
    EXPECT_EQ(classes[0], loop_class + L" registered");
    // The run loop's window and the web view's container, each made with
    // the DLL's handle.
    EXPECT_THAT(created, ::testing::Contains(loop_class + L" own"));
    EXPECT_THAT(created, ::testing::Contains(container_class + L" own"));
    EXPECT_THAT(created, ::testing::Not(::testing::Contains(loop_class + L" other")));
    EXPECT_THAT(created, ::testing::Not(::testing::Contains(container_class + L" other")));

    EXPECT_FALSE(class_registered(module, loop_class));
    EXPECT_FALSE(class_registered(module, container_class));
    ASSERT_TRUE(FreeLibrary(module));
    for (HINSTANCE owner : {module, GetModuleHandleW(nullptr), static_cast<HINSTANCE>(nullptr)}) {
      EXPECT_FALSE(class_registered(owner, loop_class));
      EXPECT_FALSE(class_registered(owner, container_class));
    }
  }
}

}  // namespace

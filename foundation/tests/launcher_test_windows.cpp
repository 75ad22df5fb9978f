// The launcher's Windows side hands the shell web addresses, folders and
// pages only: a program, a script or a shortcut named by outside input is
// refused before the shell sees it, so nothing is run.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "foundation/launcher.hpp"
#include "shell_target.hpp"

namespace foundation {
namespace {

namespace fs = std::filesystem;

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

class ShellTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder named outside the BMP too: the shell gets UTF-16 surrogate pairs.
    root_ = fs::temp_directory_path() / fs::path(u8"launcher \U0001D11E \u00E9 " + std::u8string(u8"test"));
    root_ += std::to_wstring(GetCurrentProcessId());
    fs::create_directories(root_ / "folder.exe");
    for (const char* name : {"guide.html", "GUIDE.HTM", "run.bat", "run.exe", "link.lnk", "page.html.cmd", "notes.txt"})
      std::ofstream(root_ / name) << "x";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(ShellTargets, OnlyWebAddressesFoldersAndPagesPass) {
  const std::string root = utf8_of(root_);
  struct Case {
    std::string target;
    std::optional<ShellTargetKind> kind;  // none: refused
  };
  const Case cases[] = {
      {"https://www.orlenby.com/products/vantrel-pro", ShellTargetKind::WebAddress},
      {"HTTP://example.com/a?b=c#d", ShellTargetKind::WebAddress},
      {"https://", std::nullopt},
      {"https://a b", std::nullopt},
      {"https://a\nb", std::nullopt},
      {"https://\xc3\xa9.example", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"file:///C:/Windows/System32/calc.exe", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
      {"calc.exe", std::nullopt},
      {"folder", std::nullopt},
      {"", std::nullopt},
      {root, ShellTargetKind::Folder},
      {root + "\\folder.exe", ShellTargetKind::Folder},  // a folder whatever its name says
      {root + "\\guide.html", ShellTargetKind::Page},
      {root + "\\GUIDE.HTM", ShellTargetKind::Page},
      {root + "\\missing.html", std::nullopt},
      {root + "\\missing", std::nullopt},
      {root + "\\run.bat", std::nullopt},
      {root + "\\run.exe", std::nullopt},
      {root + "\\link.lnk", std::nullopt},
      {root + "\\page.html.cmd", std::nullopt},
      {root + "\\notes.txt", std::nullopt},
      {root + "\\guide.html\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto target = shell_target(c.target);
    EXPECT_EQ(target ? std::optional(target->kind) : std::nullopt, c.kind) << c.target;
  }
  const auto folder = shell_target(root);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->file, root_.wstring());
}

TEST_F(ShellTargets, TheLauncherRefusesAProgramWithoutRunningIt) {
  const auto opened = open_with_default_handler(utf8_of(root_ / "run.bat"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "refused to open it: neither a folder nor a page: files of other kinds are not opened");
}

}  // namespace
}  // namespace foundation

// The help document on Windows: written under LOCALAPPDATA named beyond
// ASCII and the BMP, into folders and files for this user alone; the real
// bundle, embedded in the PE image, opens in every locale.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they use without including it.
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/path_text.hpp"
#include "foundation/seams.hpp"
#include "orlenby_help_document/help_document.hpp"
#include "test_support/access_list_windows.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_help_document {
namespace {

namespace fs = std::filesystem;
using foundation::utf8_of;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::span<const unsigned char> bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class PrepareWindowsTest : public ::testing::Test {
 protected:
  fs::path local() const { return root.path() / L"Zo\u00eb \U0001D11E" / "AppData" / "Local"; }
  fs::path folder() const { return local() / "Orlenby" / "Test Product" / "help" / bundle_hash(bundle); }

  static constexpr std::string_view kPage = "<html>en</html>";
  inline static const HelpDocumentFile files[] = {{"en.html", bytes(kPage)}, {"assets/help.css", bytes("body{}")}};
  HelpDocumentBundle bundle{"Test Product", files};
  TempDir root{"vantrel-help"};
  std::map<std::string, std::string, std::less<>> env{{"LOCALAPPDATA", utf8_of(local())}};
  foundation::ScopedSeams seams{[this] {
    foundation::Seams s;
    s.env_var = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    s.temp_folder = [this] { return root.path() / "tmp"; };
    return s;
  }()};
};

TEST_F(PrepareWindowsTest, WritesPrivateFoldersOnceAndRestoresChangedFiles) {
  const auto page = prepare_help_document(bundle, "en.html", std::nullopt);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(*page, folder() / "en.html");
  EXPECT_EQ(read_text(*page), kPage);
  EXPECT_EQ(read_text(folder() / "assets" / "help.css"), "body{}");
  for (fs::path p = folder(); p != local(); p = p.parent_path()) EXPECT_TRUE(test_support::only_ours(p));
  EXPECT_TRUE(test_support::only_ours(*page));

  fs::last_write_time(*page, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto old_time = fs::last_write_time(*page);
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  EXPECT_EQ(fs::last_write_time(*page), old_time) << "an unchanged file is not rewritten";

  write_text(*page, "edited, and longer than the page");
  fs::remove(folder() / "assets" / "help.css");
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  EXPECT_EQ(read_text(*page), kPage);
  EXPECT_EQ(read_text(folder() / "assets" / "help.css"), "body{}");

  // A folder in place of a page: refused and left alone.
  fs::remove(*page);
  fs::create_directory(*page);
  EXPECT_FALSE(write_file_if_changed(*page, bytes(kPage)));
  EXPECT_TRUE(fs::is_directory(*page));
}

// LOCALAPPDATA as the environment names it, else the system's known folder.
TEST_F(PrepareWindowsTest, TheBaseFolderIsTheLocalApplicationData) {
  EXPECT_EQ(help_base_folder(), local());
  env.erase("LOCALAPPDATA");
  PWSTR known = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known)));
  const fs::path expected(known);
  CoTaskMemFree(known);
  EXPECT_EQ(help_base_folder(), expected);
}

TEST_F(PrepareWindowsTest, TheRealBundleOpensInEveryLocale) {
  for (const char* locale : {"en", "ja", "de", "fr", "es", "zh-CN"}) {
    const auto path = prepare_help_document(vantrel_help_document(), help_page_for_locale(locale), "faq-oversampling");
    ASSERT_TRUE(path) << locale;
    const std::string stem(help_page_for_locale(locale).substr(0, help_page_for_locale(locale).size() - 5));
    EXPECT_EQ(path->filename(), "jump-" + stem + "-faq-oversampling.html");
    EXPECT_TRUE(fs::exists(path->parent_path() / help_page_for_locale(locale)));
  }
}

}  // namespace
}  // namespace orlenby_help_document

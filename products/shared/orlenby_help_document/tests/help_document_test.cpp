#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>

#include "foundation/seams.hpp"
#include "orlenby_help_document/help_document.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_help_document {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::span<const unsigned char> bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(HelpPage, LocalesChooseTheirPage) {
  const std::pair<const char*, const char*> cases[] = {
      {"ja-JP", "ja.html"},      {"JA", "ja.html"},           {"japanese", "ja.html"},   {"de-AT", "de.html"},
      {"fr", "fr.html"},         {"es-419", "es.html"},       {"zh-CN", "zh-Hans.html"}, {"zh-Hans-CN", "zh-Hans.html"},
      {"zh-SG", "zh-Hans.html"}, {"ZH-HANS", "zh-Hans.html"}, {"zh-TW", "en.html"},      {"zh-Hant", "en.html"},
      {"zh", "en.html"},         {"pt-BR", "en.html"},        {"", "en.html"},           {"j", "en.html"},
      {"en-GB", "en.html"}};
  for (const auto& [locale, page] : cases) EXPECT_EQ(help_page_for_locale(locale), page) << locale;
}

TEST(HelpSection, OnlyShortAsciiNamesPass) {
  EXPECT_EQ(validate_help_section(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(validate_help_section("faq-adaa").value(), "faq-adaa");
  EXPECT_TRUE(validate_help_section(std::string(64, 'a')));
  for (const std::string& bad : {std::string(65, 'a'), std::string(), std::string("faq adaa"), std::string("faq-ä"),
                                 std::string("../x"), std::string("a#b")}) {
    const auto result = validate_help_section(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().message, "Invalid help document section: " + bad);
    EXPECT_EQ(result.error().kind, jelt_core_device::ErrorKind::InvalidArgument);
  }
}

TEST(SipHash, MatchesTheReferenceVectorAndTheBundleForm) {
  std::array<unsigned char, 15> message{};
  for (unsigned i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(detail::siphash(message, 2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL), 0xa129ca6149be45e5ULL);

  static const HelpDocumentFile files[] = {{"a.html", bytes("x")}, {"b/c.css", bytes("")}};
  // count, then path, 0xFF, length and content per entry.
  std::vector<unsigned char> stream = {2,    0,   0,   0,    0, 0, 0, 0, 'a', '.', 'h', 't', 'm', 'l',
                                       0xFF, 1,   0,   0,    0, 0, 0, 0, 0,   'x', 'b', '/', 'c', '.',
                                       'c',  's', 's', 0xFF, 0, 0, 0, 0, 0,   0,   0,   0};
  const std::string hash = bundle_hash({"Test", files});
  EXPECT_EQ(hash.size(), 16u);
  EXPECT_EQ(std::stoull(hash, nullptr, 16), detail::siphash(stream, 1, 3, 0, 0));
}

TEST(Bundle, HoldsTheSixteenFilesInOrderWithTheirSectionsAndLinks) {
  const HelpDocumentBundle& bundle = vantrel_help_document();
  EXPECT_EQ(bundle.product_name, "Vantrel Pro");
  const std::vector<std::string_view> expected = {"assets/help.css",
                                                  "assets/help.js",
                                                  "de.html",
                                                  "en.html",
                                                  "es.html",
                                                  "fr.html",
                                                  "ja.html",
                                                  "zh-Hans.html",
                                                  "assets/vantrel_pro_controls.svg",
                                                  "assets/fonts/inter-latin-400-normal.woff2",
                                                  "assets/fonts/inter-latin-600-normal.woff2",
                                                  "assets/fonts/inter-latin-700-normal.woff2",
                                                  "assets/fonts/noto-sans-jp-japanese-400-normal.woff2",
                                                  "assets/fonts/noto-sans-jp-japanese-500-normal.woff2",
                                                  "assets/fonts/noto-sans-jp-japanese-600-normal.woff2",
                                                  "assets/fonts/noto-sans-jp-japanese-700-normal.woff2"};
  ASSERT_EQ(bundle.files.size(), expected.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const HelpDocumentFile& file = bundle.files[i];
    EXPECT_EQ(file.path, expected[i]);
    ASSERT_FALSE(file.content.empty()) << file.path;
    total += file.content.size();
    const std::string_view text(reinterpret_cast<const char*>(file.content.data()), file.content.size());
    if (file.path.ends_with(".woff2")) {
      EXPECT_TRUE(text.starts_with("wOF2")) << file.path;
    }
    if (file.path.ends_with(".html")) {
      for (const char* id : {"how-to", "faq-recommended-settings", "faq-phase-mode", "faq-oversampling", "faq-adaa",
                             "faq-strict-ceiling", "faq-inflate"}) {
        EXPECT_NE(text.find(std::string("id=\"") + id + "\""), std::string_view::npos) << file.path << " " << id;
      }
      for (const char* link : {"./assets/help.css", "./assets/help.js", "./assets/vantrel_pro_controls.svg"}) {
        EXPECT_NE(text.find(link), std::string_view::npos) << file.path << " " << link;
      }
    }
  }
  EXPECT_GT(total, 4'000'000u);
}

TEST(JumpPage, ForwardsToTheSection) {
  EXPECT_EQ(jump_page_text("en.html", "faq-adaa"),
            "<!doctype html>\n<html><head><meta charset=\"utf-8\" /><meta http-equiv=\"refresh\" "
            "content=\"0;url=./en.html#faq-adaa\" /><script>location.replace(\"./en.html#faq-adaa\");</script>"
            "</head><body></body></html>\n");
}

class PrepareTest : public ::testing::Test {
 protected:
  fs::path folder() const { return runtime.path() / "Orlenby" / "Test Product" / "help" / bundle_hash(bundle); }

  static constexpr std::string_view kPage = "<html>en</html>";
  inline static const HelpDocumentFile files[] = {{"en.html", bytes(kPage)}, {"assets/help.css", bytes("body{}")}};
  HelpDocumentBundle bundle{"Test Product", files};
  TempDir runtime{"vantrel-help"};
  std::map<std::string, std::string, std::less<>> env{{"XDG_RUNTIME_DIR", runtime.path().string()}};
  foundation::ScopedSeams seams{[this] {
    foundation::Seams s;
    s.env_var = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    s.temp_folder = [this] { return runtime.path() / "tmp"; };
    return s;
  }()};
};

TEST_F(PrepareTest, WritesPrivateFoldersOnceAndRestoresChangedFiles) {
  const auto page = prepare_help_document(bundle, "en.html", std::nullopt);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(*page, folder() / "en.html");
  EXPECT_EQ(read_text(*page), kPage);
  EXPECT_EQ(read_text(folder() / "assets" / "help.css"), "body{}");
  for (fs::path p = folder(); p != runtime.path(); p = p.parent_path()) {
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << p;
  }
  EXPECT_FALSE(fs::exists(folder() / "jump-en-faq-adaa.html"));

  struct stat before {};
  ::stat(page->c_str(), &before);
  fs::last_write_time(*page, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto old_time = fs::last_write_time(*page);
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  EXPECT_EQ(fs::last_write_time(*page), old_time) << "an unchanged file is not rewritten";

  write_text(*page, "edited");
  fs::remove(folder() / "assets" / "help.css");
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  EXPECT_EQ(read_text(*page), kPage);
  EXPECT_EQ(read_text(folder() / "assets" / "help.css"), "body{}");
}

TEST_F(PrepareTest, ASectionOpensTheJumpPage) {
  const auto jump = prepare_help_document(bundle, help_page_for_locale("zh-CN"), "faq-adaa");
  ASSERT_TRUE(jump);
  EXPECT_EQ(*jump, folder() / "jump-zh-Hans-faq-adaa.html");
  EXPECT_EQ(read_text(*jump), jump_page_text("zh-Hans.html", "faq-adaa"));
}

TEST_F(PrepareTest, NeverFollowsLinksNorUsesAnotherUsersFolder) {
  TempDir elsewhere{"vantrel-help-elsewhere"};
  fs::create_symlink(elsewhere.path(), runtime.path() / "Orlenby");
  auto refused = prepare_help_document(bundle, "en.html", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  fs::remove(runtime.path() / "Orlenby");

  fs::create_directory(runtime.path() / "Orlenby");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((runtime.path() / "Orlenby").c_str(), 65534, 65534), 0);
    refused = prepare_help_document(bundle, "en.html", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::permission_denied));
    ASSERT_EQ(::chown((runtime.path() / "Orlenby").c_str(), 0, 0), 0);
  }
  fs::permissions(runtime.path() / "Orlenby", fs::perms::all);
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  EXPECT_EQ(fs::status(runtime.path() / "Orlenby").permissions() & fs::perms::all, fs::perms::owner_all)
      << "an existing folder of the user is made private";

  const fs::path victim = elsewhere.path() / "victim.txt";
  write_text(victim, "keep");
  fs::remove(folder() / "en.html");
  fs::create_symlink(victim, folder() / "en.html");
  ASSERT_FALSE(prepare_help_document(bundle, "en.html", std::nullopt));
  EXPECT_EQ(read_text(victim), "keep");
}

// A folder or a FIFO in place of a page: refused at once and left alone.
TEST_F(PrepareTest, AnUnreadableFileFailsAndIsLeftAlone) {
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  const fs::path page = folder() / "en.html";
  for (const bool fifo : {false, true}) {
    fs::remove(page);
    if (fifo) {
      ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0);
    } else {
      fs::create_directory(page);
    }
    EXPECT_FALSE(write_file_if_changed(page, bytes(kPage))) << fifo;
    EXPECT_EQ(fs::symlink_status(page).type(), fifo ? fs::file_type::fifo : fs::file_type::directory);
  }
}

TEST_F(PrepareTest, TheBaseFolderPrefersThePrivateRuntimeFolder) {
  EXPECT_EQ(help_base_folder(), runtime.path());
  env.erase("XDG_RUNTIME_DIR");
  env["XDG_CACHE_HOME"] = "/cache";
  EXPECT_EQ(help_base_folder(), fs::path("/cache"));
  env["XDG_CACHE_HOME"] = "relative";
  env["HOME"] = "/home/me";
  EXPECT_EQ(help_base_folder(), fs::path("/home/me/.cache"));
  env.erase("HOME");
  EXPECT_EQ(help_base_folder(), runtime.path() / "tmp");
}

TEST_F(PrepareTest, TheRealBundleOpensInEveryLocale) {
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

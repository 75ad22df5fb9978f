// The help document on every system: locales, sections, the bundle and its
// hash, and preparing a bundle's files (the system's own tests:
// help_document_test_posix.cpp, help_document_test_windows.cpp).
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "prepare_test.hpp"

namespace orlenby_help_document::test {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// The first two letters pick the language in either case, so "japanese" gives ja.html, while "j"
// is too short and gets English. Chinese also needs a sign of the simplified script: zh-CN, zh-SG
// and zh-Hans give zh-Hans.html, but a bare zh, zh-TW and zh-Hant fall back to English.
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
  // No section at all is valid and stays empty, whereas an empty string, in the list below, is an
  // error.
  EXPECT_EQ(validate_help_section(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(validate_help_section("faq-adaa").value(), "faq-adaa");
  EXPECT_TRUE(validate_help_section(std::string(64, 'a')));
  // A section becomes part of the jump page's file name and of its URL fragment, so a slash, a
  // space or a # would change what either one means. 64 characters is the longest name accepted.
  for (const std::string& bad : {std::string(65, 'a'), std::string(), std::string("faq adaa"), std::string("faq-ä"),
                                 std::string("../x"), std::string("a#b")}) {
    const auto result = validate_help_section(bad);
    // Reading error() from a result that holds a value is undefined, so the test has to stop here
    // if a bad name passes.
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().message, "Invalid help document section: " + bad);
    EXPECT_EQ(result.error().kind, jelt_core_device::ErrorKind::InvalidArgument);
  }
}

TEST(SipHash, MatchesTheReferenceVectorAndTheBundleForm) {
  // The message is the bytes 00 to 0e, and the key is the bytes 00 to 0f read as two little-endian
  // words. The arguments 2 and 4 are the rounds per word and the final rounds.
  std::array<unsigned char, 15> message{};
  for (unsigned i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(detail::siphash(message, 2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL), 0xa129ca6149be45e5ULL);

  static const HelpDocumentFile files[] = {{"a.html", bytes("x")}, {"b/c.css", bytes("")}};
  // count, then path, 0xFF, length and content per entry.
  std::vector<unsigned char> stream = {2,    0,   0,   0,    0, 0, 0, 0, 'a', '.', 'h', 't', 'm', 'l',
                                       0xFF, 1,   0,   0,    0, 0, 0, 0, 0,   'x', 'b', '/', 'c', '.',
                                       'c',  's', 's', 0xFF, 0, 0, 0, 0, 0,   0,   0,   0};
  // The count and the lengths are 8-byte little-endian numbers, which makes the stream 40 bytes
  // here. The product name "Test" is not in it, so only paths and contents decide the hash.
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
  // Checked before the loop, which indexes bundle.files by the positions of the expected list.
  ASSERT_EQ(bundle.files.size(), expected.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const HelpDocumentFile& file = bundle.files[i];
    EXPECT_EQ(file.path, expected[i]);
    ASSERT_FALSE(file.content.empty()) << file.path;
    total += file.content.size();
    const std::string_view text(reinterpret_cast<const char*>(file.content.data()), file.content.size());
    // A WOFF2 font starts with the signature wOF2, so other data embedded under a font's path
    // fails here.
    if (file.path.ends_with(".woff2")) {
      EXPECT_TRUE(text.starts_with("wOF2")) << file.path;
    }
    if (file.path.ends_with(".html")) {
      // Jump pages forward to these ids, so one missing from a single translation would leave that
      // language's readers at the top of the page.
      for (const char* id : {"how-to", "faq-recommended-settings", "faq-phase-mode", "faq-oversampling", "faq-adaa",
                             "faq-strict-ceiling", "faq-inflate"}) {
        EXPECT_NE(text.find(std::string("id=\"") + id + "\""), std::string_view::npos) << file.path << " " << id;
      }
      // The links are relative because the page is opened from wherever its bundle was written,
      // with assets beside it.
      for (const char* link : {"./assets/help.css", "./assets/help.js", "./assets/vantrel_pro_controls.svg"}) {
        EXPECT_NE(text.find(link), std::string_view::npos) << file.path << " " << link;
      }
    }
  }
  EXPECT_GT(total, 4'000'000u);
}

TEST(JumpPage, ForwardsToTheSection) {
  // The page forwards twice: the script replaces the history entry, so going back does not land on
  // the jump page, and the meta refresh serves a browser without scripts. The target is relative
  // because both pages share a folder.
  EXPECT_EQ(jump_page_text("en.html", "faq-adaa"),
            "<!doctype html>\n<html><head><meta charset=\"utf-8\" /><meta http-equiv=\"refresh\" "
            "content=\"0;url=./en.html#faq-adaa\" /><script>location.replace(\"./en.html#faq-adaa\");</script>"
            "</head><body></body></html>\n");
}

TEST_F(PrepareTest, WritesPrivateFoldersOnceAndRestoresChangedFiles) {
  const auto page = prepare_help_document(bundle, "en.html", std::nullopt);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(*page, folder() / "en.html");
  EXPECT_EQ(read_text(*page), kPage);
  EXPECT_EQ(read_text(folder() / "assets" / "help.css"), "body{}");
  // Climbs from the hash folder through help and Test Product to Orlenby, and stops before the
  // base folder, which the help document does not own.
  for (fs::path p = folder(); p != base(); p = p.parent_path()) EXPECT_TRUE(only_ours(p));
  EXPECT_TRUE(only_ours(*page));
  EXPECT_FALSE(fs::exists(folder() / "jump-en-faq-adaa.html"));

  // Set an hour back so that a rewrite would show even where file times are coarse.
  fs::last_write_time(*page, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Read back rather than reused, since the file system may round the time it was given.
  const auto old_time = fs::last_write_time(*page);
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  EXPECT_EQ(fs::last_write_time(*page), old_time) << "an unchanged file is not rewritten";

  // Edited shorter and longer than the page, and removed: written again.
  for (const std::string_view edit : {"edited", "edited, and longer than the page"}) {
    // The page is 15 characters long and the edits are 6 and 32, so the second would leave a tail
    // behind if the rewrite did not cut the file.
    write_text(*page, std::string(edit));
    fs::remove(folder() / "assets" / "help.css");
    ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
    EXPECT_EQ(read_text(*page), kPage) << edit;
    EXPECT_EQ(read_text(folder() / "assets" / "help.css"), "body{}");
  }
}

TEST_F(PrepareTest, ASectionOpensTheJumpPage) {
  const auto jump = prepare_help_document(bundle, help_page_for_locale("zh-CN"), "faq-adaa");
  ASSERT_TRUE(jump);
  // zh-CN selects zh-Hans.html, whose name without the extension goes into the jump page's name.
  // The path returned is the jump page, not the page it forwards to.
  EXPECT_EQ(*jump, folder() / "jump-zh-Hans-faq-adaa.html");
  EXPECT_EQ(read_text(*jump), jump_page_text("zh-Hans.html", "faq-adaa"));
}

// A folder in place of a page: refused at once and left alone.
TEST_F(PrepareTest, AFolderInPlaceOfAPageFailsAndIsLeftAlone) {
  // Creates the folders first, so that the failure below can only come from what stands in the
  // page's place.
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  const fs::path page = folder() / "en.html";
  fs::remove(page);
  fs::create_directory(page);
  EXPECT_FALSE(write_file_if_changed(page, bytes(kPage)));
  EXPECT_TRUE(fs::is_directory(page));
}

TEST_F(PrepareTest, TheRealBundleOpensInEveryLocale) {
  for (const char* locale : {"en", "ja", "de", "fr", "es", "zh-CN"}) {
    const auto path = prepare_help_document(vantrel_help_document(), help_page_for_locale(locale), "faq-oversampling");
    ASSERT_TRUE(path) << locale;
    // Drops the five characters of ".html": zh-Hans.html becomes zh-Hans.
    const std::string stem(help_page_for_locale(locale).substr(0, help_page_for_locale(locale).size() - 5));
    EXPECT_EQ(path->filename(), "jump-" + stem + "-faq-oversampling.html");
    // The jump page only forwards, so the page itself must lie beside it. The folder is taken from
    // the returned path because the fixture's folder() belongs to the small test bundle.
    EXPECT_TRUE(fs::exists(path->parent_path() / help_page_for_locale(locale)));
  }
}

}  // namespace
}  // namespace orlenby_help_document::test

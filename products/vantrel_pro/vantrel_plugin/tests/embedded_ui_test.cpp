// The archive linked into the plug-in is the built page and, under "help/",
// the help document's own guide files: a ZIP whose entries follow the names the
// page loads and the diagnostics reports list, and nothing else.
#include "vantrel_plugin/embedded_ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "orlenby_help_document/help_document.hpp"
#include "quor/embedded_ui.hpp"

namespace {

using vantrel_pro_plugin::ui::embedded_ui_archive;
using vantrel_pro_plugin::ui::embedded_ui_scripts;

// ZIP numbers are little-endian: the bytes 50 4B 05 06 read as 0x06054b50. The top byte is widened
// to unsigned before the shift because a shift by 24 could reach the sign bit of an int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Entry names from the central directory.
std::vector<std::string> entry_names(std::span<const std::uint8_t> zip) {
  // The end record is 22 bytes long when the archive has no trailing comment, so it is looked for
  // at exactly that distance from the end.
  EXPECT_GE(zip.size(), 22u);
  const std::uint8_t* end = zip.data() + zip.size() - 22;
  EXPECT_EQ(le32(end), 0x06054b50u);
  // In the end record, offset 10 holds the total number of entries and offset 16 the position of
  // the central directory from the start of the archive.
  const std::uint16_t count = le16(end + 10);
  const std::uint32_t offset = le32(end + 16);
  std::vector<std::string> names;
  const std::uint8_t* p = zip.data() + offset;
  // Each directory header has 46 fixed bytes followed by the name, extra field and comment, and
  // all three lengths are needed to reach the next one. For "index.html" with neither extra field
  // nor comment the step is 46 + 10 = 56 bytes.
  for (std::uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(le32(p), 0x02014b50u);
    const std::uint16_t name_len = le16(p + 28);
    const std::uint16_t extra_len = le16(p + 30);
    const std::uint16_t comment_len = le16(p + 32);
    names.emplace_back(reinterpret_cast<const char*>(p + 46), name_len);
    p += 46 + name_len + extra_len + comment_len;
  }
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Makes a path usable inside a pattern: "assets/a.css" becomes "assets/a\.css". Dots are the only
// characters escaped, so the paths must hold no other regex metacharacters.
std::string literal(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

// The archive's layout: an entry name pattern ({h} a content hash) and how
// many entries it names.
struct Row {
  // Has to match the whole entry name, not just a part of it.
  std::string pattern;
  int count = 1;
};

std::vector<Row> layout() {
  const std::string h = "[A-Za-z0-9_-]+";
  std::vector<Row> rows = {
      {"index\\.html"},
      {"assets/"},
      {"assets/index-" + h + "\\.js"},
      {"assets/index-" + h + "\\.css"},
      {"assets/[^/]+\\.png"},
      {"assets/third-party-licenses-" + h + "\\.js"},
      {"assets/core-" + h + "\\.js"},
      {"help/"},
      {"help/assets/"},
      {"help/assets/fonts/"},
  };
  // Five weights in two formats give ten rows. The whole-name match keeps "woff" from also
  // matching a "woff2" file.
  for (const char* weight : {"400", "500", "600", "700", "900"}) {
    for (const char* ext : {"woff2", "woff"}) {
      rows.push_back({std::string("assets/inter-latin-") + weight + "-normal-" + h + "\\." + ext});
    }
  }
  for (const char* page : {"en", "ja", "de", "fr", "es", "zh-Hans"})
    rows.push_back({std::string("help/") + page + "\\.html"});
  // The guide's shared files are whatever the help document carries.
  for (const auto& file : orlenby_help_document::vantrel_help_document().files) {
    // Only the shared files are added here, since the pages already have their rows above. The
    // name is exact, with no hash.
    if (file.path.starts_with("assets/")) rows.push_back({"help/" + literal(file.path)});
  }
  return rows;
}

TEST(EmbeddedUi, EveryEntryIsOneOfTheLayout) {
  const auto archive = embedded_ui_archive();
  // Stops the test before the signature comparison could read past a shorter archive.
  ASSERT_GT(archive.size(), 4u);
  EXPECT_EQ(std::memcmp(archive.data(), "PK\x03\x04", 4), 0);
  const auto names = entry_names(archive);
  const auto rows = layout();

  // Counts run in both directions: matched[i] is the number of entries per row, rows_matching the
  // number of rows per entry.
  std::vector<int> matched(rows.size(), 0);
  for (const auto& name : names) {
    int rows_matching = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (std::regex_match(name, std::regex(rows[i].pattern))) {
        ++matched[i];
        ++rows_matching;
      }
    }
    // Zero means an entry the layout does not know; two or more mean that patterns overlap and the
    // row counts can no longer be relied on.
    EXPECT_EQ(rows_matching, 1) << name;
  }
  int expected = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A missing file shows up as 0 here, and a stale second build of a hashed file as 2.
    EXPECT_EQ(matched[i], rows[i].count) << rows[i].pattern;
    expected += rows[i].count;
  }
  EXPECT_EQ(names.size(), std::size_t(expected));
  // The total is pinned as well, because the rows for shared guide files follow the help document.
  // There are 10 fixed rows, 10 fonts and 6 pages, which leaves 10 shared files; a change in their
  // number has to be made here too.
  EXPECT_EQ(names.size(), 36u);
}

TEST(EmbeddedUi, ScriptNamesAreThoseOfTheArchive) {
  const auto scripts = embedded_ui_scripts();
  ASSERT_EQ(scripts.size(), 3u);
  // The order matters: script i is checked against pattern i, and the size assertion above keeps
  // the index within these three.
  const std::regex patterns[] = {std::regex("index-[A-Za-z0-9_-]+\\.js"),
                                 std::regex("third-party-licenses-[A-Za-z0-9_-]+\\.js"),
                                 std::regex("core-[A-Za-z0-9_-]+\\.js")};
  const auto names = entry_names(embedded_ui_archive());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const std::string script(scripts[i]);
    EXPECT_TRUE(std::regex_match(script, patterns[i])) << script;
    // The script list holds bare file names, while the archive keeps them under "assets/".
    EXPECT_TRUE(contains(names, "assets/" + script)) << script;
  }
}

// Sends requests straight to the serving function, so no web view is needed.
class EmbeddedUiServing : public ::testing::Test {
 protected:
  // The path is appended directly to the host name and so must begin with a slash.
  wevel::http::Response get(const std::string& path) {
    wevel::http::Request request;
    request.method = "GET";
    request.uri = "quor-plugin://localhost" + path;
    return quor::serve_embedded_ui(*archive_, "view", request);
  }
  std::shared_ptr<quor::EmbeddedUiArchive> archive_ = quor::EmbeddedUiArchive::open(embedded_ui_archive()).value();
};

TEST_F(EmbeddedUiServing, ThePageAndTheGuideAreServedFromTheArchive) {
  // The root path has to give the index page, recognised by its reference to the hashed script or
  // style file.
  const auto index = get("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(*index.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(index.body.text().contains("/assets/index-")) << index.body.text();

  // Byte for byte the help document's files: one guide, two carriers.
  for (const auto& file : orlenby_help_document::vantrel_help_document().files) {
    const auto response = get("/help/" + std::string(file.path));
    EXPECT_EQ(response.status, 200) << file.path;
    EXPECT_TRUE(std::ranges::equal(response.body.bytes(), file.content)) << file.path;
  }
  EXPECT_EQ(*get("/help/zh-Hans.html").headers.get("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(EmbeddedUiServing, NothingOutsideTheArchiveNamesIsServed) {
  // Names are matched as written. "/help/../index.html" would reach a real entry if dot segments
  // were resolved, as would "/help%2Fen.html" if it were decoded, "/help/EN.html" if case were
  // ignored and "/help/en.html/" if the final slash were dropped.
  for (const char* path : {"/en.html", "/assets/help.css", "/help/index.html", "/help/jump-en-intro.html",
                           "/help/assets/fonts/../help.css", "/help/../index.html", "/../index.html", "/help/EN.html",
                           "/help%2Fen.html", "/help/en.html/"}) {
    EXPECT_EQ(get(path).status, 404) << path;
  }
}

}  // namespace

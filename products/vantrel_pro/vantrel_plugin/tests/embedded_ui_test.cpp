// The archive linked into the plug-in is the built page: a ZIP whose entries
// follow the names the page loads and the diagnostics reports list.
#include "vantrel_plugin/embedded_ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

using vantrel_pro_plugin::ui::embedded_ui_archive;
using vantrel_pro_plugin::ui::embedded_ui_scripts;

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Entry names from the central directory.
std::vector<std::string> entry_names(std::span<const std::uint8_t> zip) {
  EXPECT_GE(zip.size(), 22u);
  const std::uint8_t* end = zip.data() + zip.size() - 22;
  EXPECT_EQ(le32(end), 0x06054b50u);
  const std::uint16_t count = le16(end + 10);
  const std::uint32_t offset = le32(end + 16);
  std::vector<std::string> names;
  const std::uint8_t* p = zip.data() + offset;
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

TEST(EmbeddedUi, ArchiveHoldsTheShellScriptsStyleAndFonts) {
  const auto archive = embedded_ui_archive();
  ASSERT_GT(archive.size(), 4u);
  EXPECT_EQ(std::memcmp(archive.data(), "PK\x03\x04", 4), 0);
  const auto names = entry_names(archive);
  EXPECT_TRUE(contains(names, "index.html"));
  EXPECT_TRUE(contains(names, "assets/"));

  const std::regex css("assets/index-[A-Za-z0-9_-]+\\.css");
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const std::string& n) { return std::regex_match(n, css); }), 1);
  const std::regex png("assets/[^/]+\\.png");
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const std::string& n) { return std::regex_match(n, png); }), 1);
  for (const char* weight : {"400", "500", "600", "700", "900"}) {
    for (const char* ext : {"woff2", "woff"}) {
      const std::regex font(std::string("assets/inter-latin-") + weight + "-normal-[A-Za-z0-9_-]+\\." + ext);
      EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const std::string& n) { return std::regex_match(n, font); }), 1)
          << weight << " " << ext;
    }
  }
}

TEST(EmbeddedUi, ScriptNamesAreThoseOfTheArchive) {
  const auto scripts = embedded_ui_scripts();
  ASSERT_EQ(scripts.size(), 3u);
  const std::regex patterns[] = {std::regex("index-[A-Za-z0-9_-]+\\.js"), std::regex("third-party-licenses-[A-Za-z0-9_-]+\\.js"),
                                 std::regex("core-[A-Za-z0-9_-]+\\.js")};
  const auto names = entry_names(embedded_ui_archive());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const std::string script(scripts[i]);
    EXPECT_TRUE(std::regex_match(script, patterns[i])) << script;
    EXPECT_TRUE(contains(names, "assets/" + script)) << script;
  }
}

}  // namespace

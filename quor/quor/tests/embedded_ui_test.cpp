/*
 * Serves page files out of a ZIP archive held in memory and checks the answers. The fixture opens
 * a nine-entry archive, and get sends a request for a path through serve_embedded_ui. OPTIONS is
 * answered straight away; for other methods the path picks an entry, which is read from the locked
 * archive. A missing name gives 404, and a failure of the archive or its reader gives 500 with the
 * reason in the body.
 */
#include <gtest/gtest.h>

#include "quor/embedded_ui.hpp"
#include "zip_maker.hpp"

namespace quor_test {
namespace {

using quor::EmbeddedUiArchive;

class EmbeddedUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entries cover the edge cases: a directory, data stored without compression, two font
    // types, a backslash in a name and an encrypted file. Of the optional flags, the first set to
    // false stores the data uncompressed and the second set to true encrypts it.
    archive_ = EmbeddedUiArchive::open_copy(make_zip({
                                                {"index.html", "<!doctype html><title>page</title>"},
                                                {"assets/", ""},
                                                {"assets/index-Ce8Auh8K.js", "export const x = 1;"},
                                                {"assets/index-Ce8Auh8K.css", "body{}", false},
                                                {"assets/inter-latin-400-normal-abc.woff2", "w2"},
                                                {"assets/inter-latin-400-normal-abc.woff", "w1"},
                                                {"assets/logo.png", "png"},
                                                {"help\\en.html", "backslashed"},
                                                {"secret.txt", "hidden", true, true},
                                            }))
                   .value();
  }
  wevel::http::Response get(const std::string& path, const std::string& method = "GET") {
    wevel::http::Request request;
    request.method = method;
    request.uri = "http://quor-plugin.localhost" + path;
    return quor::serve_embedded_ui(*archive_, "view", request);
  }
  std::shared_ptr<EmbeddedUiArchive> archive_;
};

TEST_F(EmbeddedUi, TheIndexHoldsEveryEntryAsStored) {
  EXPECT_EQ(archive_->index().size(), 9u);
  EXPECT_TRUE(archive_->index().contains("assets/"));
  EXPECT_TRUE(archive_->index().contains("help\\en.html"));
}

TEST_F(EmbeddedUi, EntriesAreServedWithTheirContentTypes) {
  struct Case {
    std::string path;
    std::string content_type;
    std::string body;
  };
  // An empty path and "/" both mean index.html; extra leading slashes and the query are dropped,
  // so "///index.html?v=2" finds the same entry. The directory entry is served as an empty file,
  // and the name stored with a backslash is reached with a forward slash.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html><title>page</title>"},
      {"", "text/html; charset=utf-8", "<!doctype html><title>page</title>"},
      {"///index.html?v=2", "text/html; charset=utf-8", "<!doctype html><title>page</title>"},
      {"/assets/index-Ce8Auh8K.js", "text/javascript; charset=utf-8", "export const x = 1;"},
      {"/assets/index-Ce8Auh8K.css", "text/css; charset=utf-8", "body{}"},
      {"/assets/inter-latin-400-normal-abc.woff2", "font/woff2", "w2"},
      {"/assets/inter-latin-400-normal-abc.woff", "application/font-woff", "w1"},
      {"/assets/logo.png", "image/png", "png"},
      {"/assets/", "application/octet-stream", ""},
      {"/help/en.html", "text/html; charset=utf-8", "backslashed"},
  };
  for (const auto& c : cases) {
    const auto response = get(c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    ASSERT_EQ(response.headers.entries().size(), 4u) << c.path;
    EXPECT_EQ(response.headers.entries()[0].name, "Content-Type");
    EXPECT_EQ(response.headers.entries()[0].values.at(0), c.content_type) << c.path;
    EXPECT_EQ(*response.headers.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(response.body.text(), c.body) << c.path;
  }
  EXPECT_EQ(get("/index.html", "POST").body.text(), "<!doctype html><title>page</title>");
  EXPECT_EQ(get("/index.html", "HEAD").body.text(), "<!doctype html><title>page</title>");
}

TEST(EmbeddedUiContentType, FollowsTheExtensionTable) {
  // The extension is compared without regard to case, so a.JSON is JSON. A leading dot alone makes
  // no extension, and the dot in dir.d/ belongs to a directory, so both fall back to
  // application/octet-stream.
  const std::pair<std::string, std::string> cases[] = {
      {"a/logo.svg", "image/svg+xml; charset=utf-8"}, {"a.jpg", "image/jpeg"},
      {"a.JSON", "application/json; charset=utf-8"},  {"noext", "application/octet-stream"},
      {".hidden", "application/octet-stream"},        {"a.unknownext", "application/octet-stream"},
      {"dir.d/", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(quor::content_type_for(name), type) << name;
}

TEST_F(EmbeddedUi, MissingAndMisspelledEntriesAreNotFound) {
  // "//" is not the root, although "///index.html" is served. Names must match in case too, and
  // %2F is not decoded into a slash.
  for (const char* path : {"//", "/Index.html", "/assets%2Findex-Ce8Auh8K.js", "/nope.js"}) {
    const auto response = get(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body.text(), "Not Found");
    ASSERT_EQ(response.headers.entries().size(), 2u);
    EXPECT_EQ(*response.headers.get("Content-Type"), "text/plain");
    EXPECT_EQ(*response.headers.get("Access-Control-Allow-Origin"), "*");
  }
}

TEST_F(EmbeddedUi, OptionsIsAnsweredWithoutTheArchive) {
  // With the archive poisoned, a request that needs it gets 500, so the 200 shows that OPTIONS is
  // answered before any lock or lookup.
  archive_->archive().poison_for_testing();
  const auto response = get("/does-not-exist", "OPTIONS");
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.headers.entries().size(), 3u);
  EXPECT_EQ(response.headers.get("Content-Type"), nullptr);
}

TEST_F(EmbeddedUi, ReaderFailuresAreServerErrors) {
  const auto encrypted = get("/secret.txt");
  EXPECT_EQ(encrypted.status, 500);
  EXPECT_TRUE(encrypted.body.text().starts_with("Internal Server Error: ")) << encrypted.body.text();
  // The encrypted entry fails with another reason than the read failure a damaged entry gives, so
  // the two can be told apart by the body.
  EXPECT_NE(encrypted.body.text(), "Internal Server Error: Failed to read ZIP file");

  archive_->archive().poison_for_testing();
  const auto poisoned = get("/");
  EXPECT_EQ(poisoned.status, 500);
  EXPECT_EQ(poisoned.body.text(), "Internal Server Error: Failed to lock ZIP archive");
}

TEST(EmbeddedUiArchive, ADamagedEntryFailsToReadAndAnUnreadableArchiveFailsToOpen) {
  const std::string content(4096, 'z');
  // The entry is stored uncompressed, so flipping one byte changes its content but not its size.
  // Offset 137 is byte 100 of the 4096, and the archive's directory is untouched: the archive
  // still opens, and the damage shows when the entry is read.
  auto bytes = make_zip({{"big.txt", content, false}});
  // Corrupt the stored data (after the 30-byte local header and the name): the checksum no longer matches.
  bytes[30 + 7 + 100] ^= 0xFF;
  auto archive = EmbeddedUiArchive::open_copy(bytes).value();
  wevel::http::Request request;
  request.uri = "http://quor-plugin.localhost/big.txt";
  const auto response = quor::serve_embedded_ui(*archive, "v", request);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body.text(), "Internal Server Error: Failed to read ZIP file");

  auto broken = EmbeddedUiArchive::open_copy({'n', 'o', 't', ' ', 'z', 'i', 'p'});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), quor::Error::Kind::Io);
  EXPECT_TRUE(broken.error().to_string().starts_with("IO error: ")) << broken.error().to_string();
}

}  // namespace
}  // namespace quor_test

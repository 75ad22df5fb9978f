#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace test_support {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsFreshAndGoesWithItsContents) {
  fs::path kept;
  {
    TempDir first("support-test");
    TempDir second("support-test");
    kept = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_EQ(kept.filename().string().rfind("support-test-", 0), 0u);
    write_text(first / "a/b.txt", "text\n");
    EXPECT_EQ(read_text(first.path() / "a" / "b.txt"), "text\n");
    EXPECT_EQ(read_text(first / "missing"), "");
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, ReportsAFolderItCannotCreate) { EXPECT_THROW(TempDir("no/such/folder/x"), std::system_error); }

}  // namespace
}  // namespace test_support

/*
 * Tests temporary folders on the real file system: two TempDirs with one prefix get different
 * names and a TempDir takes its contents with it, while FolderForUser chooses its place by whether
 * the given user can enter the temporary folder. The last test redirects TMPDIR for the whole
 * process, so it has to put it back.
 */
#include "test_support/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support/user_folder.hpp"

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
    // With position 0, rfind can match only at the start, so this is a prefix test.
    EXPECT_EQ(kept.filename().string().rfind("support-test-", 0), 0u);
    // The folder a does not exist yet in the fresh directory, so write_text has to create it.
    write_text(first / "a/b.txt", "text\n");
    EXPECT_EQ(read_text(first.path() / "a" / "b.txt"), "text\n");
    EXPECT_EQ(read_text(first / "missing"), "");
  }
  EXPECT_FALSE(fs::exists(kept));
}

// The slashes put the new folder under parents that do not exist.
TEST(TempDir, ReportsAFolderItCannotCreate) { EXPECT_THROW(TempDir("no/such/folder/x"), std::system_error); }

// Another user's folder is made where that user can enter, even when the
// temporary folder is closed to it; what is copied in is readable by all.
TEST(FolderForUser, IsMadeWhereTheUserCanEnter) {
  constexpr uid_t kOther = 65534;
  const TempDir closed("support-closed");
  ASSERT_EQ(::chmod(closed.path().c_str(), 0700), 0);
  EXPECT_FALSE(user_can_enter(closed.path(), kOther, kOther));
  EXPECT_TRUE(user_can_enter(closed.path(), ::geteuid(), ::getegid()));
  write_text(closed / "tool", "#!/bin/sh\n");

  const char* previous = std::getenv("TMPDIR");
  // Copied, since setenv may invalidate the pointer getenv returned.
  const std::string kept = previous != nullptr ? previous : "";
  ::setenv("TMPDIR", closed.path().c_str(), 1);
  fs::path made;
  {
    const FolderForUser theirs(kOther, kOther, "support-theirs");
    const FolderForUser mine(::geteuid(), ::getegid(), "support-mine");
    // Restored before the first ASSERT in this block, which on failure returns from the test and
    // would leave TMPDIR naming a deleted folder.
    previous != nullptr ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR");
    made = theirs.path();
    EXPECT_NE(made.parent_path(), closed.path());
    EXPECT_TRUE(user_can_enter(made, kOther, kOther)) << made;
    EXPECT_EQ(mine.path().parent_path(), closed.path()) << "a folder its user can enter is used";
    struct stat info {};
    ASSERT_EQ(::stat(theirs.copy_in(closed / "tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
  }
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace test_support

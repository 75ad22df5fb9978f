// The help document on POSIX: under the user's runtime folder (else the cache
// or temporary folder), in folders of mode 0700 that are never followed
// through a link nor taken from another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "prepare_test.hpp"

namespace orlenby_help_document::test {

const char* const kBaseFolderVariable = "XDG_RUNTIME_DIR";

std::filesystem::path base_folder_in(const std::filesystem::path& root) { return root; }

// A folder 0700 (the umask may take the owner's bits too: they are put
// back), a file without the group's or others' bits.
::testing::AssertionResult only_ours(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ::testing::AssertionFailure() << path << " cannot be looked at";
  const bool ours = S_ISDIR(info.st_mode) ? (info.st_mode & 0777) == 0700 : (info.st_mode & 077) == 0;
  if (ours) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " has mode " << std::oct << (info.st_mode & 07777);
}

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST_F(PrepareTest, NeverFollowsLinksNorUsesAnotherUsersFolder) {
  TempDir elsewhere{"vantrel-help-elsewhere"};
  fs::create_symlink(elsewhere.path(), base() / "Orlenby");
  auto refused = prepare_help_document(bundle, "en.html", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  fs::remove(base() / "Orlenby");

  fs::create_directory(base() / "Orlenby");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((base() / "Orlenby").c_str(), 65534, 65534), 0);
    refused = prepare_help_document(bundle, "en.html", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::permission_denied));
    ASSERT_EQ(::chown((base() / "Orlenby").c_str(), 0, 0), 0);
  }
  fs::permissions(base() / "Orlenby", fs::perms::all);
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  EXPECT_EQ(fs::status(base() / "Orlenby").permissions() & fs::perms::all, fs::perms::owner_all)
      << "an existing folder of the user is made private";

  const fs::path victim = elsewhere.path() / "victim.txt";
  write_text(victim, "keep");
  fs::remove(folder() / "en.html");
  fs::create_symlink(victim, folder() / "en.html");
  ASSERT_FALSE(prepare_help_document(bundle, "en.html", std::nullopt));
  EXPECT_EQ(read_text(victim), "keep");
}

// A FIFO in place of a page: refused at once (never opened to wait for a
// writer) and left alone.
TEST_F(PrepareTest, AFifoInPlaceOfAPageFailsAndIsLeftAlone) {
  ASSERT_TRUE(prepare_help_document(bundle, "en.html", std::nullopt));
  const fs::path page = folder() / "en.html";
  fs::remove(page);
  ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0);
  EXPECT_FALSE(write_file_if_changed(page, bytes(kPage)));
  EXPECT_EQ(fs::symlink_status(page).type(), fs::file_type::fifo);
}

TEST_F(PrepareTest, TheBaseFolderPrefersThePrivateRuntimeFolder) {
  EXPECT_EQ(help_base_folder(), base());
  env.erase("XDG_RUNTIME_DIR");
  env["XDG_CACHE_HOME"] = "/cache";
  EXPECT_EQ(help_base_folder(), fs::path("/cache"));
  env["XDG_CACHE_HOME"] = "relative";
  env["HOME"] = "/home/me";
  EXPECT_EQ(help_base_folder(), fs::path("/home/me/.cache"));
  env.erase("HOME");
  EXPECT_EQ(help_base_folder(), root.path() / "tmp");
}

}  // namespace
}  // namespace orlenby_help_document::test

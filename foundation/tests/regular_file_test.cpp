/*
 * Checks the reading of files under a size bound and the making, opening and removing of
 * owner-only folders, on a real file system. Each test works in a fresh temporary folder that the
 * fixture removes afterwards. The folder tests change the umask, which belongs to the whole
 * process, and put it back before they look at the results.
 */
#include "foundation/regular_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/private_folder.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "regular-file-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the string itself, so `pattern` is the real
    // path only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes links without following them, so the ones to /dev/zero and to other folders
  // are harmless here.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RegularFileTest, ReadsOnlyRegularFilesUpToTheBound) {
  std::ofstream(dir_ / "ten") << "0123456789";
  // Nobody writes to this fifo, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink("ten", dir_ / "link");
  // The bound is inclusive: ten bytes pass with a limit of 10 and are TooLarge with 9. A link is
  // judged by what it leads to, unless refuse_links is set, when it fails with ELOOP.
  const struct {
    const char* name;
    RegularFileRules rules;
    std::expected<std::string, std::error_code> expected;
  } cases[] = {
      {"ten", {.max_bytes = 10}, "0123456789"},
      {"ten", {.max_bytes = 9}, std::unexpected(make_error_code(RegularFileError::TooLarge))},
      {"fifo", {.max_bytes = 10}, std::unexpected(make_error_code(RegularFileError::NotRegular))},
      {"zero", {.max_bytes = 10}, std::unexpected(make_error_code(RegularFileError::NotRegular))},
      {".", {.max_bytes = 10}, std::unexpected(std::make_error_code(std::errc::is_a_directory))},
      {"link", {.max_bytes = 10}, "0123456789"},
      {"link",
       {.max_bytes = 10, .refuse_links = true},
       std::unexpected(std::error_code(ELOOP, std::generic_category()))},
      {"none", {.max_bytes = 10}, std::unexpected(std::error_code(ENOENT, std::generic_category()))},
  };
  for (const auto& c : cases) EXPECT_EQ(read_regular_file(dir_ / c.name, c.rules), c.expected) << c.name;
  EXPECT_EQ(make_error_code(RegularFileError::TooLarge).message(), "larger than the limit");
}

TEST_F(RegularFileTest, PrivateFoldersAreMadeOwnerOnlyWhateverTheUmask) {
  fs::create_directories(dir_ / "kept");
  // Set apart from the umask, so that the check below can tell that a folder already there keeps
  // its mode.
  fs::permissions(dir_ / "kept", fs::perms(0755));
  // With a umask of 0 nothing is masked off, so the 0700 expected below must come from the mode
  // the code asks for.
  const mode_t before = ::umask(0);
  EXPECT_FALSE(create_private_folders(dir_ / "kept" / "a" / "b"));
  ::umask(0277);
  // Under umask 0277 a plain mkdir asking for 0700 would give 0500, yet the folder must still end
  // up 0700.
  EXPECT_FALSE(create_private_folders(dir_ / "c"));
  ::umask(before);
  const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  EXPECT_EQ(mode(dir_ / "kept"), 0755u);
  EXPECT_EQ(mode(dir_ / "kept" / "a"), 0700u);
  EXPECT_EQ(mode(dir_ / "kept" / "a" / "b"), 0700u);
  EXPECT_EQ(mode(dir_ / "c"), 0700u);
  std::ofstream(dir_ / "file") << "";
  EXPECT_EQ(create_private_folders(dir_ / "file" / "d"), std::errc::not_a_directory);
}

// Opened through descriptors: missing parents are made 0700 too, a link in
// place of the folder is refused as a link, and removing a folder takes the
// links in it, never what they lead to.
TEST_F(RegularFileTest, PrivateFoldersAreOpenedAndRemovedWithoutFollowingLinks) {
  const mode_t before = ::umask(0);
  auto opened = open_private_folder(dir_ / "a" / "b" / "c");
  ::umask(0277);  // takes the owner's write and search bits too
  auto narrow = open_private_folder(dir_ / "d");
  ::umask(before);
  // Asserted only now because a failed ASSERT leaves the test at once, which would keep the narrow
  // umask for the tests after it.
  ASSERT_TRUE(narrow) << narrow.error().message();
  EXPECT_EQ(static_cast<unsigned>(fs::status(dir_ / "d").permissions()), 0700u);
  ASSERT_TRUE(opened) << opened.error().message();
  for (const fs::path& folder : {dir_ / "a", dir_ / "a" / "b", dir_ / "a" / "b" / "c"})
    EXPECT_EQ(static_cast<unsigned>(fs::status(folder).permissions()), 0700u) << folder;

  fs::create_directories(dir_ / "outside" / "inner");
  std::ofstream(dir_ / "outside" / "kept.txt") << "kept";
  fs::create_directory_symlink(dir_ / "outside", dir_ / "linked");
  // The link leads to a real folder, and is refused all the same.
  EXPECT_EQ(open_private_folder(dir_ / "linked").error(), PrivateFolderError::Link);
  EXPECT_EQ(make_error_code(PrivateFolderError::Link).message(),
            "a symbolic link, not a folder (links are not followed)");

  fs::create_directories(dir_ / "gone" / "deep");
  std::ofstream(dir_ / "gone" / "deep" / "file.txt") << "x";
  // A removal that followed this link would empty `outside`, which the last two checks would show.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "gone" / "deep" / "link");
  const UniqueFd top(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(remove_folder_at(top.get(), "gone"));
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  // Given a link as the name itself, the removal reports an error rather than deleting through it.
  EXPECT_EQ(remove_folder_at(top.get(), "linked"), std::errc::not_a_directory);
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "inner"));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "kept.txt"));
}

}  // namespace
}  // namespace foundation

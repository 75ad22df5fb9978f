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

namespace foundation {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "regular-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RegularFileTest, ReadsOnlyRegularFilesUpToTheBound) {
  std::ofstream(dir_ / "ten") << "0123456789";
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink("ten", dir_ / "link");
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
  fs::permissions(dir_ / "kept", fs::perms(0755));
  const mode_t before = ::umask(0);
  EXPECT_FALSE(create_private_folders(dir_ / "kept" / "a" / "b"));
  ::umask(0277);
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

}  // namespace
}  // namespace foundation

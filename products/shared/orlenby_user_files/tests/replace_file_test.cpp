/*
 * Checks on POSIX that write_whole_file swaps in a new file on success, and on failure leaves both
 * the target and its folder as they were.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/regular_file.hpp"
#include "orlenby_user_files/replace_file.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_user_files {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(WriteWholeFile, ReplacesByRenameAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_text(path, "old content that is longer");
  // A reader that opened the old file keeps reading the old bytes: the new
  // content arrives as a new file, never written into the old one.
  int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(write_whole_file(path, "new").has_value());

  char buffer[64] = {};
  ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "old content that is longer");
  // The old text has 26 bytes and the new 3, so overwriting without truncating would show here as
  // a leftover tail.
  EXPECT_EQ(read_text(path), "new");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteWholeFile, FailureLeavesTheTargetUntouched) {
  TempDir dir;
  EXPECT_EQ(write_whole_file(dir / "missing/settings.json", "x").error(), std::errc::no_such_file_or_directory);

  const auto path = dir / "taken";
  // A file cannot be renamed over a folder; the child shows that the write did not clear the
  // folder to make room.
  std::filesystem::create_directories(path / "child");
  EXPECT_FALSE(write_whole_file(path, "x").has_value());
  EXPECT_TRUE(std::filesystem::exists(path / "child"));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // Only "taken" counts, as the iterator does not descend; a leftover temporary file or a created
  // "missing" would make it 2.
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace orlenby_user_files

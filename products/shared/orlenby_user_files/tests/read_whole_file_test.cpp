/*
 * Checks which errors read_whole_file gives for paths it cannot read, and that its size limit is
 * inclusive.
 */
#include <gtest/gtest.h>

#include "foundation/regular_file.hpp"
#include "orlenby_user_files/replace_file.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_user_files {
namespace {

using test_support::TempDir;
using test_support::write_text;

TEST(ReadWholeFile, TellsMissingFromUnreadable) {
  TempDir dir;
  EXPECT_TRUE(is_not_found(read_whole_file(dir / "none", 1 << 20).error()));
  EXPECT_TRUE(is_not_found(read_whole_file(dir / "none/deeper", 1 << 20).error()));
  // The folder exists, so failing to read it must not pass for a missing file.
  EXPECT_FALSE(is_not_found(read_whole_file(dir.path(), 1 << 20).error()));
  write_text(dir / "f", std::string(40000, 'x'));
  EXPECT_EQ(read_whole_file(dir / "f", 40000).value().size(), 40000u);
  // One byte under the file's 40000 is already too small.
  EXPECT_EQ(read_whole_file(dir / "f", 39999).error(), foundation::RegularFileError::TooLarge);
}

}  // namespace
}  // namespace orlenby_user_files

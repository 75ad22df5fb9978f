// The Windows side of replace_file_test.cpp's promises: a write replaces the
// file in one step and loses nothing when it cannot; what it makes is this
// user's alone; the update lock is another process's to wait for, and the
// temporaries a killed write left are swept once it is held.
#include "test_support/access_list_windows.hpp"

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "foundation/unique_fd.hpp"
#include "orlenby_user_files/replace_file.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_user_files {
namespace {

namespace fs = std::filesystem;
using foundation::UniqueFd;
using test_support::only_ours;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

int entries_in(const fs::path& folder) {
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  return entries;
}

UniqueFd open_reader(const fs::path& path, DWORD share) {
  return UniqueFd(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

std::string read_from(const UniqueFd& file) {
  char buffer[64] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr));
  return std::string(buffer, n);
}

TEST(WriteWholeFileWindows, ReplacesInOneStepAndLeavesNoTemporaryFile) {
  const TempDir dir;
  const auto path = dir / "settings.json";
  write_text(path, "old content that is longer");
  // Made as the process makes files: for others too where the umask lets them.
  const bool private_before = only_ours(path);
  const auto written = write_whole_file(path, "new");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(read_text(path), "new");
  EXPECT_EQ(entries_in(dir.path()), 1);
  // The replacement keeps the old file's access list, as POSIX keeps its mode;
  // a new file is made for this user alone.
  EXPECT_EQ(only_ours(path), private_before);
  ASSERT_TRUE(write_whole_file(dir / "new.json", "made").has_value());
  EXPECT_TRUE(only_ours(dir / "new.json"));
  EXPECT_EQ(read_text(dir / "new.json"), "made");
}

TEST(WriteWholeFileWindows, FailureLeavesTheTargetUntouched) {
  const TempDir dir;
  EXPECT_EQ(write_whole_file(dir / "missing/settings.json", "x"),
            std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));

  const auto taken = dir / "taken";
  fs::create_directories(taken / "child");
  EXPECT_FALSE(write_whole_file(taken, "x").has_value());
  EXPECT_TRUE(fs::exists(taken / "child"));
  EXPECT_EQ(entries_in(dir.path()), 1);

  // A reader that keeps the file open past the write's wait keeps it from
  // being replaced (Windows replaces no open file): the write fails, the
  // reader reads on, and the old content stays whole with nothing beside it.
  const auto held = dir / "held.json";
  write_text(held, "old");
  {
    const UniqueFd reader = open_reader(held, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(reader);
    EXPECT_EQ(write_whole_file(held, "new"), std::unexpected(std::make_error_code(std::errc::permission_denied)));
    EXPECT_EQ(read_from(reader), "old");
  }
  EXPECT_EQ(read_text(held), "old");
  EXPECT_EQ(entries_in(dir.path()), 2);
}

// Another process's lock (here another handle's: Windows locks belong to an
// open file, as flock's do) is waited for; once held, the temporaries writes
// left are swept, by the names writes give them only.
TEST(FileUpdateLockWindows, WaitsForAnotherHolderThenSweepsLeftTemporaries) {
  const TempDir dir;
  const auto path = dir / "settings.json";
  write_text(dir / ".settings.json.tmp-AbC123", "left by a killed write");
  write_text(dir / ".settings.json.tmp-mine", "the user's");
  const auto lock_path = dir / ".settings.json.lock";
  const UniqueFd other(CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0,
                                   nullptr));
  ASSERT_TRUE(other);
  OVERLAPPED at{};
  ASSERT_TRUE(LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));

  auto acquired = std::async(std::launch::async, [&] { return FileUpdateLock::acquire(path); });
  EXPECT_EQ(acquired.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(fs::exists(dir / ".settings.json.tmp-AbC123"));
  ASSERT_TRUE(UnlockFileEx(other.get(), 0, 1, 0, &at));
  auto lock = acquired.get();
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_FALSE(fs::exists(dir / ".settings.json.tmp-AbC123"));
  EXPECT_TRUE(fs::exists(dir / ".settings.json.tmp-mine"));
  // Held now: the other cannot have it.
  EXPECT_FALSE(LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
}

// A lock file this run makes is this user's alone.
TEST(FileUpdateLockWindows, MakesItsLockFileForThisUserAlone) {
  const TempDir dir;
  auto lock = FileUpdateLock::acquire(dir / "presets.json");
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(only_ours(dir / ".presets.json.lock"));
}

}  // namespace
}  // namespace orlenby_user_files

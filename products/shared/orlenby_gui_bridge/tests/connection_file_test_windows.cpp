// The connection records' Windows side: the folder and the record for this
// user alone, names beyond ASCII and the BMP, the record replaced and removed
// through the folder's handle, and the sweep's removals.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "orlenby_gui_bridge/connection_file.hpp"
#include "test_support/access_list_windows.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orlenby_gui_bridge::connection_file;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

const ConnectionInfo kInfo{4312, "com.orlenby.vantrel-pro", 53187, "ws://127.0.0.1:53187/?token=t"};

// Counts whatever the folder holds, so a leftover temporary file shows up beside the record.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(ConnectionFileWindowsTest, TheRecordAndItsFolderAreTheUsersAloneAndGoOnDrop) {
  TempDir dir;
  // The last character lies beyond the BMP and takes two UTF-16 units, so the path survives only
  // if it is handled as wide text throughout and no unit is lost.
  const fs::path folder = dir.path() / L"Gr\u00fc\u00dfe \u97f3 \U0001F3B5" / std::string(kFolderName);
  fs::path path;
  {
    auto file = ConnectionFile::write(folder, kInfo);
    ASSERT_TRUE(file) << file.error().message();
    path = file->path();
    EXPECT_EQ(path, folder / "4312-53187.json");
    EXPECT_EQ(read_text(path), to_text(kInfo));
    EXPECT_TRUE(test_support::only_ours(folder));
    EXPECT_TRUE(test_support::only_ours(path));
    EXPECT_EQ(entries(folder), 1u);  // no temporary file left
    // The reader has to accept the same folder name and the restricted access that write gave the
    // file.
    EXPECT_EQ(read_records(folder, kInfo.pid), std::vector<ConnectionInfo>{kInfo});
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(ConnectionFileWindowsTest, ALeftoverTemporaryAndAnOldRecordAreReplaced) {
  TempDir dir;
  const fs::path folder = dir.path() / "f";
  fs::create_directory(folder);
  // For kInfo this is .4312-53187.json.tmp; the entry count at the end shows that it does not stay
  // behind.
  write_text(folder / ("." + file_name(kInfo) + ".tmp"), "half");
  // The same pid and port give the same file name, so only the content tells the old record from
  // the new one.
  write_text(folder / file_name(kInfo), to_text({kInfo.pid, "old", kInfo.port, "u"}));
  auto file = ConnectionFile::write(folder, kInfo);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(read_text(file->path()), to_text(kInfo));
  EXPECT_EQ(entries(folder), 1u);
}

TEST(ConnectionFileWindowsTest, TheDefaultFolderIsInTheUsersTemporaryFolder) {
  EXPECT_EQ(default_folder(), fs::temp_directory_path() / std::string(kFolderName));
}

TEST(StaleRecordSweepWindowsTest, RemovesTheRecordsOfEndedProcessesOnly) {
  TempDir dir;
  const fs::path folder = dir.path() / "f";
  fs::create_directory(folder);
  // Process ids are multiples of four; this one is never given out.
  const ConnectionInfo dead{4'000'002, "p", 1, "u"};
  // Belongs to a running process, and its name is also the one handed to the sweep below.
  const ConnectionInfo ours{GetCurrentProcessId(), "p", 2, "u"};
  write_text(folder / file_name(dead), to_text(dead));
  // A half-written temporary of the dead process; it goes with the record and is counted as a
  // removal of its own.
  write_text(folder / ("." + file_name(dead) + ".tmp"), "half");
  write_text(folder / file_name(ours), to_text(ours));
  StaleRecordSweep sweep(folder, file_name(ours));
  // step is called again until it reports the end; the limit keeps a sweep that never ends from
  // hanging the test.
  for (int steps = 0; !sweep.step(); ++steps) {
    ASSERT_LT(steps, 1000);
    Sleep(1);
  }
  // The dead process's record and its temporary file, which leaves one entry of the three.
  EXPECT_EQ(sweep.removed(), 2u);
  EXPECT_EQ(entries(folder), 1u);
  EXPECT_TRUE(fs::exists(folder / file_name(ours)));
}

}  // namespace

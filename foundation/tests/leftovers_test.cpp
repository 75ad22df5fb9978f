/*
 * Checks on real files how a run's hold on an entry keeps a sweep from removing it. hold_for_run
 * locks through an open descriptor and returns an error code, false on success; remove_leftover_at
 * works by name inside an open folder and tells whether the entry went. A lock lasts only while
 * its descriptor is open, so the tests keep those in named variables.
 */
#include "foundation/leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/unique_fd.hpp"

namespace foundation {
namespace {

namespace fs = std::filesystem;

class LeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the string must be writable and is read only
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / "leftovers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    folder_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Each call opens the entry anew. flock locks belong to the opening, so two of them conflict
  // even within one process.
  UniqueFd open_entry(const std::string& name) const {
    return UniqueFd(::open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC));
  }
  fs::path dir_;
  UniqueFd folder_;
};

// Only an entry of the asked kind, of this user, not a link, that no one
// holds goes; a folder goes with what is in it, a link in it as a link.
TEST_F(LeftoversTest, RemovesOnlyWhatNoRunHolds) {
  std::ofstream(dir_ / "free") << "x";
  std::ofstream(dir_ / "held") << "x";
  std::ofstream(dir_ / "shared") << "x";
  std::ofstream(dir_ / "outside") << "kept";
  fs::create_directories(dir_ / "free folder" / "inner");
  std::ofstream(dir_ / "free folder" / "inner" / "file") << "x";
  fs::create_symlink(dir_ / "outside", dir_ / "free folder" / "link");
  fs::create_directories(dir_ / "held folder");
  fs::create_symlink("free", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const UniqueFd held = open_entry("held");
  ASSERT_FALSE(hold_for_run(held.get()));
  const UniqueFd shared = open_entry("shared");
  ASSERT_FALSE(hold_for_run(shared.get(), /*shared=*/true));
  const UniqueFd held_folder = open_entry("held folder");
  ASSERT_FALSE(hold_for_run(held_folder.get()));
  // Order matters: "free" and "free folder" are first tried as the wrong kind, while they still
  // exist, and only then removed.
  const struct {
    const char* name;
    LeftoverKind kind;
    bool removed;
  } cases[] = {
      {"link", LeftoverKind::File, false},          {"fifo", LeftoverKind::File, false},
      {"held", LeftoverKind::File, false},          {"shared", LeftoverKind::File, false},
      {"free folder", LeftoverKind::File, false},   {"free", LeftoverKind::Folder, false},
      {"held folder", LeftoverKind::Folder, false}, {"free folder", LeftoverKind::Folder, true},
      {"free", LeftoverKind::File, true},           {"missing", LeftoverKind::File, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(remove_leftover_at(folder_.get(), c.name, c.kind), c.removed);
  }
  // symlink_status looks at the link itself; "link" points to "free", which is gone by now, so a
  // plain exists would report it missing.
  for (const char* kept : {"link", "fifo", "held", "shared", "held folder", "outside"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / kept))) << kept;
  EXPECT_FALSE(fs::exists(dir_ / "free folder"));
  EXPECT_FALSE(fs::exists(dir_ / "free"));
}

// A run whose entry a sweep removed between its making and its lock is told
// so, and makes another.
TEST_F(LeftoversTest, AnEntryRemovedBeforeItIsHeldIsReported) {
  std::ofstream(dir_ / "made") << "x";
  const UniqueFd made = open_entry("made");
  ASSERT_TRUE(remove_leftover_at(folder_.get(), "made", LeftoverKind::File));
  // The descriptor outlives the name, so the lock alone could succeed; the lost name has to be
  // noticed too.
  EXPECT_EQ(hold_for_run(made.get()), std::errc::no_such_file_or_directory);
  std::ofstream(dir_ / "taken") << "x";
  const UniqueFd sweep = open_entry("taken");
  // Plays a sweep in the middle of its work: the run is turned away at once instead of waiting.
  ASSERT_EQ(::flock(sweep.get(), LOCK_EX), 0);
  const UniqueFd taken = open_entry("taken");
  EXPECT_EQ(hold_for_run(taken.get()), std::errc::resource_unavailable_try_again);
}

}  // namespace
}  // namespace foundation

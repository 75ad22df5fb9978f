/*
 * Covers the life of log files on disk: how names and the live path are chosen, how a live log is
 * claimed, archived and pruned, and which files are listed for support. The tests work on real
 * files in temporary folders, while the environment variables and the clock come from seams. With
 * the clock standing still, archive names are known in advance and collisions can be forced. A
 * live log is first claimed by a session, and can be moved aside only once that claim is gone.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/regular_file.hpp"
#include "internal.hpp"
#include "jelt_log/log_files.hpp"
#include "support.hpp"

namespace jelt_log {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class LogFiles : public ::testing::Test {
 protected:
  // Time stamps in file names use local time, so the zone is fixed before each test to make the
  // expected names hold on any machine.
  void SetUp() override { testing::use_utc(); }
};

TEST_F(LogFiles, StemIsSafeForFileNames) {
  // Each forbidden character becomes one underscore: the seven between a and b give seven. Outer
  // spaces are trimmed, but a leading tab is replaced as a control character. The two bytes of
  // U+0085 give one underscore, and a name with nothing left becomes "application".
  const std::pair<std::string, std::string> cases[] = {
      {"Vantrel Pro", "Vantrel Pro"}, {"A/B:C", "A_B_C"},    {"  x  ", "x"},
      {"   ", "application"},         {"", "application"},   {"\tname", "_name"},
      {"a\"*<>?\\|b", "a_______b"},   {"c1\xc2\x85", "c1_"}, {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(log_file_stem(name), stem) << name;
}

TEST_F(LogFiles, LocalTimestamps) {
  EXPECT_EQ(local_timestamp(testing::fixed_time()), "20261212_201630_123");
  EXPECT_EQ(local_timestamp(foundation::WallTime(std::chrono::milliseconds(5))), "19700101_000000_005");
  // Before the epoch the time is rounded down, so the millisecond part stays between 0 and 999: -1
  // ms is .999 of the previous second.
  EXPECT_EQ(local_timestamp(foundation::WallTime(std::chrono::milliseconds(-1))), "19691231_235959_999");
  foundation::ScopedSeams seams(testing::environment({}));
  // Without an argument the time comes from the installed seams, which return the same fixed time.
  EXPECT_EQ(local_timestamp(), "20261212_201630_123");
}

TEST_F(LogFiles, LiveLogLocation) {
  // An absolute path on the system that runs the test: "/x" here, "C:/x" on Windows.
  const auto at = [](std::string_view path) { return testing::kRoot + std::string(path); };
  struct Case {
    // One lookup: the configured location, the variables in place, and the path that must result;
    // nullopt means there is no log file.
    LogLocation location;
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  const std::string dir = at("/d");
  const std::string file = at("/f/custom.log");
  // For the default location JELT_LOG_DIR wins and is used as it is, without the product
  // subfolders. An empty or non-UTF-8 value counts as unset and LOCALAPPDATA is used; if that one
  // is relative, HOME takes over with AppData/Local appended. An explicit directory or file needs
  // no variables, and Disabled holds even when JELT_LOG_DIR is set.
  const Case cases[] = {
      {{},
       {{"LOCALAPPDATA", at("/users/u/Local")}},
       at("/users/u/Local/Orlenby/Logs/Vantrel Pro/Vantrel Pro Latest.log")},
      {{}, {{"JELT_LOG_DIR", at("/logs")}, {"LOCALAPPDATA", at("/x")}}, at("/logs/Vantrel Pro Latest.log")},
      {{},
       {{"JELT_LOG_DIR", ""}, {"LOCALAPPDATA", at("/x")}},
       at("/x/Orlenby/Logs/Vantrel Pro/Vantrel Pro Latest.log")},
      {{},
       {{"JELT_LOG_DIR", at("/bad\xff")}, {"LOCALAPPDATA", at("/x")}},
       at("/x/Orlenby/Logs/Vantrel Pro/Vantrel Pro Latest.log")},
      {{},
       {{"LOCALAPPDATA", "relative"}, {"HOME", at("/home/u")}},
       at("/home/u/AppData/Local/Orlenby/Logs/Vantrel Pro/Vantrel Pro Latest.log")},
      {{}, {{"LOCALAPPDATA", ""}, {"HOME", ""}}, std::nullopt},
      {{}, {}, std::nullopt},
      {{LogLocationKind::Directory, dir}, {}, at("/d/Vantrel Pro Latest.log")},
      {{LogLocationKind::File, file}, {}, at("/f/custom.log")},
      {{LogLocationKind::Disabled, ""}, {{"JELT_LOG_DIR", at("/logs")}}, std::nullopt},
  };
  // Compared as paths: Windows joins names with either separator.
  for (const Case& c : cases) {
    // Installed inside the loop so that a case sees its own variables and not those of the case
    // before.
    foundation::ScopedSeams seams(testing::environment(c.env));
    const auto path = detail::resolve_live_log_path(c.location, "Vantrel Pro");
    EXPECT_EQ(path, c.expected ? std::optional<fs::path>(*c.expected) : std::nullopt);
  }
  foundation::ScopedSeams seams(testing::environment({{"LOCALAPPDATA", at("/l")}}));
  // The folder uses the name as given, so "A/B" adds two levels, while the file name uses the stem
  // "A_B".
  EXPECT_EQ(*detail::resolve_live_log_path({}, "A/B"), fs::path(at("/l/Orlenby/Logs/A/B/A_B Latest.log")));
}

TEST_F(LogFiles, ArchivingMovesTheLiveLogAsideUnderAFreeName) {
  TempDir dir;
  foundation::ScopedSeams seams(testing::environment({}));
  const fs::path live = latest_log_path(dir.path(), "Vantrel Pro");

  // A missing live log counts as success, so a first start needs no special handling.
  ASSERT_TRUE(archive_latest_log(live, "Vantrel Pro"));  // nothing to archive
  EXPECT_TRUE(fs::is_empty(dir.path()));

  testing::write_file(live, "first\n");
  ASSERT_TRUE(archive_latest_log(live, "Vantrel Pro"));
  EXPECT_FALSE(fs::exists(live));
  EXPECT_EQ(testing::read_text(dir.path() / "Vantrel Pro 20261212_201630_123.log"), "first\n");

  // The clock has not moved, so the second archive wants the name the first one took. It gets the
  // suffix -1 and the first archive keeps its content.
  testing::write_file(live, "second\n");
  ASSERT_TRUE(archive_latest_log(live, "Vantrel Pro"));
  EXPECT_EQ(testing::read_text(dir.path() / "Vantrel Pro 20261212_201630_123-1.log"), "second\n");
  EXPECT_EQ(testing::read_text(dir.path() / "Vantrel Pro 20261212_201630_123.log"), "first\n");
}

TEST_F(LogFiles, ArchivingFailsWhenEveryNameIsTaken) {
  TempDir dir;
  foundation::ScopedSeams seams(testing::environment({}));
  const fs::path live = latest_log_path(dir.path(), "V");
  testing::write_file(live, "live\n");
  testing::write_file(dir.path() / "V 20261212_201630_123.log", "");
  // The plain name and the suffixes 1 to 999 make up the 1000 attempts, so with all of them taken
  // no free name is left.
  for (int n = 1; n < 1000; ++n) testing::write_file(dir.path() / fmt::format("V 20261212_201630_123-{}.log", n), "");

  const auto result = archive_latest_log(live, "V");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, LogError::Kind::AlreadyExists);
  EXPECT_EQ(result.error().message, "failed to find a unique archived log file name for 'V' after 1000 attempts");
  // After a failed archive the live log must still be there with its content.
  EXPECT_EQ(testing::read_text(live), "live\n");
}

// A running session claims its live log: another session neither opens it
// too nor moves it aside, and once the claim goes the next session archives it.
TEST_F(LogFiles, ASessionsClaimKeepsItsLiveLogFromOtherSessions) {
  TempDir dir;
  foundation::ScopedSeams seams(testing::environment({}));
  const fs::path live = latest_log_path(dir.path(), "V");
  // The result holds an owning pointer to the open log, and the claim lasts as long as that
  // pointer does.
  auto session = detail::open_live_log(live);
  ASSERT_TRUE(session) << session.error().message();
  // write_log_file returns an error code, so false means the write succeeded.
  ASSERT_FALSE(detail::write_log_file(**session, "first session\n"));
  EXPECT_TRUE(detail::log_in_use(live));
  const auto second = detail::open_live_log(live);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::device_or_resource_busy);
  // A log in use is not an error for archiving: the call succeeds and moves nothing.
  ASSERT_TRUE(archive_latest_log(live, "V"));
  EXPECT_EQ(testing::read_text(live), "first session\n") << "a live log in use stays where it is";

  // Closes the log and gives up the claim; before this step the archive call below would leave the
  // file in place.
  session->reset();
  EXPECT_FALSE(detail::log_in_use(live));
  ASSERT_TRUE(archive_latest_log(live, "V"));
  EXPECT_FALSE(fs::exists(live));
  EXPECT_EQ(testing::read_text(dir.path() / "V 20261212_201630_123.log"), "first session\n");
}

TEST_F(LogFiles, ARenameNeverReplaces) {
  TempDir dir;
  testing::write_file(dir.path() / "from.log", "from\n");
  testing::write_file(dir.path() / "to.log", "to\n");
  // The result is an error code: file_exists when the target is taken, and false on success. After
  // a refusal both files must be unchanged.
  EXPECT_EQ(detail::rename_log_without_replacing(dir.path() / "from.log", dir.path() / "to.log"),
            std::errc::file_exists);
  EXPECT_EQ(testing::read_text(dir.path() / "from.log"), "from\n");
  EXPECT_EQ(testing::read_text(dir.path() / "to.log"), "to\n");
  EXPECT_FALSE(detail::rename_log_without_replacing(dir.path() / "from.log", dir.path() / "new.log"));
  EXPECT_EQ(testing::read_text(dir.path() / "new.log"), "from\n");
}

// A folder where a log would be is no log of ours: left in place, refused,
// and skipped when archives are listed.
TEST_F(LogFiles, AFolderInALogsPlaceIsLeftAlone) {
  TempDir dir;
  foundation::ScopedSeams seams(testing::environment({}));
  const fs::path live = latest_log_path(dir.path(), "V");
  fs::create_directory(live);
  // This folder has a valid archive name, so the name alone cannot decide what is listed; the type
  // of the entry counts too.
  fs::create_directory(dir.path() / "V 20261212_200000_000.log");
  const auto archived = archive_latest_log(live, "V");
  ASSERT_FALSE(archived);
  EXPECT_EQ(archived.error().code, foundation::RegularFileError::NotRegular);
  EXPECT_TRUE(fs::is_directory(live));
  const auto opened = detail::open_live_log(live);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), foundation::RegularFileError::NotRegular);

  const fs::path own = dir.path() / "V 20261212_190000_000.log";
  testing::write_file(own, "x\n");
  // The live log has an archive-style name here. It must come back once, as the live log, and not
  // a second time as an archive.
  const auto listed = list_log_files_for_support(own, 30, 1000);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<fs::path>{own});
}

TEST_F(LogFiles, ArchivedNames) {
  // After the product name come one space and the stamp, then optionally a suffix: a number from 1
  // to 999 without a leading zero, or exactly six letters or digits. So -999 passes, -1000 and -04
  // do not, and -a9Zk0 is one character short. Extra words before the stamp, as in "mix", make it
  // another file.
  const std::pair<std::string, bool> cases[] = {
      {"Vantrel Pro 20261212_201630_123.log", true},
      {"Vantrel Pro 20261212_201630_123-4.log", true},
      {"Vantrel Pro 20261212_201630_123-999.log", true},
      {"Vantrel Pro -62135596801_123.log", true},  // a year local_timestamp cannot write
      {"Vantrel Pro 20261212_201630_123-1000.log", false},
      {"Vantrel Pro 20261212_201630_123-04.log", false},
      {"Vantrel Pro 20261212_201630_123-a9Zk0Q.log", true},  // a session's own log beside a taken latest name
      {"Vantrel Pro 20261212_201630_123-a9Zk0.log", false},
      {"Vantrel Pro 20261212_201630_123-a9Zk0Q_.log", false},
      {"Vantrel Pro 20261212_201630_123-a9-k0Q.log", false},
      {"Vantrel Pro 20261212_201630_123-.log", false},
      {"Vantrel Pro 20261212_201630_12.log", false},
      {"Vantrel Pro 20261212_201630_123.log.bak", false},
      {"Vantrel Pro mix 20261212_201630_123.log", false},
      {"Vantrel Pro anything.log", false},  // the user's own file
      {"Vantrel Pro Latest.log", false},
      {"Vantrel Pro 1.LOG", false},
      {"Vantrel Pro.log", false},
      {"Vantrel Pro2 x.log", false},
      {"Vantrel Pro .log", false},
  };
  for (const auto& [name, archived] : cases) EXPECT_EQ(is_archived_log_name(name, "Vantrel Pro"), archived) << name;
}

// Of 32 archives the two oldest must go, which are i = 0 and i = 1; the remaining 30 stay.
TEST_F(LogFiles, PruningKeepsTheThirtyNewestArchives) {
  TempDir dir;
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
  for (int i = 0; i < 32; ++i) {
    const fs::path archive = dir.path() / fmt::format("Vantrel Pro 20261212_20{:02}00_000.log", i);
    testing::write_file(archive, "");
    // Files written in a quick loop could share a modification time, so each gets its own, one
    // minute after the one before.
    fs::last_write_time(archive, base + std::chrono::minutes(i));
  }
  testing::write_file(dir.path() / "Vantrel Pro Latest.log", "");
  testing::write_file(dir.path() / "Other 1.log", "");
  // Older than all the archives, so it would be the first to go if pruning looked at age without
  // checking the name.
  fs::last_write_time(dir.path() / "Other 1.log", base - std::chrono::hours(1));

  prune_archived_logs(dir.path(), "Vantrel Pro");
  EXPECT_FALSE(fs::exists(dir.path() / "Vantrel Pro 20261212_200000_000.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "Vantrel Pro 20261212_200100_000.log"));
  for (int i = 2; i < 32; ++i)
    EXPECT_TRUE(fs::exists(dir.path() / fmt::format("Vantrel Pro 20261212_20{:02}00_000.log", i)));
  EXPECT_TRUE(fs::exists(dir.path() / "Vantrel Pro Latest.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "Other 1.log"));

  prune_archived_logs(dir.path() / "missing", "Vantrel Pro");  // silently nothing
}

// Adds to the base fixture a folder of its own for each test, and helpers that create log files of
// a chosen size and age and list them.
class SupportListing : public LogFiles {
 protected:
  fs::path make(const std::string& name, std::uintmax_t size, int minutes_ago) {
    const fs::path path = dir_.path() / name;
    testing::write_file(path, "");
    // Sets the size without writing the content. The time stamp has to be set afterwards, because
    // resizing changes the modification time.
    fs::resize_file(path, size);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
    return path;
  }
  // Lists as if "Vantrel Pro Latest.log" were the live log. A failure is recorded as a test
  // failure and gives an empty list, so the caller's comparison can still run.
  std::vector<fs::path> list(std::size_t max_files, std::uint64_t max_bytes) {
    auto listed = list_log_files_for_support(dir_.path() / "Vantrel Pro Latest.log", max_files, max_bytes);
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().message);
    return listed ? *listed : std::vector<fs::path>{};
  }
  TempDir dir_;
};

TEST_F(SupportListing, TakesTheLiveLogThenArchivesNewestFirstWithinBudget) {
  const fs::path live = make("Vantrel Pro Latest.log", 1'000'000, 0);
  const fs::path big = make("Vantrel Pro 20261212_120000_000.log", 4'500'000, 10);
  const fs::path small = make("Vantrel Pro 20261212_110000_000.log", 500'000, 20);
  make("Other 1.log", 10, 5);
  make("Vantrel Pro notes.log", 10, 1);  // the user's, not an archive
  // The live log leaves 4,242,880 of the 5,242,880 bytes. The newer archive with 4,500,000 does
  // not fit and is skipped, but the search goes on and the older one with 500,000 is taken.
  EXPECT_EQ(list(30, 5'242'880), (std::vector<fs::path>{live, small}));
  EXPECT_EQ(list(30, 100'000'000), (std::vector<fs::path>{live, big, small}));
  // The live log counts towards the file limit, so a limit of two leaves room for one archive.
  EXPECT_EQ(list(2, 100'000'000), (std::vector<fs::path>{live, big}));
  // Even a limit of zero files does not keep the live log out of the list.
  EXPECT_EQ(list(0, 100'000'000), (std::vector<fs::path>{live}));
}

// The live log is listed although its 6,000,000 bytes exceed the budget, and then nothing remains
// for the archive, small as it is.
TEST_F(SupportListing, AnOversizedLiveLogIsListedAlone) {
  const fs::path live = make("Vantrel Pro Latest.log", 6'000'000, 0);
  make("Vantrel Pro 20261212_110000_000.log", 500'000, 20);
  EXPECT_EQ(list(30, 5'242'880), (std::vector<fs::path>{live}));
}

TEST_F(SupportListing, OtherLiveNamesAreListedAsTheyAre) {
  const fs::path custom = dir_.path() / "custom.log";
  // With a name that does not end in "Latest.log" there is no product name to find archives by.
  // The path comes back alone, although the file was not created and the budget is zero.
  EXPECT_EQ(*list_log_files_for_support(custom, 30, 0), (std::vector<fs::path>{custom}));
  // A bare file name without a folder gives an empty list, not an error.
  EXPECT_TRUE(list_log_files_for_support("Vantrel Pro Latest.log", 30, 0)->empty());
  // A folder that cannot be read is an error, unlike in pruning, which ignores a missing one.
  const auto missing = list_log_files_for_support(dir_.path() / "gone" / "Vantrel Pro Latest.log", 30, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LogError::Kind::Io);
}

TEST_F(SupportListing, NeedsARecordedLiveLog) {
  // This has to come before record_log_path: the recorded path is not tied to an object, and the
  // check holds only while nothing in this process has recorded one.
  const auto none = collect_log_files(30, 5'242'880);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "jelt_log is not writing to a log file");

  const fs::path live = make("Vantrel Pro Latest.log", 10, 0);
  record_log_path(live);
  // The first recorded path stays; a later call does not replace it.
  record_log_path(dir_.path() / "ignored Latest.log");
  EXPECT_EQ(*collect_log_files(30, 5'242'880), (std::vector<fs::path>{live}));
}

}  // namespace
}  // namespace jelt_log

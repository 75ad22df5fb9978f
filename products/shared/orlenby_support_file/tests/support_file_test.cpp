/*
 * Builds support archives in temporary folders and reads them back with Python. The fixture
 * supplies a request, a log source that counts flushes and lists real log files, and an
 * environment map that sends the dump scan to its own folder. Tests place logs and dumps, call
 * create_support_file, and check the archive's entries, its manifest and what remains in the
 * output folder, or the error text. The last tests cover the choice of output folder and the
 * cleaning of entry names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "foundation/log_capture.hpp"
#include "foundation/seams.hpp"
#include "jelt_log/log_files.hpp"
#include "orlenby_support_file/support_file.hpp"
#include "test_support/temp_dir.hpp"
#include "zip_listing.hpp"

namespace orlenby_support_file {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using testing::lines_of;
using testing::python_listing;
using testing::ZipEntry;
using testing::ZipListing;

constexpr std::size_t MiB = 1024 * 1024;

class SupportFileTest : public ::testing::Test {
 protected:
  // The log listing is given this path and finds the archived logs beside it.
  fs::path live() const { return logs.path() / "Vantrel Pro Latest.log"; }
  void add_log(const std::string& name, std::size_t size, int age_seconds, char fill = 'l') {
    write_text(logs.path() / name, std::string(size, fill));
    // Set after the write, so that the age decides the order of archived logs and not the order in
    // which a test made them.
    fs::last_write_time(logs.path() / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }
  // The callbacks hold the fixture's address, so a source must not outlive the test. Each call
  // gives a fresh source, but they share one flush count.
  LogSource source() {
    return LogSource{.flush = [this]() -> std::expected<void, std::string> {
                       ++flushes;
                       return {};
                     },
                     .collect = [this](std::size_t max_files,
                                       std::uint64_t max_bytes) -> std::expected<std::vector<fs::path>, std::string> {
                       // The caller's limits pass straight through, so these tests exercise the
                       // real selection of logs. Only the message of an error is kept, since the
                       // source reports failures as text.
                       auto files = jelt_log::list_log_files_for_support(live(), max_files, max_bytes);
                       if (!files) return std::unexpected(files.error().message);
                       return *files;
                     }};
  }
  // Depends only on root, so repeated calls name the same folder. The context lines become the
  // first lines of the manifest.
  SupportFileRequest request() {
    return SupportFileRequest{
        .display_name = "Vantrel Pro",
        .folder = root.path() / "AppData" / "Local" / "Orlenby" / "Vantrel Pro" / "Support",
        .host_report_variable = "VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR",
        .context_lines = {"product=Vantrel Pro version=1.0.2", R"(diagnostic_context={"instance_id":1})"}};
  }

  TempDir root{"vantrel-support"};
  TempDir logs{"vantrel-support-logs"};
  TempDir dumps{"vantrel-support-dumps"};
  int flushes = 0;
  // Takes its value from dumps and is read by seams, so it must stay between them. A name not in
  // the map counts as unset, and the real environment is not asked.
  std::map<std::string, std::string, std::less<>> env{{"VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR", dumps.path().string()}};
  foundation::ScopedSeams seams{[this] {
    foundation::Seams s;
    s.env_var = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    return s;
  }()};
};

TEST_F(SupportFileTest, WritesTheManifestLogsAndDumpsThatPythonReads) {
  add_log("Vantrel Pro Latest.log", 100, 0);
  add_log("Vantrel Pro 20261201_101010_123.log", 50, 10);
  write_text(dumps.path() / "Cubase 13.exe.12345.dmp", "dump");
  write_text(dumps.path() / "Delivery.dmp", "another program's dump");
  const auto archive = create_support_file(request(), source());
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(*archive, request().folder / "Vantrel Pro Support.zip");
  EXPECT_EQ(flushes, 1);

  const ZipListing listing = python_listing(*archive);
  std::vector<std::string> names;
  for (const ZipEntry& e : listing.entries) {
    names.push_back(e.name);
    // Method 8 is deflate in the ZIP format.
    EXPECT_EQ(e.compress_type, 8) << e.name << " is deflated";
    // The earliest date a ZIP entry can hold, so the entry doesn't carry the time of the run.
    // Python joins the numbers without leading zeros.
    EXPECT_EQ(e.date_time, "1980-1-1-0-0-0") << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.txt", "logs/Vantrel Pro Latest.log",
                                             "logs/archived/Vantrel Pro 20261201_101010_123.log",
                                             "host-diagnostic-reports/Cubase 13.exe.12345.dmp"}));
  auto lines = lines_of(listing.manifest);
  // Stops here on a wrong count, because the next lines index the fourth line directly.
  ASSERT_EQ(lines.size(), 11u) << listing.manifest;
  EXPECT_TRUE(lines[3].starts_with("created_at=")) << lines[3];
  // The time differs on each run, so it is cut off after the key has been checked, and the whole
  // manifest can then be compared exactly.
  lines[3] = "created_at=";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "product=Vantrel Pro version=1.0.2", R"(diagnostic_context={"instance_id":1})",
                       "max_log_bytes=5242880 oversized_logs_include_tail=true", "created_at=", "included_log_files=2",
                       "log_file=logs/Vantrel Pro Latest.log size=100",
                       "log_file=logs/archived/Vantrel Pro 20261201_101010_123.log size=50",
                       "included_host_diagnostic_reports=1", "skipped_large_host_diagnostic_reports=0",
                       "skipped_unreadable_host_diagnostic_reports=0",
                       "host_diagnostic_report=host-diagnostic-reports/Cubase 13.exe.12345.dmp size=4"}));
}

TEST_F(SupportFileTest, OversizedLiveLogKeepsItsTailAndCrowdsOutArchives) {
  std::string big(8 * MiB, 'a');
  // Replaces the last 16 bytes, so the size stays 8 MiB while the end can be told from the filler.
  big.replace(big.size() - 16, 16, "0123456789abcdef");
  write_text(live(), big);
  add_log("Vantrel Pro 20261201_101010_123.log", 10, 10);
  const auto archive = create_support_file(request(), source());
  ASSERT_TRUE(archive) << archive.error();
  const ZipListing listing = python_listing(*archive);
  // The manifest and the live log. The cut log uses up the whole budget, so even an archive of 10
  // bytes is left out.
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[1].size, kMaxLogBytes);
  // The marker in hex: "0" is 30 and "f" is 66. It shows that the end of the log was kept, not its
  // start.
  EXPECT_EQ(listing.tails.at("logs/Vantrel Pro Latest.log"), "30313233343536373839616263646566");
  // The manifest gives the size on disk, 8 * 1024 * 1024, although the entry holds only the tail.
  EXPECT_NE(listing.manifest.find("log_file=logs/Vantrel Pro Latest.log size=8388608\n"), std::string::npos);
  EXPECT_NE(listing.manifest.find("included_log_files=1\n"), std::string::npos);
}

TEST_F(SupportFileTest, LogsAreCollectedNewestFirstWithinTheBudget) {
  // The live log and the newer archive make 4 MiB, within the limit of 5242880 bytes; the older
  // one would bring it to 6 and is left out.
  add_log("Vantrel Pro Latest.log", 1 * MiB, 0);
  add_log("Vantrel Pro 20261202_000000_000.log", 3 * MiB, 10);
  add_log("Vantrel Pro 20261201_000000_000.log", 2 * MiB, 20);
  const auto archive = create_support_file(request(), source());
  ASSERT_TRUE(archive) << archive.error();
  const ZipListing listing = python_listing(*archive);
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[2].name, "logs/archived/Vantrel Pro 20261202_000000_000.log");
  EXPECT_EQ(listing.entries[2].size, 3 * MiB);
  // The counts are written even when there are no dumps, so a zero can be told from a missing
  // line.
  EXPECT_NE(listing.manifest.find("included_host_diagnostic_reports=0\nskipped_large_host_diagnostic_reports=0\n"
                                  "skipped_unreadable_host_diagnostic_reports=0\n"),
            std::string::npos);
}

TEST_F(SupportFileTest, EachRunEmptiesTheFolderButLeavesLinks) {
  add_log("Vantrel Pro Latest.log", 10, 0);
  const SupportFileRequest req = request();
  ASSERT_TRUE(create_support_file(req, source()));
  // Placed after the first run, so that the second has a stray file, a nested folder and a link to
  // deal with.
  write_text(req.folder / "old.txt", "old");
  write_text(req.folder / "sub" / "deep.txt", "old");
  write_text(root.path() / "target.txt", "kept");
  fs::create_symlink(root.path() / "target.txt", req.folder / "link");
  ASSERT_TRUE(create_support_file(req, source()));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(req.folder)) left.push_back(entry.path().filename().string());
  // A directory iterator promises no order. Capitals sort before small letters, so the archive
  // comes before "link".
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"Vantrel Pro Support.zip", "link"}));
  // The link survives and so does the file it points to, so emptying the folder didn't reach
  // through it.
  EXPECT_EQ(read_text(root.path() / "target.txt"), "kept");
}

TEST_F(SupportFileTest, FailuresStopWithTheirMessages) {
  SupportFileRequest req = request();
  LogSource failing = source();
  failing.flush = []() -> std::expected<void, std::string> { return std::unexpected("log flush timed out"); };
  EXPECT_EQ(create_support_file(req, failing).error(), "Failed to flush support logs: log flush timed out");
  // Starts again from a working source, so that only the collecting step fails this time.
  failing = source();
  failing.collect = [](std::size_t, std::uint64_t) -> std::expected<std::vector<fs::path>, std::string> {
    return std::unexpected("jelt_log is not writing to a log file");
  };
  EXPECT_EQ(create_support_file(req, failing).error(),
            "Failed to collect Vantrel Pro log files: jelt_log is not writing to a log file");
  // A plain file stands where a parent folder is needed, so the folder can't be made. The system's
  // own words follow the last colon and vary, so only the start of the message is compared.
  write_text(root.path() / "blocker", "x");
  req.folder = root.path() / "blocker" / "Support";
  EXPECT_TRUE(create_support_file(req, source())
                  .error()
                  .starts_with("Failed to create Vantrel Pro support file folder: " + req.folder.string() + ": "));
  // Restores the usable folder, which the previous case had replaced.
  req = request();
  failing = source();
  failing.collect = [this](std::size_t, std::uint64_t) -> std::expected<std::vector<fs::path>, std::string> {
    return std::vector<fs::path>{logs.path() / "gone.log"};  // listed, then gone before it is copied
  };
  // An earlier archive must outlive a failed run, although a successful run empties the folder.
  write_text(req.folder / "Vantrel Pro Support.zip", "previous");
  const auto missing_log = create_support_file(req, failing);
  // Must hold before error() is read, which is undefined on a result that has a value.
  ASSERT_FALSE(missing_log);
  SCOPED_TRACE(missing_log.error());
  EXPECT_TRUE(missing_log.error().starts_with(
      "Failed to create Vantrel Pro support file: " + (req.folder / "Vantrel Pro Support.zip").string() + ": "));
  // The previous archive is kept and the partial one is gone.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(req.folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Vantrel Pro Support.zip"});
  EXPECT_EQ(read_text(req.folder / "Vantrel Pro Support.zip"), "previous");
}

TEST_F(SupportFileTest, TheFolderIsUnderLocalAppDataOrHome) {
  // HOME alone gets AppData/Local added. Once LOCALAPPDATA is set it wins and is used as it
  // stands.
  env["HOME"] = "/home/me";
  EXPECT_EQ(support_file_folder("Vantrel Pro"), fs::path("/home/me/AppData/Local/Orlenby/Vantrel Pro/Support"));
  env["LOCALAPPDATA"] = "/data/local";
  EXPECT_EQ(support_file_folder("Vantrel Pro"), fs::path("/data/local/Orlenby/Vantrel Pro/Support"));
  // A relative path and an empty value both count as not set, so neither variable gives a folder.
  env["LOCALAPPDATA"] = "relative";
  env["HOME"] = "";
  EXPECT_EQ(support_file_folder("Vantrel Pro").error(), "%LOCALAPPDATA% or $HOME is not set");
}

TEST(EntryFileName, ReplacesSeparatorsAndFallsBack) {
  EXPECT_EQ(entry_file_name("/logs/Vantrel Pro 12:30.log"), "Vantrel Pro 12_30.log");
  EXPECT_EQ(entry_file_name("/logs/a\\b.log"), "a_b.log");
  // A path that ends in a separator has no file name, so the fallback is used.
  EXPECT_EQ(entry_file_name("/logs/"), "file");
  // A line break kept in the name would start a new line in the manifest, here a false log_file
  // entry.
  EXPECT_EQ(entry_file_name("/logs/a\nlog_file=x\r.log"), "a_log_file=x_.log");
  // The byte 0xff never occurs in UTF-8, so the whole name gives way to the fallback.
  EXPECT_EQ(entry_file_name(std::string("/logs/\xff.log")), "file");
}

}  // namespace
}  // namespace orlenby_support_file

/*
 * Checks which crash dumps are taken for a known host program, first by file name alone and then
 * by scanning a real folder. The fixture answers environment lookups from a map that points at a
 * scratch folder. A test adds files of chosen size and age, or edits the map, and then scans. The
 * map is read at each lookup, so one test can send later scans elsewhere.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "file_link.hpp"
#include "foundation/seams.hpp"
#include "orlenby_support_file/host_diagnostic_reports.hpp"

namespace orlenby_support_file {
namespace {

namespace fs = std::filesystem;

// Copies the UTF-8 bytes unchanged. On Windows path.string() would go through the narrow code
// page, which may not hold the folder's letters.
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// A fresh folder under the system's temporary folder, removed with what it
// holds. Its name has letters beyond ASCII and beyond the BMP, which reach
// the folder's listing through UTF-8 (the environment) and the system's own
// path encoding.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    // create_directory returns false when the name is already taken, so another number is drawn;
    // other errors throw and end the loop.
    for (;;) {
      path_ = fs::temp_directory_path() /
              fs::path(u8"vantrel-dumps-\u00fc\U0001D11E-" +
                       std::u8string(reinterpret_cast<const char8_t*>(std::to_string(random()).c_str())));
      if (fs::create_directory(path_)) break;
    }
  }
  ~ScratchFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The temporary stream closes at the end of the statement, so the file is complete before its time
// is set or a scan starts.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(DumpHost, MatchesExactExecutableNamesOnly) {
  // Each file name stands with the host it should give, or null for no match. A version may follow
  // the name, as in "Cubase 13", but "Cubase Helper" is another program.
  const std::pair<const char*, const char*> cases[] = {
      {"Cubase 13.exe.12345.dmp", "Cubase"},
      {"Cubase13.exe.12345.dmp", "Cubase"},
      {"reaper.exe.4711.dmp", "REAPER"},
      {"Ableton Live 12 Suite_2025-01-31_120000.dmp", "Ableton"},
      {"Live_2025-01-31_120000.dmp", "Live"},
      {"FL64.exe.99.DMP", "FL Studio"},
      {"Studio One 6-2024-05-01.dmp", "Studio One"},
      {"BitwigPluginHost-X64.exe.10.dmp", "BitwigPluginHost"},
      {"pluginval.exe.1.dmp", "pluginval"},
      {"2025-01-31_Cubase.dmp", nullptr},  // the date stands first: no process part
      {"MyHost_2024.DMP", nullptr},        // names no known host
      {"Delivery.dmp", nullptr},           // contains "live", but is another program
      {"Livestream.exe.3.dmp", nullptr},
      {"notreaper.exe.1.dmp", nullptr},
      {"Cubase 13.exe.12345.txt", nullptr},
      {"Cubase Helper.exe.1.dmp", nullptr},
  };
  for (const auto& [name, host] : cases) {
    const auto found = dump_host(name);
    if (host == nullptr) {
      EXPECT_FALSE(found) << name;
    } else {
      EXPECT_EQ(found, std::optional<std::string_view>(host)) << name;
    }
  }
}

class HostReportsFolder : public ::testing::Test {
 protected:
  void add(const std::string& name, std::size_t size, int age_seconds) {
    const fs::path path = folder.path() / name;
    write_text(path, std::string(size, 'd'));
    // Set after the write, which would otherwise leave the current time. A larger age means an
    // older file.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }
  HostDiagnosticReports scan() { return host_diagnostic_reports("VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR"); }

  // The order of these members matters: env takes its value from folder, and seams reads env.
  // Destruction runs backwards, so the lookup is withdrawn before the map it uses.
  ScratchFolder folder;
  std::map<std::string, std::string, std::less<>> env{{"VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR", utf8_of(folder.path())}};
  foundation::ScopedSeams seams{[this] {
    foundation::Seams s;
    s.env_var = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    return s;
  }()};
};

constexpr std::size_t kMebibyte = 1024 * 1024;

TEST_F(HostReportsFolder, TakesTheEightNewestWithinTheBudget) {
  // The ages fall from 100 to 91 seconds, so 109 is the newest and 100 the oldest. Eight files
  // make 8 MiB, within the budget, so the limit on count is what leaves out 101 and 100.
  for (int i = 0; i < 10; ++i) add("reaper.exe." + std::to_string(100 + i) + ".dmp", kMebibyte, 100 - i);
  add("Delivery.dmp", 10, 0);
  // A folder with a dump's name, newer than the dumps, would come first if its kind were not
  // checked.
  fs::create_directory(folder.path() / "Cubase.exe.1.dmp");
  // A link named as a dump, to the newest file: its own kind counts.
  add("notes.txt", 10, 0);
  if (!make_file_link(folder.path() / "notes.txt", folder.path() / "Nuendo.exe.1.dmp")) {
    std::fputs("the system makes no links here: a link is not tried\n", stderr);
  }
  const auto result = scan();
  ASSERT_EQ(result.included.size(), 8u);
  EXPECT_EQ(result.included.front().filename(), "reaper.exe.109.dmp");
  EXPECT_EQ(result.included.back().filename(), "reaper.exe.102.dmp");
  EXPECT_TRUE(result.skipped_large.empty()) << "the two oldest appear nowhere";
  EXPECT_TRUE(result.unreadable.empty());
}

TEST_F(HostReportsFolder, ALaterSmallerDumpMayStillFit) {
  // The 6 MiB dump fits; 5 more would make 11 and go over, but 3 more make 9 and fit. A dump that
  // is too large is reported and passed over without ending the scan.
  add("Cubase.exe.1.dmp", 6 * kMebibyte, 1);
  add("Cubase.exe.2.dmp", 5 * kMebibyte, 2);
  add("Cubase.exe.3.dmp", 3 * kMebibyte, 3);
  const auto result = scan();
  ASSERT_EQ(result.included.size(), 2u);
  EXPECT_EQ(result.included[0].filename(), "Cubase.exe.1.dmp");
  EXPECT_EQ(result.included[1].filename(), "Cubase.exe.3.dmp");
  ASSERT_EQ(result.skipped_large.size(), 1u);
  EXPECT_EQ(result.skipped_large[0].size, 5 * kMebibyte);
}

TEST_F(HostReportsFolder, MissingFoldersGiveNothingAndUnreadableOnesAreReported) {
  // At 11 MiB this dump is over the budget even alone.
  add("LUNA.exe.1.dmp", 11 * kMebibyte, 1);
  auto result = scan();
  EXPECT_TRUE(result.included.empty());
  ASSERT_EQ(result.skipped_large.size(), 1u);

  // A folder that doesn't exist is an ordinary case and leaves all three lists empty.
  env["VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR"] = utf8_of(folder.path() / "missing");
  result = scan();
  EXPECT_TRUE(result.included.empty() && result.skipped_large.empty() && result.unreadable.empty());

  // This path exists but is a file, so listing it fails and is reported.
  env["VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR"] = utf8_of(folder.path() / "LUNA.exe.1.dmp");
  result = scan();
  ASSERT_EQ(result.unreadable.size(), 1u);
  EXPECT_EQ(result.unreadable[0].operation, "read_dir");

  // With the override gone, the scan falls back to CrashDumps under LOCALAPPDATA.
  env.erase("VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR");
  env["LOCALAPPDATA"] = utf8_of(folder.path());
  fs::create_directory(folder.path() / "CrashDumps");
  write_text(folder.path() / "CrashDumps" / "REAPER.exe.2.dmp", "x");
  result = scan();
  ASSERT_EQ(result.included.size(), 1u);
}

}  // namespace
}  // namespace orlenby_support_file

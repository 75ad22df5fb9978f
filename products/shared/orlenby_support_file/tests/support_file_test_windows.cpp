// The support archive on Windows, read back with minizip's reader (the
// POSIX tests read it with Python's zipfile): the same entries, modes and
// manifest as on Linux, written in a folder named beyond ASCII and the BMP,
// for this user alone.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <windows.h>
// After both: it uses the two without including them.
#include <minizip/iowin32.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/path_text.hpp"
#include "foundation/seams.hpp"
#include "orlenby_support_file/support_file.hpp"
#include "test_support/access_list_windows.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_support_file {
namespace {

namespace fs = std::filesystem;
using foundation::utf8_of;
using test_support::TempDir;
using test_support::write_text;

// One archive entry as read_archive decodes it, so the tests can compare plain values without
// touching minizip.
struct Entry {
  std::string content;
  unsigned long mode = 0;  // the Unix mode in the external attributes
  unsigned long made_by = 0;
  unsigned long flags = 0;
};

// Every entry of the archive by name, read with minizip's reader.
std::map<std::string, Entry> read_archive(const fs::path& archive) {
  std::map<std::string, Entry> entries;
  zlib_filefunc64_def functions;
  // The W variant makes minizip take the archive's path as wide characters, so a folder named
  // beyond the ANSI code page still opens.
  fill_win32_filefunc64W(&functions);
  unzFile zip = unzOpen2_64(archive.c_str(), &functions);
  EXPECT_NE(zip, nullptr) << utf8_of(archive);
  // EXPECT only records the failure, and ASSERT cannot be used in a function that returns a value,
  // so an archive that does not open yields an empty map.
  if (zip == nullptr) return entries;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512];
    EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    // The Unix mode sits in the upper 16 bits of the external attributes: 0x81800000 >> 16 is
    // 0x8180, octal 0100600. The high byte of the version names the system that made the entry.
    // The content is sized up front so that the read below fills it in place.
    Entry entry{std::string(info.uncompressed_size, '\0'), info.external_fa >> 16, info.version >> 8, info.flag};
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    if (!entry.content.empty()) {
      EXPECT_EQ(unzReadCurrentFile(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())),
                static_cast<int>(entry.content.size()));
    }
    // minizip reports a CRC mismatch on close only when the entry was read to its end, which is
    // why the whole content is read first.
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "the CRC of " << name;
    entries[name] = std::move(entry);
  }
  unzClose(zip);
  return entries;
}

class SupportFileWindowsTest : public ::testing::Test {
 protected:
  // The lambda holds this and returns logs as they stand when collect is called, so a test may set
  // logs at any time before the run, and the source must not outlive the fixture.
  LogSource source() {
    return LogSource{
        .flush = []() -> std::expected<void, std::string> { return {}; },
        .collect = [this](std::size_t, std::uint64_t) -> std::expected<std::vector<fs::path>, std::string> {
          return logs;
        }};
  }
  SupportFileRequest request() {
    return SupportFileRequest{.display_name = "Vantrel Pro",
                              .folder = root.path() / L"Zo\u00eb \U0001D11E" / "Orlenby" / "Vantrel Pro" / "Support",
                              .host_report_variable = "VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR",
                              .context_lines = {"product=Vantrel Pro version=1.0.2"}};
  }

  // Declared first because env's initializer below needs its path.
  TempDir root{"vantrel-support"};
  std::vector<fs::path> logs;
  std::map<std::string, std::string, std::less<>> env{
      {"VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR", utf8_of(root.path() / L"dumps \u5f20")}};
  // Declared after env, so it is destroyed before the map its lambda reads. A variable missing
  // from env reads as unset, whatever the real environment holds.
  foundation::ScopedSeams seams{[this] {
    foundation::Seams s;
    s.env_var = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    return s;
  }()};
};

TEST_F(SupportFileWindowsTest, WritesTheSameEntriesAsOnLinuxForThisUserAlone) {
  const fs::path log_folder = root.path() / L"logs \U0001F3B5";
  logs = {log_folder / L"Vantrel Pro Latest.log", log_folder / L"Vantrel Pro 20261201_101010_123.log"};
  write_text(logs[0], "the live log");
  write_text(logs[1], "an archived log");
  // Of the two dumps in the folder the variable names, only this one is expected in the archive.
  write_text(root.path() / L"dumps \u5f20" / "Cubase 13.exe.12345.dmp", "dump");
  write_text(root.path() / L"dumps \u5f20" / "Delivery.dmp", "another program's dump");

  const auto archive = create_support_file(request(), source());
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(*archive, request().folder / "Vantrel Pro Support.zip");
  EXPECT_TRUE(test_support::only_ours(request().folder));
  EXPECT_TRUE(test_support::only_ours(*archive));

  const auto entries = read_archive(*archive);
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries) names.push_back(name);
  // The map yields names in byte order, so "logs/V" comes before "logs/a": capitals sort ahead of
  // small letters.
  EXPECT_EQ(names,
            (std::vector<std::string>{"host-diagnostic-reports/Cubase 13.exe.12345.dmp", "logs/Vantrel Pro Latest.log",
                                      "logs/archived/Vantrel Pro 20261201_101010_123.log", "manifest.txt"}));
  // Stops the test here on a wrong count, before the at() calls below, which throw for a missing
  // name.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.at("logs/Vantrel Pro Latest.log").content, "the live log");
  EXPECT_EQ(entries.at("logs/archived/Vantrel Pro 20261201_101010_123.log").content, "an archived log");
  EXPECT_EQ(entries.at("host-diagnostic-reports/Cubase 13.exe.12345.dmp").content, "dump");
  // Made by Unix, with the modes the product's files have there.
  for (const auto& [name, entry] : entries) {
    SCOPED_TRACE(name);
    // 3 is the ZIP format's number for Unix.
    EXPECT_EQ(entry.made_by, 3u);
    // 0100000 marks a regular file; the rest are the permission bits.
    EXPECT_EQ(entry.mode, name == "manifest.txt" ? 0100666u : 0100600u);
  }
  const std::string& manifest = entries.at("manifest.txt").content;
  EXPECT_NE(manifest.find("product=Vantrel Pro version=1.0.2\n"), std::string::npos) << manifest;
  // "the live log" is 12 bytes; the newline in the searched text keeps a longer number such as 120
  // from matching.
  EXPECT_NE(manifest.find("log_file=logs/Vantrel Pro Latest.log size=12\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("host_diagnostic_report=host-diagnostic-reports/Cubase 13.exe.12345.dmp size=4\n"),
            std::string::npos)
      << manifest;
  // The time differs on each run, so only the key is checked.
  EXPECT_NE(manifest.find("created_at="), std::string::npos) << manifest;
}

// Each run leaves the newest archive alone in the folder: an older one is
// replaced, and the leftovers of interrupted runs go.
TEST_F(SupportFileWindowsTest, EachRunLeavesTheNewestArchiveAlone) {
  const fs::path folder = request().folder;
  logs = {root.path() / "first.log"};
  write_text(logs[0], "first");
  ASSERT_TRUE(create_support_file(request(), source()));
  write_text(folder / "Vantrel Pro Support.zip.0badf00d", "an interrupted run's");
  // A folder with a file in it, so clearing it takes more than removing a single entry.
  write_text(folder / "old" / "inside.txt", "an old folder");
  // Same path with new text, so the content read back at the end tells the second archive from the
  // first.
  write_text(logs[0], "second run");
  const auto archive = create_support_file(request(), source());
  ASSERT_TRUE(archive) << archive.error();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(utf8_of(entry.path().filename()));
  EXPECT_EQ(left, std::vector<std::string>{"Vantrel Pro Support.zip"});
  EXPECT_EQ(read_archive(*archive).at("logs/first.log").content, "second run");
}

}  // namespace
}  // namespace orlenby_support_file

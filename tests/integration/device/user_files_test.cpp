// What stands at the paths of the user's settings and preset files when a
// host creates the shipped plug-in (as its scan does) through `clap_entry`:
// special files, oversized files and links are read, refused or set aside
// without waiting, without running out of memory and without touching
// anything outside the product's data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>

#include "device_plugin.hpp"
#include "product_harness.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using product_harness::DevicePlugin;

constexpr std::string_view kSettingsUnreadable = "failed to read Vantrel global settings; using defaults: ";
constexpr std::string_view kPresetsUnreadable = "failed to read Vantrel Pro user preset file; using an empty library: ";

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(DevicePlugin, SpecialAndOversizedUserFilesAreRefusedWithoutWaiting) {
  const fs::path data = home_ / "Roaming" / "Orlenby" / "Vantrel Pro";
  fs::create_directories(data);
  enum class Kind { Fifo, DevZero, Oversized };
  struct Case {
    std::string_view file;
    Kind kind;
    std::string_view line;
    std::string_view reason;
  };
  const Case cases[] = {
      {"settings.json", Kind::Fifo, kSettingsUnreadable, "not a regular file"},
      {"settings.json", Kind::DevZero, kSettingsUnreadable, "not a regular file"},
      {"settings.json", Kind::Oversized, kSettingsUnreadable, "larger than the limit"},
      {"user_presets.json", Kind::Fifo, kPresetsUnreadable, "not a regular file"},
      {"user_presets.json", Kind::DevZero, kPresetsUnreadable, "not a regular file"},
      {"user_presets.json", Kind::Oversized, kPresetsUnreadable, "larger than the limit"},
  };
  for (const auto& c : cases) {
    const fs::path path = data / c.file;
    const std::string label = fmt::format("{} as kind {}", c.file, static_cast<int>(c.kind));
    switch (c.kind) {
      case Kind::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Kind::DevZero:
        fs::create_symlink("/dev/zero", path);
        break;
      case Kind::Oversized:  // 100 MB of zero bytes, sparse
        test_support::write_text(path, "");
        fs::resize_file(path, 100'000'000);
        break;
    }
    {
      const product_harness::Watchdog watchdog(std::chrono::seconds(10), "creating the plug-in with " + label);
      EXPECT_TRUE(instance()) << label;
    }
    const std::string expected = fmt::format("{}{}: {}", c.line, path.string(), c.reason);
    EXPECT_NE(product_harness::log_with(expected).find(expected), std::string::npos) << label;
    // The file is left where it was, not set aside.
    for (const auto& name : names_in(data)) EXPECT_EQ(name.find(".corrupted-"), std::string::npos) << label;
    std::error_code ec;
    EXPECT_TRUE(fs::exists(fs::symlink_status(path, ec))) << label;
    if (c.kind == Kind::Oversized) {
      EXPECT_EQ(fs::file_size(path), 100'000'000u) << label;
    }
    fs::remove(path);
  }
}

// A damaged preset file behind a link the user made: the link itself is set
// aside, in the data folder; the file it leads to, and its folder, stay as
// they were.
TEST_F(DevicePlugin, ADamagedLinkedPresetFileIsSetAsideAsTheLinkItself) {
  const fs::path data = home_ / "Roaming" / "Orlenby" / "Vantrel Pro";
  fs::create_directories(data);
  const test_support::TempDir elsewhere("vantrel-elsewhere");
  test_support::write_text(elsewhere / "mine.json", "{ damaged");
  fs::create_symlink(elsewhere / "mine.json", data / "user_presets.json");

  EXPECT_TRUE(instance());

  EXPECT_EQ(names_in(elsewhere.path()), std::set<std::string>{"mine.json"});
  EXPECT_EQ(test_support::read_text(elsewhere / "mine.json"), "{ damaged");
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "user_presets.json", ec)));
  int set_aside = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    if (!entry.path().filename().string().starts_with("user_presets.json.corrupted-")) continue;
    ++set_aside;
    EXPECT_TRUE(fs::is_symlink(entry.symlink_status()));
    EXPECT_EQ(fs::read_symlink(entry.path()), elsewhere / "mine.json");
    fs::remove(entry.path());
  }
  EXPECT_EQ(set_aside, 1);
}

}  // namespace

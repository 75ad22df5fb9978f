/*
 * Checks how the global settings travel between JSON text, the VantrelGlobalSettings struct and
 * the file in the user's data folder. The codec tests work on text alone; the folder tests replace
 * the environment so that paths resolve to known places; the fixture tests then load, save and
 * update a real file under a temporary folder. Reading is forgiving and falls back to defaults
 * with a logged warning, whereas writing first looks at the file already there and either refuses,
 * or moves it aside, or goes ahead. The last tests cover the user preset path and the initial
 * meter scale, which depend on the same folder lookup.
 */
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "device_data_support.hpp"
#include "foundation/log_capture.hpp"
#include "test_support/temp_dir.hpp"
#include "vantrel_core_device/presets/user_preset_location.hpp"
#include "vantrel_parameters/core_device_error.hpp"
#include "vantrel_settings/settings_file.hpp"

namespace vantrel_settings {
namespace {

using foundation::log::LogCapture;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using vantrel_pro_core_device::device_error;
using vantrel_pro_core_device::testing::fake_environment;

// The exact text of default settings, with key order, indentation and no final newline all
// significant. The unset enable_gui_bridge is left out, while crash_reporting_consent is written
// as null for a user who has not been asked.
constexpr char kDefaultFile[] = R"({
  "schema_version": 5,
  "preset_change_snap_adjust_enabled": true,
  "language": "system",
  "frame_rate": 30,
  "hover_help": "shown",
  "meter_scale": "dbfs",
  "loudness_reference": -14.0,
  "diagnostics": {
    "crash_reporting_consent": null
  },
  "monitor_loudness_match_enabled": true
})";

TEST(GlobalSettingsCodec, OnlyTheSchemaVersionReadsAsTheDefaults) {
  auto settings = decode_global_settings(R"( {"schema_version": 5} )");
  ASSERT_TRUE(settings.has_value()) << settings.error().to_string();
  EXPECT_EQ(*settings, VantrelGlobalSettings{});
  EXPECT_EQ(encode_global_settings(*settings), kDefaultFile);
}

// Every value here differs from its default, so a field that is dropped on reading or writing
// cannot pass by falling back to the default.
TEST(GlobalSettingsCodec, EveryFieldRoundTrips) {
  const std::string text = R"({
  "schema_version": 5,
  "preset_change_snap_adjust_enabled": false,
  "language": "zh-Hans",
  "frame_rate": 60,
  "hover_help": "hidden",
  "meter_scale": "lufs",
  "loudness_reference": -23.5,
  "diagnostics": {
    "crash_reporting_consent": false
  },
  "monitor_loudness_match_enabled": false,
  "enable_gui_bridge": true
})";
  auto settings = decode_global_settings(text);
  ASSERT_TRUE(settings.has_value()) << settings.error().to_string();
  EXPECT_EQ(settings->language, VantrelLanguage::ZhHans);
  EXPECT_EQ(settings->frame_rate, VantrelFrameRate::Fps60);
  EXPECT_EQ(settings->diagnostics.crash_reporting_consent, CrashReportingConsent::Refused);
  EXPECT_EQ(settings->enable_gui_bridge, true);
  EXPECT_EQ(encode_global_settings(*settings), text);
}

TEST(GlobalSettingsCodec, AcceptedVariants) {
  struct Case {
    const char* members;
    VantrelGlobalSettings expected;
  };
  // Builds an expected value by starting from the defaults and changing one thing, so each case
  // also checks that the other fields kept their defaults.
  auto with = [](auto change) {
    VantrelGlobalSettings s;
    change(s);
    return s;
  };
  for (const Case& c : {
           // Both ends of the loudness range, -36 and 0, are allowed, and whole numbers are
           // accepted for it. Unknown members are ignored at the top level and inside diagnostics.
           // An enum may also be written as an object with the variant as key and null as value.
           Case{R"("loudness_reference": null)", with([](auto& s) { s.loudness_reference.reset(); })},
           Case{R"("loudness_reference": -36)", with([](auto& s) { s.loudness_reference = -36.0f; })},
           Case{R"("loudness_reference": 0)", with([](auto& s) { s.loudness_reference = 0.0f; })},
           Case{R"("enable_gui_bridge": null)", VantrelGlobalSettings{}},
           Case{R"("enable_gui_bridge": false)", with([](auto& s) { s.enable_gui_bridge = false; })},
           Case{R"("theme": {"x": [1, 2]}, "diagnostics": {"extra": 1})", VantrelGlobalSettings{}},
           Case{R"("diagnostics": {"crash_reporting_consent": true})",
                with([](auto& s) { s.diagnostics.crash_reporting_consent = CrashReportingConsent::Granted; })},
           Case{R"("meter_scale": {"lufs": null})", with([](auto& s) { s.meter_scale = VantrelMeterScale::Lufs; })},
       }) {
    // The doubled braces are fmt's escape for the literal JSON braces. Braces inside c.members
    // need no escaping, since that text is an argument and not part of the format.
    auto settings = decode_global_settings(fmt::format(R"({{"schema_version": 5, {}}})", c.members));
    ASSERT_TRUE(settings.has_value()) << c.members << ": " << settings.error().to_string();
    EXPECT_EQ(*settings, c.expected) << c.members;
  }
  // A null reference stays null; an unset bridge switch stays out.
  auto no_reference = decode_global_settings(R"({"schema_version": 5, "loudness_reference": null})");
  // Null must be written out, because a missing loudness_reference reads as -14.0. Leaving it out
  // would turn no reference into -14 LUFS on the next load.
  EXPECT_NE(encode_global_settings(*no_reference).find("\"loudness_reference\": null,"), std::string::npos);
}

TEST(GlobalSettingsCodec, RefusedTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           // The schema version is the one member that must be present. Frame rate has to be an
           // integer, so 30.0 is a type error while 45 is a range error. The value 1e40 is too
           // large for a float and still has to end in the normal range message.
           Case{"{}", "missing field `schema_version`"},
           Case{R"({"schema_version": 5, "frame_rate": 45})", "Frame rate must be 30 or 60"},
           Case{R"({"schema_version": 5, "frame_rate": 30.0})", "invalid type: floating point `30.0`, expected u32"},
           Case{R"({"schema_version": 5, "frame_rate": "30"})", "invalid type: string \"30\", expected u32"},
           Case{R"({"schema_version": 5, "language": "EN"})",
                "unknown variant `EN`, expected one of `system`, `en`, `ja`, `de`, `fr`, `es`, `zh-Hans`"},
           Case{R"({"schema_version": 5, "loudness_reference": -36.5})",
                "Loudness reference must be between -36 and 0 LUFS"},
           Case{R"({"schema_version": 5, "loudness_reference": 0.5})",
                "Loudness reference must be between -36 and 0 LUFS"},
           Case{R"({"schema_version": 5, "loudness_reference": 1e40})",
                "Loudness reference must be between -36 and 0 LUFS"},
           Case{R"({"schema_version": 5, "hover_help": "shown", "hover_help": "shown"})",
                "duplicate field `hover_help`"},
           Case{R"({"schema_version": 5, "diagnostics": {"crash_reporting_consent": "yes"}})",
                "invalid type: string \"yes\", expected a boolean or null"},
           Case{R"({"schema_version": -1})", "invalid value: integer `-1`, expected u32"},
       }) {
    auto settings = decode_global_settings(c.text);
    ASSERT_FALSE(settings.has_value()) << c.text;
    EXPECT_EQ(settings.error().message(), c.message) << c.text;
  }
  // Text after the first complete object makes the whole input invalid, even when that text is
  // valid JSON itself.
  EXPECT_FALSE(decode_global_settings(R"({"schema_version": 5} {})").has_value());
}

TEST(GlobalSettingsCodec, LanguageCodes) {
  EXPECT_EQ(parse_language("ja").value(), VantrelLanguage::Ja);
  EXPECT_EQ(parse_language("EN").error(), device_error(ErrorKind::InvalidArgument, "Unsupported Vantrel language: EN"));
  // Language codes are matched with case, so only the spelling zh-Hans is known.
  EXPECT_FALSE(parse_language("zh-hans").has_value());
  EXPECT_TRUE(validate_loudness_reference(-36.0f).has_value());
  // NaN is neither below -36 nor above 0, so a check made only of those two comparisons would let
  // it through.
  EXPECT_FALSE(validate_loudness_reference(std::numeric_limits<float>::quiet_NaN()).has_value());
}

TEST(DataFolder, ResolvesFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> roaming;
    std::optional<std::filesystem::path> local;
  };
  for (const Case& c : {
           // APPDATA and LOCALAPPDATA win when they hold an absolute path. An empty or relative
           // value counts as not set, and the folder is then built from HOME, so "rel" with HOME
           // at /h gives /h/AppData/Local. With no usable HOME either, there is no folder at all.
           Case{{{"APPDATA", "/r"}, {"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/r", "/l"},
           Case{{{"HOME", "/home/u"}}, "/home/u/AppData/Roaming", "/home/u/AppData/Local"},
           Case{{{"APPDATA", ""}, {"LOCALAPPDATA", "rel"}, {"HOME", "/h"}}, "/h/AppData/Roaming", "/h/AppData/Local"},
           Case{{{"APPDATA", "relative"}, {"HOME", ""}}, std::nullopt, std::nullopt},
           Case{{}, std::nullopt, std::nullopt},
       }) {
    auto env = fake_environment(c.env);
    EXPECT_EQ(roaming_app_data_dir(), c.roaming);
    EXPECT_EQ(local_app_data_dir(), c.local);
  }
  auto env = fake_environment({{"HOME", "/home/u"}});
  EXPECT_EQ(settings_file_path("Vantrel Pro"), "/home/u/AppData/Roaming/Orlenby/Vantrel Pro/settings.json");
  EXPECT_EQ(vantrel_data_dir().value(), "/home/u/AppData/Roaming/Orlenby/Vantrel Pro");
  // Installed on top of env, which is still alive. Locals are destroyed in reverse order, so this
  // one goes first.
  auto none = fake_environment({});
  const CoreDeviceError unresolved =
      device_error(ErrorKind::Internal, "The user settings directory cannot be resolved");
  // Path lookup, load and save all hand the same error on. An unknown folder is the case where
  // loading reports an error instead of returning defaults.
  EXPECT_EQ(global_settings_path().error(), unresolved);
  EXPECT_EQ(load_global_settings().error(), unresolved);
  EXPECT_EQ(save_global_settings({}).error(), unresolved);
}

// Gives each test its own data folder, so the real settings of the user are not touched.
class SettingsFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Has to come after dir, because members are initialised in the order of declaration and this
  // one reads the path of dir.
  foundation::ScopedSeams env = fake_environment({{"APPDATA", dir.path().string()}});
  std::filesystem::path path = dir.path() / "Orlenby" / "Vantrel Pro" / "settings.json";
};

TEST_F(SettingsFileTest, LoadFallsBackToDefaultsAndSaysWhy) {
  {
    LogCapture capture;
    EXPECT_EQ(load_global_settings().value(), VantrelGlobalSettings{});
    // A settings file that does not exist yet is the normal first start, so the defaults come back
    // without a warning.
    EXPECT_TRUE(capture.records().empty());
  }
  struct Case {
    const char* text;
    const char* warning;
  };
  for (const Case& c : {
           // Column 38 is the last digit of the 45, so the position points at the bad value and
           // not at the end of the text. In both cases the language "de" is dropped too: one bad
           // field or an older schema discards the whole file.
           Case{
               R"({"schema_version": 5, "frame_rate": 45, "language": "de"})",
               "code=settings.invalid_json using_defaults=true reason=Frame rate must be 30 or 60 at line 1 column 38"},
           Case{R"({"schema_version": 4, "language": "de"})",
                "code=settings.invalid_schema using_defaults=true reason=[DATA_LOSS] Unsupported Vantrel global "
                "settings schema version: 4"},
       }) {
    write_text(path, c.text);
    // A fresh capture for each case keeps the record count at one, and starting it after the write
    // leaves only what loading logs.
    LogCapture capture;
    EXPECT_EQ(load_global_settings().value(), VantrelGlobalSettings{}) << c.text;
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, c.warning);
    EXPECT_EQ(capture.records()[0].target, "vantrel_pro_core_device::settings");
  }
  // The file left by the loop has to go first, so that a folder can take its name. Reading then
  // fails in the system and not in the parser, which still leads to defaults but with another
  // warning.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  LogCapture capture;
  EXPECT_EQ(load_global_settings().value(), VantrelGlobalSettings{});
  EXPECT_TRUE(capture.contains(
      fmt::format("failed to read Vantrel global settings; using defaults: {}: Is a directory", path.string())));
}

TEST_F(SettingsFileTest, DiagnosticSettingsComeFromTheFile) {
  write_text(path, R"({"schema_version": 5, "diagnostics": {"crash_reporting_consent": true}})");
  EXPECT_EQ(load_diagnostic_settings().crash_reporting_consent, CrashReportingConsent::Granted);
  auto none = fake_environment({});
  LogCapture capture;
  // This loader has no error to return. When the folder is unknown it logs the reason and answers
  // NotAsked, so a failed read is not taken for consent.
  EXPECT_EQ(load_diagnostic_settings().crash_reporting_consent, CrashReportingConsent::NotAsked);
  EXPECT_TRUE(capture.contains(
      "failed to load Vantrel diagnostic settings: [INTERNAL] The user settings directory cannot be resolved"));
}

TEST_F(SettingsFileTest, SaveCreatesTheFolderAndWritesTheExactText) {
  ASSERT_TRUE(save_global_settings({}).has_value());
  EXPECT_EQ(read_text(path), kDefaultFile);

  // Only the current schema version may be saved. The refusal has to come before the file is
  // touched, which the unchanged text below confirms.
  VantrelGlobalSettings old_schema;
  old_schema.schema_version = 4;
  EXPECT_EQ(save_global_settings(old_schema).error(),
            device_error(ErrorKind::DataLoss, "Unsupported Vantrel global settings schema version: 4"));
  EXPECT_EQ(read_text(path), kDefaultFile);
}

// An update reads the file, lets the callback change the struct and writes the struct back.
// Unknown keys have no place in the struct and are lost, while known fields such as the frame rate
// of 60 survive.
TEST_F(SettingsFileTest, UpdateChangesOneFieldAndDropsUnknownKeys) {
  write_text(path, R"({"schema_version": 5, "theme": "dark", "enable_gui_bridge": false, "frame_rate": 60})");
  auto updated = update_global_settings([](VantrelGlobalSettings& s) -> CoreDeviceResult<void> {
    s.meter_scale = VantrelMeterScale::Lufs;
    return {};
  });
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->frame_rate, VantrelFrameRate::Fps60);
  EXPECT_EQ(decode_global_settings(read_text(path)).value(), *updated);
  EXPECT_EQ(read_text(path).find("theme"), std::string::npos);
  // A switch explicitly set to false is different from an unset one and must still be written.
  EXPECT_NE(read_text(path).find("\"enable_gui_bridge\": false"), std::string::npos);

  const std::string before = read_text(path);
  auto refused = update_global_settings([](VantrelGlobalSettings& s) -> CoreDeviceResult<void> {
    // The callback changes the struct before it fails. The error must stop the write, so this
    // half-made change does not reach the disk.
    s.frame_rate = VantrelFrameRate::Fps30;
    return std::unexpected(device_error(ErrorKind::InvalidArgument, "no"));
  });
  EXPECT_EQ(refused.error().message, "no");
  EXPECT_EQ(read_text(path), before);
}

// A newer schema or an unreadable path is left alone and reported as an error, unlike a damaged or
// older file, which is moved aside. Overwriting a newer file would lose settings this version does
// not understand.
TEST_F(SettingsFileTest, SettersRefuseAFileTheyCannotReadOrThatIsNewer) {
  auto set_language = [](VantrelGlobalSettings& s) -> CoreDeviceResult<void> {
    s.language = VantrelLanguage::Fr;
    return {};
  };
  const std::string newer = R"({"schema_version": 6, "language": "de"})";
  write_text(path, newer);
  const std::string expected = fmt::format("Failed to read Vantrel global settings: {}: {}", path.string(),
                                           "Unsupported Vantrel global settings schema version: 6");
  EXPECT_EQ(update_global_settings(set_language).error(), device_error(ErrorKind::Internal, expected));
  // Saving replaces every field and needs nothing from the old file, yet it checks that file first
  // and refuses in the same way.
  EXPECT_EQ(save_global_settings({}).error().message, expected);
  EXPECT_EQ(read_text(path), newer);

  // Present but unreadable: a folder where the file should be.
  std::filesystem::remove(path);
  // The inner folder serves as a marker: finding it under the same path at the end shows that the
  // blocking folder was neither replaced nor moved away.
  std::filesystem::create_directories(path / "inside");
  auto unreadable = update_global_settings(set_language);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().message.starts_with("Failed to read Vantrel global settings: " + path.string()));
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

TEST_F(SettingsFileTest, SettersSetADamagedOrOlderFileAsideBeforeWriting) {
  // The first text is cut off before its closing brace, the second is valid JSON with an older
  // schema. Both are treated alike.
  for (const std::string& damaged : {std::string("{\"schema_version\": 5, \"language\": \"de\","),
                                     std::string(R"({"schema_version": 4, "language": "de"})")}) {
    // Clears the file set aside by the previous case, which would otherwise be counted again
    // below.
    std::filesystem::remove_all(path.parent_path());
    write_text(path, damaged);
    LogCapture logs;
    auto updated = update_global_settings([](VantrelGlobalSettings& s) -> CoreDeviceResult<void> {
      s.language = VantrelLanguage::Fr;
      return {};
    });
    ASSERT_TRUE(updated.has_value());
    // The callback is applied to the defaults, because nothing is taken over from the file that
    // was set aside.
    VantrelGlobalSettings expected;
    expected.language = VantrelLanguage::Fr;
    EXPECT_EQ(*updated, expected);
    EXPECT_EQ(decode_global_settings(read_text(path)).value(), expected);

    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
      if (entry.path().filename().string().starts_with("settings.json.corrupted-")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    // The old content must be kept unchanged under the new name, so the user can still recover it.
    EXPECT_EQ(read_text(aside[0]), damaged);
    EXPECT_TRUE(logs.contains_fragment("set aside unreadable Vantrel global settings file: " + path.string() + " -> " +
                                       aside[0].string()));
  }
}

TEST_F(SettingsFileTest, ALinkedFileIsWrittenInPlaceAndSetAsideAsTheLinkItself) {
  // The link created below holds a path relative to its own folder. From Orlenby/Vantrel Pro, two
  // steps up lead back to the temporary folder and from there into dotfiles.
  const auto target = dir.path() / "dotfiles" / "settings.json";
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::create_directories(path.parent_path());
  const auto set_fr = [](VantrelGlobalSettings& s) -> CoreDeviceResult<void> {
    s.language = VantrelLanguage::Fr;
    return {};
  };
  // A good target is written in place through the link.
  std::filesystem::create_symlink("../../dotfiles/settings.json", path);
  write_text(target, R"({"schema_version": 5})");
  ASSERT_TRUE(update_global_settings(set_fr).has_value());
  // Replacing the file by renaming a new one over this path would destroy the link and leave the
  // target with the old text.
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(decode_global_settings(read_text(target)).value().language, VantrelLanguage::Fr);
  // A damaged one stays as it is; the link is set aside beside itself.
  write_text(target, "{damaged");
  ASSERT_TRUE(update_global_settings(set_fr).has_value());
  EXPECT_EQ(read_text(target), "{damaged");
  // symlink_status looks at the path itself. Without it the check would follow a link and be true
  // for a link to a regular file as well.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_EQ(decode_global_settings(read_text(path)).value().language, VantrelLanguage::Fr);
  std::size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
    if (entry.path().filename().string().starts_with("settings.json.corrupted-")) {
      // The link was renamed, not copied. As it stays in the same folder, its relative path still
      // leads to the damaged target.
      EXPECT_TRUE(entry.is_symlink());
      ++aside;
    }
  EXPECT_EQ(aside, 1u);
  std::size_t beside_target = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(target.parent_path())) ++beside_target;
  // The target folder holds just its own settings.json, so no set-aside copy or leftover temporary
  // file ended up there.
  EXPECT_EQ(beside_target, 1u);
}

TEST_F(SettingsFileTest, ConcurrentUpdatesLoseNothing) {
  // An odd number of flips is needed: from the default true, 15 flips end at false, while one lost
  // update would leave 14 and end at true.
  constexpr int kThreads = 3, kEach = 5;  // 15 flips in all
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) {
        // Reading, flipping and writing must happen as one step. If two threads read the same
        // value, both would write the same result and one flip would vanish.
        auto updated = update_global_settings([](VantrelGlobalSettings& s) -> CoreDeviceResult<void> {
          s.preset_change_snap_adjust_enabled = !s.preset_change_snap_adjust_enabled;
          return {};
        });
        EXPECT_TRUE(updated.has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(load_global_settings().value().preset_change_snap_adjust_enabled);
}

}  // namespace
}  // namespace vantrel_settings

namespace vantrel_pro_core_device::presets {
namespace {

// Presets and the meter scale must work even when no data folder can be found, so neither call
// returns an error here. Each one logs why it fell back.
TEST(DeviceFiles, UserPresetPathFallsBackToTheTemporaryFolder) {
  auto env = testing::fake_environment({{"HOME", "/home/u"}});
  EXPECT_EQ(user_preset_file_path(), "/home/u/AppData/Roaming/Orlenby/Vantrel Pro/user_presets.json");
  EXPECT_EQ(vantrel_user_preset_product().name, "Vantrel Pro");
  EXPECT_EQ(vantrel_user_preset_product().schema_version, 2u);

  foundation::Seams seams;
  // Reports every variable as unset, which removes both APPDATA and the HOME set at the start of
  // the test.
  seams.env_var = [](std::string_view) { return std::optional<std::string>(); };
  seams.temp_folder = [] { return std::filesystem::path("/tmp/x"); };
  foundation::ScopedSeams none(std::move(seams));
  foundation::log::LogCapture capture;
  // The temporary folder takes the place of the roaming folder, and the product folders below it
  // stay the same.
  EXPECT_EQ(user_preset_file_path(), "/tmp/x/Orlenby/Vantrel Pro/user_presets.json");
  EXPECT_EQ(initial_meter_scale(), vantrel_settings::VantrelMeterScale::Dbfs);
  EXPECT_TRUE(
      capture.contains("failed to resolve Vantrel user preset path; using temporary storage: "
                       "[INTERNAL] The user settings directory cannot be resolved"));
  EXPECT_TRUE(capture.contains(
      "failed to load initial meter scale; using default: [INTERNAL] The user settings directory cannot be resolved"));
}

TEST(DeviceFiles, InitialMeterScaleComesFromTheSettingsFile) {
  test_support::TempDir dir;
  auto env = testing::fake_environment({{"APPDATA", dir.path().string()}});
  // Written through the full path below APPDATA, so this also checks that the meter scale is read
  // from the same place as the other settings.
  test_support::write_text(dir.path() / "Orlenby/Vantrel Pro/settings.json",
                           R"({"schema_version": 5, "meter_scale": "lufs"})");
  EXPECT_EQ(initial_meter_scale(), vantrel_settings::VantrelMeterScale::Lufs);
}

}  // namespace
}  // namespace vantrel_pro_core_device::presets

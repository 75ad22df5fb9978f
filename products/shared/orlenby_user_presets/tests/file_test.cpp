/*
 * Exercises the preset file from text to store: encoding and decoding first, then loading, saving
 * and updating on disk, and last the in-memory store's revisions and lock failures. Disk tests
 * work in a temporary folder of their own, and several capture the log to check that a warning
 * appears, or that none does. Where a result depends on time, the clock is replaced through seams
 * held in a local variable, which must live as long as the calls that read it.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log_capture.hpp"
#include "foundation/seams.hpp"
#include "held_lock.hpp"
#include "one_preset_file.hpp"
#include "orlenby_user_presets/file.hpp"
#include "orlenby_user_presets/store.hpp"
#include "test_keys.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_user_presets {
namespace {

using foundation::log::LogCapture;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using testing::kDrumValues;
using testing::kKeys;
using testing::kOnePresetFile;
using testing::kProduct;
using testing::values;

// Wall clock fixed at 1700000000123 ms.
foundation::ScopedSeams fixed_clock() {
  foundation::Seams seams;
  seams.wall_now = [] { return foundation::WallTime(std::chrono::milliseconds(1700000000123)); };
  // The caller must keep the returned object in a local; a discarded one would be gone before the
  // code under test reads the clock.
  return foundation::ScopedSeams(std::move(seams));
}

TEST(UserPresetFileFormat, WritesIndentedRecordsInDeclarationOrder) {
  EXPECT_EQ(encode_user_preset_file({2, {{"user:1700000000000", "Drums", kDrumValues}}}), kOnePresetFile);
  // An empty list stays on one line as [], while the record around it is still indented.
  EXPECT_EQ(encode_user_preset_file({2, {}}), "{\n  \"schema_version\": 2,\n  \"presets\": []\n}");
}

// The file is laid out as the pretty writer lays out the record's value, for
// every text a name or id may hold and every value a preset may keep.
TEST(UserPresetFileFormat, WritesWhatThePrettyWriterWritesOfTheRecord) {
  // Numbers that JSON cannot express (infinity, NaN) or that are easily altered (negative zero,
  // 1e-300), and a key that itself needs escaping. The test compares the encoder with the JSON
  // library on them, whatever text that library chooses.
  NormalizedPresetValues odd;
  odd.set("ceiling", std::numeric_limits<double>::infinity());
  odd.set("curve", std::nan(""));
  odd.set("key \"quoted\"\n", -0.0);
  odd.set("tiny", 1e-300);
  // From no presets at all, through empty names and empty values, control characters and
  // multi-byte characters, to byte sequences that are not valid UTF-8. The last two matter because
  // an encoder that copies bytes through unchanged would differ from the library there.
  const std::vector<std::vector<UserPreset>> cases{
      {},
      {{"user:1", "Drums", kDrumValues}},
      {{"user:1", "", {}}, {"user:2", "No values", {}}},
      {{"user:1", "Quote \" back\\slash \b\f\n\r\t \x01\x1f end", odd}},
      {{"user:1", "Bass \xce\xa9\xce\xbc \xd0\x9f \xe3\x83\x89 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8e\xa4",
        kDrumValues},
       {"user:\xff\xfe", "Not UTF-8 \xc3\x28 \xed\xa0\x80", kDrumValues}},
  };
  for (const auto& presets : cases) {
    foundation::json::ordered_json list = foundation::json::ordered_json::array();
    for (const UserPreset& preset : presets) list.push_back(to_json(preset));
    foundation::json::ordered_json record = foundation::json::ordered_json::object();
    // The ordered object keeps insertion order, so the version has to be added before the presets
    // to match the encoder's layout.
    record["schema_version"] = 7;
    record["presets"] = std::move(list);
    EXPECT_EQ(encode_user_preset_file({7, presets}), foundation::json::write_pretty(record))
        << (presets.empty() ? std::string("(no presets)") : presets.back().name);
  }
}

// Reading depends on key names, not on their order: the version comes last here, unknown fields at
// both levels are skipped, and a trailing space is allowed. The empty name and the id without a
// "user:" prefix are also accepted, since decoding does not apply the rules for new presets.
TEST(UserPresetFileFormat, ReadsByExactKeysAndRefusesDamage) {
  auto file = decode_user_preset_file(
      R"({"extra":{"a":[]},"presets":[{"values":{"dry_wet":0.5,"curve":2,"clean_below":0,"ceiling":0},
          "name":"","id":"legacy","more":1}],"schema_version":2} )",
      kKeys);
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  // Values are listed in key order, not in the order of the text. The text gives dry_wet 0.5,
  // curve 2, clean_below 0 and ceiling 0; the absent soft_clip_enable becomes 1.0, and the last
  // two keys become 0.0.
  EXPECT_EQ(*file, (UserPresetFile{2, {{"legacy", "", values({0.5, 1.0, 2.0, 0.0, 0.0, 0.0, 0.0})}}}));

  struct Case {
    const char* text;
    const char* message;
  };
  // One kind of damage per case: a missing field, a repeated one, a number outside the unsigned
  // range and a wrong type. The exact message is checked as well as the refusal.
  for (const Case& c : {
           Case{R"({"schema_version":2})", "missing field `presets`"},
           Case{R"({"schema_version":2,"presets":[],"presets":[]})", "duplicate field `presets`"},
           Case{R"({"schema_version":-2,"presets":[]})", "invalid value: integer `-2`, expected u32"},
           Case{R"({"schema_version":2,"presets":[{"id":1,"name":"a","values":{}}]})",
                "invalid type: integer `1`, expected a string"},
       }) {
    auto refused = decode_user_preset_file(c.text, kKeys);
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_EQ(refused.error().message(), c.message) << c.text;
  }
  // The object itself is valid; the x after it is what makes the text unacceptable.
  EXPECT_FALSE(decode_user_preset_file(R"({"schema_version":2,"presets":[]} x)", kKeys).has_value());
}

TEST(UserPresetFileLoad, MissingFileGivesAnEmptyLibrarySilently) {
  TempDir dir;
  LogCapture capture;
  // The folders are missing too, not just the file, and that is still no cause for a warning.
  EXPECT_TRUE(load_user_preset_file(dir / "no/such/user_presets.json", kProduct).empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST(UserPresetFileLoad, DamagedFileIsSetAsideWithAWarningNamingIt) {
  auto clock = fixed_clock();
  // Three ways to be unreadable: a version other than 2, broken syntax, and no version at all. All
  // of them must take the same path.
  for (const char* text : {"{\"schema_version\": 1, \"presets\": []}", "{not json", "{\"presets\": []}"}) {
    TempDir dir;
    const auto path = dir / "user_presets.json";
    write_text(path, text);
    // Occupies the name that the fixed clock would give, so the damaged file has to move on to the
    // next number, 1700000000124, and leave the older copy untouched.
    write_text(dir / "user_presets.json.corrupted-1700000000123", "older");
    LogCapture capture;

    EXPECT_TRUE(load_user_preset_file(path, kProduct).empty()) << text;

    const auto aside = dir / "user_presets.json.corrupted-1700000000124";
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(read_text(aside), text);
    EXPECT_EQ(read_text(dir / "user_presets.json.corrupted-1700000000123"), "older");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].target, "orlenby_user_presets::file");
    EXPECT_TRUE(capture.records()[0].message.starts_with(
        fmt::format("set aside unreadable Vantrel Pro user preset file: {} -> {}: ", path.string(), aside.string())))
        << capture.records()[0].message;
  }
}

// A failed read says nothing about the content, so unlike a damaged file this one is not renamed;
// the library is merely empty for now.
TEST(UserPresetFileLoad, UnreadableFileStaysAndWarns) {
  TempDir dir;
  const auto path = dir / "user_presets.json";
  std::filesystem::create_directories(path);  // exists, but reading it fails
  LogCapture capture;
  EXPECT_TRUE(load_user_preset_file(path, kProduct).empty());
  EXPECT_TRUE(capture.contains(fmt::format(
      "failed to read Vantrel Pro user preset file; using an empty library: {}: Is a directory", path.string())));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(UserPresetFileSave, CreatesFolderAndRoundTrips) {
  TempDir dir;
  // Neither folder exists yet, so the save has to create both levels.
  const auto path = dir / "Orlenby/Vantrel Pro/user_presets.json";
  const std::vector<UserPreset> presets{{"user:1700000000000", "Drums", kDrumValues}};
  ASSERT_TRUE(save_user_preset_file(path, kProduct, presets).has_value());
  EXPECT_EQ(read_text(path), kOnePresetFile);
  EXPECT_EQ(load_user_preset_file(path, kProduct), presets);
  // Opening a store goes through the same loader, so it must hold the same list as the direct
  // load.
  EXPECT_EQ(*UserPresetStore::open(path, kProduct)->presets().lock().value().get(), presets);
}

// A library a Windows editor re-saved begins with a byte-order mark: it reads
// as it is; the file stays in place.
TEST(UserPresetFileLoad, ReadsPastAByteOrderMark) {
  TempDir dir;
  const auto path = dir / "user_presets.json";
  // The mark is three bytes ahead of otherwise valid JSON; without skipping them the file would be
  // treated as damaged and set aside.
  write_text(path, std::string("\xEF\xBB\xBF") + kOnePresetFile);
  LogCapture capture;
  EXPECT_EQ(load_user_preset_file(path, kProduct),
            (std::vector<UserPreset>{{"user:1700000000000", "Drums", kDrumValues}}));
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(std::filesystem::exists(path));
}

// What the reader would refuse is never written: the save is refused and the
// file keeps what it held.
TEST(UserPresetFileSave, RefusesALibraryPastTheReadersLimit) {
  TempDir dir;
  const auto path = dir / "user_presets.json";
  write_text(path, kOnePresetFile);
  // An indented record with its seven values takes more than 200 bytes, so this many records
  // exceed the limit without the test having to know the exact size.
  std::vector<UserPreset> presets(kMaxUserPresetFileBytes / 200, {"user:1700000000000", "Drums", kDrumValues});
  // Gives the copies distinct ids: index 3 becomes user:1700000000003.
  for (std::size_t i = 0; i < presets.size(); ++i) presets[i].id = fmt::format("user:{}", 1700000000000 + i);
  auto saved = save_user_preset_file(path, kProduct, presets);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::ResourceExhausted);
  EXPECT_TRUE(saved.error().message.starts_with("Failed to save Vantrel Pro user presets: the library would take "))
      << saved.error().message;
  EXPECT_EQ(read_text(path), kOnePresetFile);
}

TEST(UserPresetFileSave, NeverReplacesAFileItCannotRead) {
  TempDir dir;
  const auto path = dir / "user_presets.json";
  // A folder with something inside stands where the file should be, so the read that precedes the
  // write fails and the save has to stop there.
  std::filesystem::create_directories(path / "inner");
  auto saved = save_user_preset_file(path, kProduct, {});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            (Error{ErrorKind::Internal,
                   fmt::format("Failed to read Vantrel Pro user presets: {}: Is a directory", path.string())}));
  EXPECT_TRUE(std::filesystem::exists(path / "inner"));

  // A bare file name has no parent folder, so there is nowhere to create the file and the save is
  // refused before that.
  EXPECT_EQ(save_user_preset_file("user_presets.json", kProduct, {}).error().message,
            "Failed to resolve Vantrel Pro user preset directory");
}

// The edit starts from an empty list, because the broken text is moved aside first. Its bytes
// survive under the corrupted name while the new file holds just the added preset.
TEST(UserPresetFileUpdate, SetsADamagedFileAsideBeforeWriting) {
  auto clock = fixed_clock();
  TempDir dir;
  const auto path = dir / "user_presets.json";
  write_text(path, "{broken");
  LogCapture capture;
  std::string id;
  auto updated = update_user_preset_file(path, kProduct, [&](std::vector<UserPreset>& presets) -> Result<void> {
    EXPECT_TRUE(presets.empty());
    // The last argument is the time in milliseconds, from which the id is made: 5 gives user:5.
    id = new_user_preset(presets, "Kick", kDrumValues, 5).value();
    return {};
  });
  ASSERT_TRUE(updated.has_value());
  // The update returns the list it wrote, so callers need not load the file again.
  EXPECT_EQ(**updated, (std::vector<UserPreset>{{"user:5", "Kick", kDrumValues}}));
  EXPECT_EQ(load_user_preset_file(path, kProduct), **updated);
  EXPECT_EQ(read_text(dir / "user_presets.json.corrupted-1700000000123"), "{broken");
}

TEST(UserPresetFileUpdate, AFailedEditWritesNothing) {
  TempDir dir;
  const auto path = dir / "user_presets.json";
  write_text(path, kOnePresetFile);
  // The id has no "user:" prefix, so the rename is refused, and the edit's error comes back as the
  // update's own.
  auto updated = update_user_preset_file(path, kProduct, [](std::vector<UserPreset>& presets) {
    return rename_user_preset_entry(presets, "initial-state", "X");
  });
  EXPECT_EQ(updated.error().message, "Factory presets cannot be modified: initial-state");
  EXPECT_EQ(read_text(path), kOnePresetFile);
}

// Each update reads, edits and writes the whole file, so two that overlapped would lose a preset.
TEST(UserPresetFileUpdate, ConcurrentUpdatesOfOneFileAreSerialised) {
  TempDir dir;
  const auto path = dir / "user_presets.json";
  constexpr int kThreads = 3, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Every call asks for time 1, so the id depends on how many presets the edit already sees:
        // user:1, then user:2, and so on.
        auto updated = update_user_preset_file(path, kProduct, [](std::vector<UserPreset>& presets) -> Result<void> {
          if (auto id = new_user_preset(presets, "P", kDrumValues, 1); !id) return std::unexpected(id.error());
          return {};
        });
        EXPECT_TRUE(updated.has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto presets = load_user_preset_file(path, kProduct);
  ASSERT_EQ(presets.size(), static_cast<std::size_t>(kThreads * kEach));
  // 3 threads times 5 updates give 15 presets, and the last is user:15 only if each edit saw all
  // those before it.
  EXPECT_EQ(presets.back().id, fmt::format("user:{}", kThreads * kEach));
}

// The revision moves only when the store takes a list that differs from the
// one it holds, and belongs only to the list the store holds.
TEST(UserPresetFileUpdate, AnotherProcessHoldingTheFileTooLongIsAClearErrorAndNothingIsWritten) {
  TempDir dir;
  const auto path = dir / "user_presets.json";
  write_text(path, kOnePresetFile);
  const auto lock_file = dir / ".user_presets.json.lock";
  // Held until the reset further down; the first update must fail while it lasts, and the second
  // succeeds once it is gone.
  foundation::UniqueFd other = testing::hold_lock_elsewhere(lock_file);
  ASSERT_TRUE(other);
  // Each reading of the clock is a second later than the one before.
  std::atomic<int> seconds{0};
  foundation::Seams fast;
  // Makes the five-second limit run out after a few readings instead of five real seconds. The
  // counter is captured by reference, so it is declared before the seams that use it.
  fast.monotonic_now = [&] { return foundation::MonotonicTime(std::chrono::seconds(seconds++)); };
  foundation::ScopedSeams clock(fast);
  const auto add_one = [](std::vector<UserPreset>& presets) -> Result<void> {
    if (auto id = new_user_preset(presets, "P", kDrumValues, 1); !id) return std::unexpected(id.error());
    return {};
  };
  auto refused = update_user_preset_file(path, kProduct, add_one);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (Error{ErrorKind::Internal,
                                    fmt::format("Failed to lock Vantrel Pro user presets: {}: another process kept it "
                                                "locked for more than 5 s",
                                                lock_file.string())}));
  EXPECT_EQ(read_text(path), kOnePresetFile);
  other.reset();
  ASSERT_TRUE(update_user_preset_file(path, kProduct, add_one).has_value());
  // The file began with one preset; the refused update added none and the later one added one,
  // giving 2.
  EXPECT_EQ(load_user_preset_file(path, kProduct).size(), 2u);
}

TEST(UserPresetStore, RevisionMovesWithTheList) {
  const std::vector<UserPreset> one{{"user:1", "A", kDrumValues}};
  const std::vector<UserPreset> renamed{{"user:1", "B", kDrumValues}};
  struct Case {
    const char* what;
    const std::vector<UserPreset>* list;
    std::uint64_t order;
    std::uint64_t revision;
  };
  // Traced from revision 0: an equal list leaves 0, the rename gives 1, order 1 after 2 is
  // ignored, the rename again at order 3 changes nothing, and the first list at order 4 gives 2.
  // In the third case the store therefore still holds the renamed list.
  const Case cases[] = {
      {"the same list read again", &one, 1, 0}, {"a renamed preset", &renamed, 2, 1},
      {"an older access's list", &one, 1, 1},   {"the same list written again", &renamed, 3, 1},
      {"the first list back", &one, 4, 2},
  };
  UserPresetStore store("user_presets.json", kProduct, one);
  for (const Case& c : cases) {
    ASSERT_TRUE(replace_user_presets(store, *c.list, c.order).has_value()) << c.what;
    const SharedUserPresets held = shared_user_presets(store).value();
    EXPECT_EQ(user_presets_revision(store, *held).value(), std::optional<std::uint64_t>(c.revision)) << c.what;
    // The case's list may equal the held one, but it is a separate object, so it has no revision.
    EXPECT_EQ(user_presets_revision(store, *c.list).value(), std::nullopt) << c.what;
  }
}

TEST(UserPresetStore, PoisonedLockIsReported) {
  UserPresetStore store("user_presets.json", kProduct, {{"user:1", "A", kDrumValues}});
  ASSERT_TRUE(replace_user_presets(store, std::vector<UserPreset>{}, 1).has_value());
  EXPECT_TRUE(snapshot_user_presets(store).value().empty());
  // From here on taking the lock fails, and reading and replacing both report it as an error,
  // since they share the same locking helper.
  store.presets().poison_for_testing();
  const Error poisoned{ErrorKind::Internal, "Failed to access saved Vantrel Pro user presets"};
  EXPECT_EQ(snapshot_user_presets(store).error(), poisoned);
  EXPECT_EQ(replace_user_presets(store, std::vector<UserPreset>{}, 2).error(), poisoned);
}

}  // namespace
}  // namespace orlenby_user_presets

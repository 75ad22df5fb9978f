/*
 * Pins down preset behaviour from catalog to disk: the built-in values, the merged list of factory
 * and user presets, stepping through it, the dirty flag, the parameter writes and the JSON file
 * format. Most expectations are built through values(), which pairs seven numbers with
 * PRESET_KEYS, so the position of a number decides which parameter it means. The active preset
 * tests compare a remembered preset with a live ParameterStore, and the file tests write text into
 * a temporary folder, load it and look at what is left there.
 */
#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"
#include "vantrel_core_device/presets/factory_presets.hpp"
#include "vantrel_core_device/presets/user_preset_location.hpp"

namespace vantrel_pro_core_device::presets {
namespace {

namespace pid = params::param_id;

// Values in the order presets write them: Dry/Wet, Soft Clip Enable, Curve,
// Clean Below, Ceiling, Inflate, Inflate Enable.
NormalizedPresetValues values(const std::array<double, 7>& v) { return {PRESET_KEYS, v}; }

// The order of this table is checked too, since entry i is compared with catalog entry i. Other
// tests rely on it: initial-state at index 0 and bass-density at index 8 are the two ends for
// stepping.
TEST(FactoryPresets, ConvertToTheExactNormalisedValues) {
  const std::vector<std::pair<std::string_view, NormalizedPresetValues>> expected{
      {"initial-state", values({1.0, 1.0, 0.5, 0.875, 1.0, 0.0, 0.0})},
      {"mastering-gentle", values({1.0, 1.0, 0.69, 0.875, 0.9583333333333334, 0.0, 0.0})},
      {"mastering-aggressive", values({1.0, 1.0, 1.0, 0.875, 0.9166666666666666, 0.15, 1.0})},
      {"acoustic-drum-bus", values({0.5, 1.0, 0.69, 0.4166666666666667, 0.5, 0.6, 1.0})},
      {"electric-drum-bus", values({0.5, 1.0, 0.5, 0.3333333333333333, 0.4166666666666667, 0.6, 1.0})},
      {"percussion-peak-control", values({0.7, 1.0, 0.5, 0.3333333333333333, 0.4583333333333333, 0.4, 1.0})},
      {"acoustic-guitar-smooth", values({1.0, 1.0, 0.5, 0.08333333333333333, 0.5, 0.5, 1.0})},
      {"club-kick-impact", values({1.0, 1.0, 0.5, 0.5, 0.5625, 0.0, 0.0})},
      {"bass-density", values({0.35, 1.0, 0.69, 0.3333333333333333, 0.5, 0.7, 1.0})},
  };
  auto catalog = factory_preset_values();
  // This has to stop the test on a mismatch, because the loop below indexes the catalog by the
  // length of the expected table.
  ASSERT_EQ(catalog.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(catalog[i].id, expected[i].first);
    EXPECT_EQ(catalog[i].values, expected[i].second) << catalog[i].id;
    EXPECT_EQ(catalog[i].origin, PresetOrigin::Factory);
  }
  EXPECT_TRUE(catalog[0].tags.empty());
  EXPECT_EQ(catalog[1].tags, (std::vector<std::string>{"Master", "Transparent"}));
  EXPECT_EQ(catalog[1].name, "Mastering Gentle");

  // The default preset is what a new instance's parameters hold.
  params::ParameterStore store;
  EXPECT_EQ(default_preset(),
            (ActivePresetPersistentState{"initial-state", "Default Preset", current_preset_values(store)}));
}

TEST(PresetCatalog, FactoryFirstThenUserPresetsInFileOrder) {
  // The ids are deliberately unsorted and one repeats a factory id. User presets must keep this
  // order, and the duplicate must stay in the list instead of being dropped.
  const std::vector<UserPreset> user{{"user:2", "B", {}}, {"initial-state", "Shadow", {}}, {"user:1", "A", {}}};
  auto catalog = build_preset_catalog(user);
  // Nine factory presets plus three user presets make 12, so the user presets take indexes 9 to
  // 11.
  ASSERT_EQ(catalog.size(), 12u);
  EXPECT_EQ(catalog[9], (PresetCatalogEntry{"user:2", "B", {}, {}, PresetOrigin::User}));
  EXPECT_EQ(catalog[11].id, "user:1");
  // Two entries carry this id, at indexes 0 and 10. The lookup returns the factory one, so a user
  // preset cannot shadow it.
  EXPECT_EQ(find_catalog_preset(catalog, "initial-state").value().name, "Default Preset");
  EXPECT_EQ(find_catalog_preset(catalog, "user:1").value().name, "A");
  EXPECT_EQ(find_catalog_preset(catalog, "user:3").error(),
            device_error(ErrorKind::InvalidArgument, "Unknown preset id: user:3"));
  EXPECT_EQ(preset_origin_name(catalog[11].origin), "user");
}

// The factory list has indexes 0 to 8, and two user presets extend it to 10. Next from the last
// entry wraps to 0 and Previous from the first wraps to the last, so the wrap point moves from 8
// to 10 with the longer list.
TEST(PresetCatalog, StepsWrapAndLeaveUnknownIdsAtTheEnds) {
  auto factory = factory_preset_values();
  auto with_user = build_preset_catalog(std::vector<UserPreset>{{"user:1", "A", {}}, {"user:2", "B", {}}});
  EXPECT_EQ(step_target_index(factory, "bass-density", PresetStep::Next), 0u);
  EXPECT_EQ(step_target_index(factory, "initial-state", PresetStep::Previous), 8u);
  EXPECT_EQ(step_target_index(with_user, "bass-density", PresetStep::Next), 9u);
  EXPECT_EQ(step_target_index(with_user, "initial-state", PresetStep::Previous), 10u);
  // An id that is no longer in the list, such as that of a deleted preset, has no position to step
  // from. Next then starts at the first entry and Previous at the last.
  EXPECT_EQ(step_target_index(with_user, "user:gone", PresetStep::Next), 0u);
  EXPECT_EQ(step_target_index(with_user, "user:gone", PresetStep::Previous), 10u);
  EXPECT_EQ(step_target_index(factory, "mastering-gentle", PresetStep::Previous), 0u);
}

TEST(ActivePreset, DirtyWhenAStoredValueMovesBeyondOneMillionth) {
  params::ParameterStore store;
  const ActivePresetPersistentState active = default_preset();
  EXPECT_EQ(active_preset_state(active, store), (ActivePresetState{"initial-state", "Default Preset", false}));

  store.set_value(pid::kInputGain, 0.1);  // not part of a preset
  store.set_value(pid::kBypass, 1.0);
  EXPECT_FALSE(active_preset_state(active, store).dirty);
  // The preset holds 1.0 for the ceiling. A distance of 0.000002 is over the limit of one
  // millionth and counts as dirty, while 0.0000005 below is under it and counts as unchanged.
  store.set_value(pid::kCeiling, 1.0 - 2e-6);
  EXPECT_TRUE(active_preset_state(active, store).dirty);
  store.set_value(pid::kCeiling, 1.0 - 5e-7);
  EXPECT_FALSE(active_preset_state(active, store).dirty);

  ActivePresetPersistentState nan_preset = active;
  // Comparisons such as greater-than are false for NaN, so a plain check for a difference above
  // the limit would call this preset unchanged. The store is within the limit at this point, so
  // only the NaN can make it dirty.
  nan_preset.values.set("curve", std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(active_preset_state(nan_preset, store).dirty);
}

// The write order differs from the order of the values. The first four match, but the last three
// go out reversed: inflate enable 0.7, inflate 0.6, then ceiling 0.5. Each input number is
// different so that a swap shows up.
TEST(ActivePreset, ApplyingWritesSevenParametersInOrder) {
  const auto writes = preset_parameter_writes(values({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}));
  const std::array<std::pair<std::uint32_t, double>, 7> expected{{{pid::kDryWet, 0.1},
                                                                  {pid::kSoftClipEnable, 0.2},
                                                                  {pid::kCurve, 0.3},
                                                                  {pid::kCleanBelow, 0.4},
                                                                  {pid::kInflateEnable, 0.7},
                                                                  {pid::kInflate, 0.6},
                                                                  {pid::kCeiling, 0.5}}};
  EXPECT_EQ(writes, expected);
}

TEST(PresetListItem, FiveNamedValuesWithTheirFlags) {
  auto item = preset_list_item(factory_preset_values()[0]);
  ASSERT_EQ(item.values.size(), 5u);
  // The flag tells whether the value is in effect. This preset has soft clip on and inflate off,
  // so Inflate alone gets 0.
  const std::array<std::pair<std::string_view, std::uint8_t>, 5> expected{
      {{"Ceiling", 1}, {"Clean Below", 1}, {"Curve", 1}, {"Inflate", 0}, {"Dry/Wet", 1}}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(item.values[i].name, expected[i].first);
    EXPECT_EQ(item.values[i].flag, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(item.values[1].value, 0.875);

  // The opposite switches: soft clip is 0.0 and inflate enable is 1.0. Clean Below and Curve
  // follow the soft clip switch and drop to 0, while Inflate follows its own switch and becomes 1.
  PresetCatalogEntry soft_off{"user:1", "Off", {}, values({1.0, 0.0, 0.5, 0.5, 0.5, 0.5, 1.0}), PresetOrigin::User};
  auto off = preset_list_item(soft_off);
  EXPECT_EQ(off.values[1].flag, 0);
  EXPECT_EQ(off.values[2].flag, 0);
  EXPECT_EQ(off.values[3].flag, 1);
  EXPECT_EQ(off.origin, PresetOrigin::User);
}

// A user preset file as the product writes it.
constexpr char kStoredFile[] = R"({
  "schema_version": 2,
  "presets": [
    {
      "id": "user:1700000000000",
      "name": "Drums",
      "values": {
        "dry_wet": 0.5,
        "soft_clip_enable": 0.0,
        "curve": 0.69,
        "clean_below": 0.4166666666666667,
        "ceiling": 0.5,
        "inflate": 0.6,
        "inflate_enable": 1.0
      }
    }
  ]
})";

TEST(UserPresetFile, StoredFilesLoadAndSaveAsBefore) {
  test_support::TempDir dir;
  const auto path = dir / "user_presets.json";
  const auto product = vantrel_user_preset_product();
  test_support::write_text(path, kStoredFile);
  const auto presets = orlenby_user_presets::load_user_preset_file(path, product);
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].values, values({0.5, 0.0, 0.69, 0.4166666666666667, 0.5, 0.6, 1.0}));
  // Saving what was just loaded must give back the same text, including key order, indentation,
  // number format such as 1.0, and no newline at the end.
  ASSERT_TRUE(orlenby_user_presets::save_user_preset_file(path, product, presets).has_value());
  EXPECT_EQ(test_support::read_text(path), kStoredFile);

  // An older preset without the three later values, with a member nobody knows.
  test_support::write_text(path, R"({"schema_version":2,"presets":[{"id":"user:1","name":"Old",)"
                                 R"("values":{"dry_wet":1,"curve":0.5,"clean_below":0.875,"ceiling":1,"gain":3}}]})");
  const auto old = orlenby_user_presets::load_user_preset_file(path, product);
  ASSERT_EQ(old.size(), 1u);
  // The absent soft clip enable, inflate and inflate enable are filled with 1.0, 0.0 and 0.0, and
  // the unknown gain member is ignored without rejecting the preset.
  EXPECT_EQ(old[0].values, values({1.0, 1.0, 0.5, 0.875, 1.0, 0.0, 0.0}));

  // Without a required value the file is damaged: set aside, nothing loaded.
  test_support::write_text(path, R"({"schema_version":2,"presets":[{"id":"user:1","name":"Old",)"
                                 R"("values":{"dry_wet":1,"curve":0.5,"clean_below":0.875}}]})");
  // The missing required value is the ceiling. The three later values are absent as well, but the
  // preset above shows that this alone is accepted.
  EXPECT_TRUE(orlenby_user_presets::load_user_preset_file(path, product).empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vantrel_pro_core_device::presets

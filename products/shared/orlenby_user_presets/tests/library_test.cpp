/*
 * Checks the rules for names, ids, edits and values on in-memory lists, without touching the disk.
 * Most value tests use one shared key table, while the last brings its own to show that the table,
 * not the code, decides which keys exist. Errors are compared by message, because their wording
 * and their order of precedence are part of what is promised.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orlenby_user_presets/library.hpp"
#include "test_keys.hpp"

namespace orlenby_user_presets {
namespace {

namespace json = foundation::json;
using testing::kKeys;
using testing::values;

// Numbers follow the key table's order: dry_wet, soft_clip_enable, curve, clean_below, ceiling,
// inflate, inflate_enable.
const NormalizedPresetValues kValues = values({1.0, 1.0, 0.5, 0.875, 1.0, 0.0, 0.0});

// Syntax errors and decoding errors come back through the same result, so a test can check either.
json::Result<NormalizedPresetValues> read_values(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  return decode_preset_values(*value, kKeys);
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(PresetName, TrimsUnicodeWhiteSpaceAndCountsCodePoints) {
  EXPECT_EQ(validate_preset_name("  Drums \t").value(), "Drums");
  // Ideographic space, no-break space and paragraph separator; trimming ASCII blanks alone would
  // leave them in.
  EXPECT_EQ(validate_preset_name("\u3000\u00a0Drums\u2029").value(), "Drums");
  EXPECT_EQ(validate_preset_name(repeat("é", 64)).value(), repeat("é", 64));  // 128 bytes
  // Three bytes per character, 192 in all, still count as 64.
  EXPECT_EQ(validate_preset_name(repeat("音", 64)).value(), repeat("音", 64));

  const Error empty{ErrorKind::InvalidArgument, "Preset name must not be empty"};
  const Error too_long{ErrorKind::InvalidArgument, "Preset name must be 64 characters or fewer"};
  EXPECT_EQ(validate_preset_name("").error(), empty);
  // The length is judged after trimming, so blanks alone count as empty.
  EXPECT_EQ(validate_preset_name(" \u3000 ").error(), empty);
  EXPECT_EQ(validate_preset_name(repeat("a", 65)).error(), too_long);
}

// The id is the given time, raised by one until it is free, so three presets made in the same
// millisecond end in 0, 1 and 2.
TEST(PresetIds, CountUpPastTakenMilliseconds) {
  std::vector<UserPreset> presets;
  EXPECT_EQ(new_user_preset(presets, " One ", kValues, 1700000000000).value(), "user:1700000000000");
  EXPECT_EQ(new_user_preset(presets, "Two", kValues, 1700000000000).value(), "user:1700000000001");
  EXPECT_EQ(new_user_preset(presets, "Three", kValues, 1700000000000).value(), "user:1700000000002");
  EXPECT_EQ(presets[0].name, "One");

  // A refused name must leave the list as it was.
  EXPECT_FALSE(new_user_preset(presets, "   ", kValues, 1).has_value());
  EXPECT_EQ(presets.size(), 3u);
}

TEST(PresetEdits, FactoryAndUnknownIdsAreRefusedBeforeTheName) {
  std::vector<UserPreset> presets{
      {"user:1", "A", kValues}, {"user:2", "B", kValues}, {"user:3", "C", kValues}, {"legacy", "D", kValues}};
  // Both the id and the empty name are wrong; the id's error has to win.
  EXPECT_EQ(rename_user_preset_entry(presets, "initial-state", "").error().message,
            "Factory presets cannot be modified: initial-state");
  // This entry is in the list, yet it is refused, because an id without the "user:" prefix counts
  // as a factory preset.
  EXPECT_EQ(remove_user_preset_entry(presets, "legacy").error().message, "Factory presets cannot be modified: legacy");
  EXPECT_EQ(rename_user_preset_entry(presets, "user:9", "X").error(),
            (Error{ErrorKind::InvalidArgument, "Unknown user preset id: user:9"}));
  EXPECT_EQ(rename_user_preset_entry(presets, "user:2", " ").error().message, "Preset name must not be empty");

  ASSERT_TRUE(rename_user_preset_entry(presets, "user:2", " Bee ").has_value());
  EXPECT_EQ(presets[1], (UserPreset{"user:2", "Bee", kValues}));
  ASSERT_TRUE(remove_user_preset_entry(presets, "user:2").has_value());
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[0].id, "user:1");
  EXPECT_EQ(presets[1].id, "user:3");
  EXPECT_EQ(find_user_preset_index(presets, "user:3").value(), 1u);
}

TEST(PresetValues, MatchWithinOneMillionth) {
  NormalizedPresetValues current = kValues;
  // Half a millionth above 1.0 still matches; two millionths below does not.
  current.set("ceiling", *kValues.get("ceiling") + 1e-6 / 2);
  EXPECT_TRUE(preset_values_match(kValues, current));
  current.set("ceiling", *kValues.get("ceiling") - 2e-6);
  EXPECT_FALSE(preset_values_match(kValues, current));
  current = kValues;
  // NaN must not match on either side, so the comparison is tried both ways round.
  current.set("inflate", std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(preset_values_match(kValues, current));
  EXPECT_FALSE(preset_values_match(current, kValues));
}

TEST(PresetValues, ReadWithDefaultsAndWriteCompact) {
  auto v = read_values(R"({"ceiling":1.5,"clean_below":0.25,"curve":0,"dry_wet":1,"x":[1]})");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  // The missing soft_clip_enable becomes 1.0 and the two inflate keys 0.0; the unknown x is
  // skipped although it holds an array.
  EXPECT_EQ(*v, values({1.0, 1.0, 0.0, 0.25, 1.5, 0.0, 0.0}));

  EXPECT_EQ(read_values(R"({"dry_wet":1,"curve":0,"clean_below":0})").error().message(), "missing field `ceiling`");
  // Other required fields are missing as well, but the duplicate is what gets reported.
  EXPECT_EQ(read_values(R"({"dry_wet":1,"dry_wet":1})").error().message(), "duplicate field `dry_wet`");
  // An explicit null is a wrong type, not a missing field.
  EXPECT_EQ(read_values(R"({"dry_wet":null,"curve":0,"clean_below":0,"ceiling":0})").error().message(),
            "invalid type: null, expected f64");

  // Whole numbers keep their ".0", and fractions are written without losing digits.
  EXPECT_EQ(json::write(to_json(values({1.0, 1.0, 0.69, 0.875, 0.9583333333333334, 0.15, 1e-7}))),
            R"({"dry_wet":1.0,"soft_clip_enable":1.0,"curve":0.69,"clean_below":0.875,)"
            R"("ceiling":0.9583333333333334,"inflate":0.15,"inflate_enable":1e-7})");
}

TEST(PresetValues, HoldTheKeysTheirProductNames) {
  // Here gain is required and mix falls back to 0.25; dry_wet is unknown to this table, so it is
  // dropped on reading.
  constexpr std::array<PresetKey, 2> other{{{"gain", std::nullopt}, {"mix", 0.25}}};
  auto v = decode_preset_values(json::parse(R"({"gain":0.5,"dry_wet":1})").value(), other);
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  EXPECT_EQ(json::write(to_json(*v)), R"({"gain":0.5,"mix":0.25})");
  EXPECT_EQ(v->get("dry_wet"), std::nullopt);

  // The array form reads in key order.
  EXPECT_EQ(decode_preset_values(json::parse("[0.1,0.2]").value(), other).value(),
            (NormalizedPresetValues{other, std::array{0.1, 0.2}}));
  // An empty array is refused for its length, even though mix has a default.
  EXPECT_EQ(decode_preset_values(json::parse("[]").value(), other).error().message(),
            "invalid length 0, expected struct NormalizedPresetValues with 2 elements");
}

}  // namespace
}  // namespace orlenby_user_presets

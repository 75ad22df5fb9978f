/*
 * Checks how the device's settings become named JSON values in a saved state and come back from
 * it. Saving goes from a ParameterStore through state_keys_from_store to encode_state_keys, while
 * the parameter values travel separately. Restoring goes through plan_state_restore, which yields
 * either an error or a complete plan, and then apply_to_store, which carries the plan over to a
 * store. JSON and error texts are compared whole, so a change of member order, number form or
 * wording fails here.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vantrel_core_device/presets/factory_presets.hpp"
#include "vantrel_core_device/state_keys/device_state.hpp"

namespace vantrel_pro_core_device::state_keys {
namespace {

using params::ParameterStore;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Member order matters because the saved text is compared whole. It is also the order of the
// positional preset values further down: dry_wet first, soft_clip_enable second, inflate_enable
// last.
constexpr char kDefaultPresetJson[] =
    R"({"preset_id":"initial-state","name":"Default Preset","values":{"dry_wet":1.0,"soft_clip_enable":1.0,)"
    R"("curve":0.5,"clean_below":0.875,"ceiling":1.0,"inflate":0.0,"inflate_enable":0.0}})";

// The phase mode and the clip bounds link stay out of the keys here, since a new store has its
// default phase and the link is passed as false. Oversampling is written because a new store
// starts in quality mode, while a restore without that key would give balanced.
TEST(StateKeysSave, NewInstanceSavesExactlyFourKeys) {
  ParameterStore store;
  auto keys =
      encode_state_keys(state_keys_from_store(store, VantrelMeterScale::Dbfs, presets::default_preset(), false));
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(text(keys.at("vantrel.state-meta")), R"({"device_schema_version":4})");
  EXPECT_EQ(text(keys.at("vantrel.meter-scale")), R"("dbfs")");
  EXPECT_EQ(text(keys.at("vantrel.oversampling")),
            R"({"mode":"quality","custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"limiter"})");
  EXPECT_EQ(text(keys.at("vantrel.active-preset")), kDefaultPresetJson);

  auto params = saved_param_values(store);
  ASSERT_EQ(params.size(), 10u);
  EXPECT_EQ(params.at(0), 2.0 / 3.0);
  EXPECT_EQ(params.at(9), 0.5);
}

TEST(StateKeysSave, OptionalKeysFollowTheSettings) {
  ParameterStore store;
  store.set_oversampling_mode(
      vantrel_pro_core_device::params::OversamplingMode{1});  // balanced, 8, 8, ADAA, limiter: the restore default
  store.set_phase_mode(params::PhaseMode::Minimum);
  auto keys = encode_state_keys(state_keys_from_store(store, VantrelMeterScale::Lufs, presets::default_preset(), true));
  // The oversampling settings now equal the restore default, so the key is left out: reading it as
  // missing brings back the same settings.
  EXPECT_FALSE(keys.contains("vantrel.oversampling"));
  EXPECT_EQ(text(keys.at("vantrel.meter-scale")), R"("lufs")");
  EXPECT_EQ(text(keys.at("vantrel.phase-mode")), R"({"value":"minimum_phase"})");
  EXPECT_EQ(text(keys.at("vantrel.clip-bounds-link")), R"({"linked":true})");

  // One member away from the default is enough to bring the key back, and then all five members
  // are written, not just the changed one.
  store.set_strict_ceiling_mode(vantrel_pro_core_device::params::StrictCeilingMode{7});  // unknown code: saved as off
  keys = encode_state_keys(state_keys_from_store(store, VantrelMeterScale::Lufs, presets::default_preset(), false));
  EXPECT_EQ(text(keys.at("vantrel.oversampling")),
            R"({"mode":"balanced","custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"off"})");
}

// The settings differ from what a restore would fall back to, for example lufs against the dbfs
// passed as fallback, so a key lost on the way fails the comparison instead of hiding behind a
// default.
TEST(StateKeysRestore, SavedStateRoundTrips) {
  ParameterStore saved;
  saved.set_oversampling_mode(vantrel_pro_core_device::params::OversamplingMode{3});
  saved.set_custom_factor(32);
  saved.set_filter_order(12);
  saved.set_adaa_enabled(false);
  saved.set_strict_ceiling_mode(params::StrictCeilingMode::HardClip);
  saved.set_phase_mode(params::PhaseMode::Minimum);
  saved.set_value(params::param_id::kCeiling, 0.25);
  // The quotes in the name need escaping in JSON and 1e-7 is a very small number, so both text and
  // number writing must be exact to bring this preset back unchanged.
  ActivePresetPersistentState active{
      "user:17", "Mine \"quoted\"", {PRESET_KEYS, std::array{0.5, 0.0, 0.25, 0.1, 0.3, 1e-7, 1.0}}};
  const DeviceStateKeys keys = state_keys_from_store(saved, VantrelMeterScale::Lufs, active, true);

  auto plan = plan_state_restore(1, saved_param_values(saved), encode_state_keys(keys), VantrelMeterScale::Dbfs,
                                 presets::default_preset());
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  EXPECT_FALSE(plan->reset_parameters);
  EXPECT_EQ(plan->keys, keys);

  ParameterStore restored;
  apply_to_store(*plan, restored);
  EXPECT_EQ(oversampling_from_store(restored), keys.oversampling);
  EXPECT_EQ(restored.phase_mode(), params::PhaseMode::Minimum);
  for (std::uint32_t id = 0; id < params::kParamCount; ++id) EXPECT_EQ(restored.value(id), saved.value(id)) << id;
}

TEST(StateKeysRestore, WithoutMetadataEverythingTakesItsRestoreDefault) {
  ParameterStore store;
  store.set_value(params::param_id::kDryWet, 0.1);
  store.set_value(params::param_id::kCeiling, 0.2);
  store.set_phase_mode(params::PhaseMode::Minimum);
  // Keys other than the metadata are ignored without it.
  auto plan = plan_state_restore(1, {{params::param_id::kCeiling, 0.5}},
                                 {{"vantrel.phase-mode", bytes(R"({"value":"minimum_phase"})")}},
                                 VantrelMeterScale::Lufs, presets::default_preset());
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  EXPECT_TRUE(plan->reset_parameters);
  // The meter scale and the preset are the caller's fallbacks, so lufs here comes from the
  // argument above and is not a fixed default.
  EXPECT_EQ(plan->keys, (DeviceStateKeys{VantrelMeterScale::Lufs, restore_default_oversampling(),
                                         params::PhaseMode::Linear, presets::default_preset(), false}));
  // With reset_parameters set, the store ends up with the defaults and the saved values laid over
  // them. Dry/wet was 0.1 and is not among the saved values, so it ends at 1.0; the ceiling was
  // 0.2 and ends at the saved 0.5.
  apply_to_store(*plan, store);
  EXPECT_EQ(store.oversampling_mode(), vantrel_pro_core_device::params::OversamplingMode{1});
  EXPECT_EQ(store.phase_mode(), params::PhaseMode::Linear);
  EXPECT_EQ(store.value(params::param_id::kDryWet), 1.0);
  EXPECT_EQ(store.value(params::param_id::kCeiling), 0.5);
}

TEST(StateKeysRestore, MissingKeysTakeTheirDefaultsAndOldFormsAreRead) {
  // The oversampling value uses a number for the mode and a boolean for the strict ceiling. Mode 3
  // is what the name custom decodes to, true becomes HardClip, and the factor 256 is brought down
  // to 64, although a factor of 4 is refused in the bad-key test.
  const CustomProperties properties{
      {"vantrel.state-meta", bytes(R"({"device_schema_version":4})")},
      {"vantrel.oversampling",
       bytes(R"({"mode":3,"custom_factor":256,"filter_order":6,"adaa_enabled":false,"strict_ceiling":true})")},
  };
  auto plan = plan_state_restore(1, {}, properties, VantrelMeterScale::Lufs, presets::default_preset());
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  EXPECT_EQ(plan->keys, (DeviceStateKeys{VantrelMeterScale::Lufs,
                                         {3, 64, 6, false, StrictCeilingMode::HardClip},
                                         params::PhaseMode::Linear,
                                         presets::default_preset(),
                                         false}));
}

TEST(StateKeysRestore, ParameterValuesAreSanitised) {
  const CustomProperties meta{{"vantrel.state-meta", bytes(R"({"device_schema_version":4})")}};
  auto plan = plan_state_restore(1,
                                 {{params::param_id::kInputGain, std::numeric_limits<double>::quiet_NaN()},
                                  {params::param_id::kBypass, 2.0},
                                  {params::param_id::kDryWet, 1.5},
                                  {params::param_id::kCeiling, -0.5},
                                  {params::param_id::kInflateEnable, 0.7},
                                  {params::param_id::kSoftClipEnable, -3.0},
                                  {params::param_id::kCurve, 0.25}},
                                 meta, VantrelMeterScale::Dbfs, presets::default_preset());
  // The plan lists just the ids that were given, in ascending order. Bypass 2.0 and dry/wet 1.5
  // become 1.0, the ceiling -0.5 becomes 0.0, and the toggles 0.7 and -3.0 become 1.0 and 0.0.
  ASSERT_TRUE(plan.has_value());
  // Out of range is clamped (toggles at 0.5), whatever the default; not finite keeps the default.
  const std::vector<std::pair<std::uint32_t, double>> expected{{0, 2.0 / 3.0}, {2, 1.0}, {3, 1.0}, {5, 0.0},
                                                               {7, 1.0},       {8, 0.0}, {9, 0.25}};
  EXPECT_EQ(plan->params, expected);
}

// Each row spoils one thing in the state. Text that does not decode is DataLoss, as are wrong
// format and schema versions; a value that decodes but names no known choice, such as factor 4 or
// order 7, is InvalidArgument.
TEST(StateKeysRestore, AnyBadKeyRefusesTheWholeState) {
  struct Case {
    std::uint32_t version;
    std::string key;
    std::string value;
    ErrorKind kind;
    std::string message;
  };
  const std::string schema = R"({"device_schema_version":4})";
  const std::string good_os =
      R"({"mode":"balanced","custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"limiter"})";
  // The searched text has to occur in good_os: otherwise find would give npos and replace would
  // throw std::out_of_range.
  auto os_with = [&](std::string_view from, std::string_view to) {
    std::string s = good_os;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Columns count from 1 and give the last character read: the closing quote of the string "4" in
  // the first metadata row is character 28, and with adaa_enabled cut out the closing brace is
  // character 81.
  const Case cases[] = {
      {2, "", "", ErrorKind::DataLoss, "unsupported plugin state format_version: 2"},
      {1, "vantrel.state-meta", R"({"device_schema_version":"4"})", ErrorKind::DataLoss,
       "Failed to restore Vantrel state metadata: invalid type: string \"4\", expected u32 at line 1 column 28"},
      {1, "vantrel.state-meta", R"({"device_schema_version":3})", ErrorKind::DataLoss,
       "Unsupported Vantrel device schema version: 3"},
      {1, "vantrel.meter-scale", "dbfs", ErrorKind::DataLoss,
       "Failed to restore meter scale: expected value at line 1 column 1"},
      {1, "vantrel.meter-scale", R"("DBFS")", ErrorKind::DataLoss,
       "Failed to restore meter scale: unknown variant `DBFS`, expected one of `dbfs`, `lufs` at line 1 column 6"},
      {1, "vantrel.oversampling", os_with(R"("custom_factor":8)", R"("custom_factor":4)"), ErrorKind::InvalidArgument,
       "Unknown custom oversampling factor: 4"},
      {1, "vantrel.oversampling", os_with(R"("mode":"balanced")", R"("mode":6)"), ErrorKind::InvalidArgument,
       "Unknown oversampling mode: 6"},
      {1, "vantrel.oversampling", os_with(R"("filter_order":8)", R"("filter_order":7)"), ErrorKind::InvalidArgument,
       "Unknown IIR filter order: 7"},
      {1, "vantrel.oversampling", os_with(R"("limiter")", R"("Limiter")"), ErrorKind::DataLoss,
       "Failed to restore oversampling settings: unknown strict ceiling mode: Limiter at line 1 column 100"},
      {1, "vantrel.oversampling", os_with(R"(,"adaa_enabled":true)", ""), ErrorKind::DataLoss,
       "Failed to restore oversampling settings: missing field `adaa_enabled` at line 1 column 81"},
      {1, "vantrel.oversampling", os_with(R"("mode":"balanced")", R"("mode":"eco")"), ErrorKind::DataLoss,
       "Failed to restore oversampling settings: unknown variant `eco`, expected one of `off`, `balanced`, "
       "`quality`, `custom`, `ultra`, `maximum` at line 1 column 13"},
      {1, "vantrel.phase-mode", R"({"value":"Minimum_Phase"})", ErrorKind::InvalidArgument,
       "Unknown phase mode: Minimum_Phase"},
      {1, "vantrel.phase-mode", R"({"value":"minimum_phase"} x)", ErrorKind::DataLoss,
       "Failed to restore phase mode: trailing characters at line 1 column 27"},
      {1, "vantrel.clip-bounds-link", R"({"linked":1})", ErrorKind::DataLoss,
       "Failed to restore clip bounds link: invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {1, "vantrel.active-preset", R"({"preset_id":"x","name":"y"})", ErrorKind::DataLoss,
       "Failed to restore active preset state: missing field `values` at line 1 column 28"},
      {1, "params", "", ErrorKind::InvalidArgument, "Unknown parameter id: 10"},
  };
  for (const Case& c : cases) {
    CustomProperties properties{{"vantrel.state-meta", bytes(schema)}};
    ParamValues params{{0, 0.5}};
    // The name params is a marker and not a stored key: it adds a parameter under id 10, which is
    // unknown. An empty key leaves the properties alone, so that row fails by its version.
    if (c.key == "params") {
      params.emplace(10, 0.5);
    } else if (!c.key.empty()) {
      properties[c.key] = bytes(c.value);
    }
    auto plan = plan_state_restore(c.version, params, properties, VantrelMeterScale::Dbfs, presets::default_preset());
    ASSERT_FALSE(plan.has_value()) << c.key << " " << c.value;
    EXPECT_EQ(plan.error().message, c.message);
    EXPECT_EQ(plan.error().kind, c.kind) << c.message;
  }
}

TEST(StateKeyRecords, DecodersTakeTheDocumentedForms) {
  // Members may come in any order, with spaces around the object, and the unknown member x is
  // skipped. The name custom becomes mode 3 and false becomes StrictCeilingMode::Off.
  auto os = decode_oversampling(
      R"( {"strict_ceiling":false,"adaa_enabled":true,"filter_order":10,"custom_factor":2,"mode":"custom","x":0} )");
  ASSERT_TRUE(os.has_value()) << os.error().to_string();
  EXPECT_EQ(*os, (OversamplingPersistentState{3, 2, 10, true, StrictCeilingMode::Off}));
  EXPECT_EQ(
      decode_oversampling(R"({"mode":1,"custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":null})")
          .error()
          .message(),
      "data did not match any variant of untagged enum Stored");

  // Decoding does not clamp, so dry_wet stays at 1.5. Members left out are filled in: 1.0 for
  // soft_clip_enable, 0.0 for inflate and inflate_enable.
  auto active = decode_active_preset(
      R"({"preset_id":"p","name":"n","values":{"dry_wet":1.5,"curve":0,"clean_below":0,"ceiling":0}})");
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->values, (NormalizedPresetValues{PRESET_KEYS, std::array{1.5, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0}}));

  EXPECT_EQ(decode_meter_scale(R"("lufs")").value(), VantrelMeterScale::Lufs);
  // The phase decoder lets an unknown name through; the check against the known names belongs to
  // the restore, which reports a wrong one as InvalidArgument and not as DataLoss.
  EXPECT_EQ(decode_phase_mode(R"({"value":"anything"})").value().value, "anything");
  // A repeated member is an error even when both copies hold the same value.
  EXPECT_EQ(decode_state_meta(R"({"device_schema_version":4,"device_schema_version":4})").error().message(),
            "duplicate field `device_schema_version`");
}

}  // namespace
}  // namespace vantrel_pro_core_device::state_keys

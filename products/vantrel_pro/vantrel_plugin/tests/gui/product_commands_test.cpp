// The 37 product commands as the page sends them, through
// "execute_device_command", the handler and a real device with its settings
// and preset files in a scratch folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "command_fixture.hpp"
#include "test_support/temp_dir.hpp"
#include "vantrel_plugin/gui/command/reply_records.hpp"

namespace vantrel_pro_plugin::testing {
namespace {

using N = jelt_core_device::notification_sink::DeviceNotification;

// Adds nothing to the fixture except the suite's name. Each test gets a new fixture, so it starts
// with a fresh device and default settings.
class ProductCommands : public CommandFixture {};

// The reply is the whole text the page receives, with the "ok" or failure part that the fixture's
// ok() and failed() put around it.
struct Case {
  Json command;
  std::string reply;
};

// Sends the commands in order to one device, so a row may build on what earlier rows changed. A
// mismatch does not stop the table, and the trace names the command it belongs to.
void expect_replies(CommandFixture& fixture, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.dump());
    EXPECT_EQ(fixture.page(c.command), c.reply);
  }
}

// ---- Names ---------------------------------------------------------------------------------

TEST_F(ProductCommands, OnlyTheExactNamesOfTheTableAreCommands) {
  // A type that is no string, an empty object and a bare string all count as "missing type". Names
  // are compared exactly: capitals, a trailing space or a missing prefix make them unknown. The
  // name of the notice command is refused here too. An extra member in a known command is ignored,
  // as the last row shows.
  expect_replies(
      *this,
      {
          {Json{{"type", 5}}, failed("[INVALID_ARGUMENT] Unsupported Vantrel device command: missing type")},
          {Json::object(), failed("[INVALID_ARGUMENT] Unsupported Vantrel device command: missing type")},
          {Json("vantrel.get_monitor"), failed("[INVALID_ARGUMENT] Unsupported Vantrel device command: missing type")},
          {Json{{"type", "VANTREL.GET_MONITOR"}},
           failed("[INVALID_ARGUMENT] Unsupported Vantrel device command: VANTREL.GET_MONITOR")},
          {Json{{"type", "vantrel.get_monitor "}},
           failed("[INVALID_ARGUMENT] Unsupported Vantrel device command: vantrel.get_monitor ")},
          {Json{{"type", "get_monitor"}}, failed("[INVALID_ARGUMENT] Unsupported Vantrel device command: get_monitor")},
          {Json{{"type", "vantrel.set_telemetry_visible"}, {"visible", true}},
           failed("[INVALID_ARGUMENT] Unsupported Vantrel device command: vantrel.set_telemetry_visible")},
          {Json{{"type", "vantrel.notice_sequence"}},
           failed("[INVALID_ARGUMENT] Unsupported Vantrel device command: vantrel.notice_sequence")},
          {Json{{"type", "vantrel.get_monitor"}, {"extra", 1}},
           ok(R"j({"ok":true,"result":{"loudness_match":true,"mode":"off"}})j")},
      });
  // The refused visibility command must have had no effect: the counter is still even, which means
  // hidden.
  EXPECT_EQ(device->telemetry()->visibility_counter() % 2, 0u);
}

TEST_F(ProductCommands, StandardParameterCommandsComeFirst) {
  // The parameter list is answered with an "ok" of its own inside the page's "ok". Only the
  // beginning is pinned, since the rest grows with the parameters.
  const std::string list = page(Json{{"type", "core.param.list"}});
  EXPECT_TRUE(list.starts_with(
      R"j(ok {"ok":true,"result":{"ok":true,"params":[{"default_value":0.6666666666666666,"display_name":"Input Gain",)j"))
      << list;
  EXPECT_EQ(page(Json{{"type", "core.param_edit.begin"}}), failed("[INVALID_ARGUMENT] missing field `param_id`"));
  // A value above the range is clamped, not refused: 1.7 becomes 1.0, and the text "100 %" already
  // belongs to the clamped value.
  EXPECT_EQ(result(Json{{"type", "core.param_edit.value"}, {"param_id", 3}, {"value", 1.7}}),
            R"({"ok":true,"text":"100 %","value":1.0})");
  // A missing value is an error, unlike one that is too large; there is nothing to clamp.
  EXPECT_EQ(page(Json{{"type", "core.param_edit.value"}, {"param_id", 3}}),
            failed("[INVALID_ARGUMENT] missing parameter value"));
}

// ---- Arguments -----------------------------------------------------------------------------

TEST_F(ProductCommands, ArgumentRulesRefuseBeforeTheDeviceIsAsked) {
  // All rows share the same error code, so the table gives just the text after it. The texts come
  // in two styles: fixed sentences for missing or wrong members, and messages that quote the value
  // and the type that was expected.
  const auto refused = [](std::string text) { return failed("[INVALID_ARGUMENT] " + text); };
  // A given null is wrong for custom_factor, and so is 8.0, though it is a whole number.
  // 4294967296 is one more than 32 bits hold and is "out of range". For the frame rate 4294967295
  // still fits and fails the "30 or 60" rule, while one more fails as a type. 1e39 is too large
  // for a 32-bit float but gets the ordinary loudness range message. A meter scale may be a text
  // or a map with a single key, so empty and two-key maps are refused.
  expect_replies(
      *this,
      {
          {{{"type", "vantrel.set_oversampling"}}, refused("Oversampling mode is required")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", 1}}, refused("Oversampling mode is required")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", "custom"}, {"custom_factor", nullptr}},
           refused("custom_factor must be an unsigned integer")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", "custom"}, {"custom_factor", 8.0}},
           refused("custom_factor must be an unsigned integer")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", "custom"}, {"custom_factor", -8}},
           refused("custom_factor must be an unsigned integer")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", "custom"}, {"custom_factor", 4294967296u}},
           refused("custom_factor is out of range")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", "custom"}, {"filter_order", "8"}},
           refused("filter_order must be an unsigned integer")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", "custom"}, {"strict_ceiling", nullptr}},
           refused("strict_ceiling must be a string")},
          {{{"type", "vantrel.set_phase_mode"}, {"phase_mode", 3}}, refused("Phase mode is required")},
          {{{"type", "vantrel.set_phase_mode"}}, refused("Phase mode is required")},
          {{{"type", "vantrel.set_clip_bounds_link"}, {"linked", nullptr}},
           refused("Clip bounds link flag is required")},
          {{{"type", "vantrel.set_monitor_mode"}}, refused("Monitor mode is required")},
          {{{"type", "vantrel.set_monitor_loudness_match"}, {"enabled", "true"}},
           refused("Monitor loudness match is required")},
          {{{"type", "vantrel.get_telemetry"}, {"after_seq", -1}},
           refused("Invalid telemetry cursor: invalid value: integer `-1`, expected u64")},
          {{{"type", "vantrel.get_telemetry"}, {"after_seq", 1.5}},
           refused("Invalid telemetry cursor: invalid type: floating point `1.5`, expected u64")},
          {{{"type", "vantrel.apply_preset"}}, refused("Preset id must be a string")},
          {{{"type", "vantrel.apply_preset"}, {"preset_id", 5}}, refused("Preset id must be a string")},
          {{{"type", "vantrel.step_active_preset"}}, refused("Preset step is required")},
          {{{"type", "vantrel.step_active_preset"}, {"step", 1}}, refused("Preset step is required")},
          {{{"type", "vantrel.step_active_preset"}, {"step", "Next"}}, refused("Unknown preset step: Next")},
          {{{"type", "vantrel.save_user_preset"}}, refused("Preset name must be a string")},
          {{{"type", "vantrel.overwrite_user_preset"}}, refused("Preset id must be a string")},
          {{{"type", "vantrel.rename_user_preset"}}, refused("Preset id must be a string")},
          {{{"type", "vantrel.rename_user_preset"}, {"preset_id", "user:1"}}, refused("Preset name must be a string")},
          {{{"type", "vantrel.delete_user_preset"}, {"preset_id", false}}, refused("Preset id must be a string")},
          {{{"type", "vantrel.set_meter_scale"}},
           refused("Invalid meter scale: invalid type: null, expected string or map")},
          {{{"type", "vantrel.set_meter_scale"}, {"meter_scale", "LUFS"}},
           refused("Invalid meter scale: unknown variant `LUFS`, expected one of `dbfs`, `lufs`")},
          {{{"type", "vantrel.set_meter_scale"}, {"meter_scale", {{"lufs", 0}}}},
           refused("Invalid meter scale: invalid type: integer `0`, expected unit")},
          {{{"type", "vantrel.set_meter_scale"}, {"meter_scale", Json::object()}},
           refused("Invalid meter scale: invalid value: map, expected map with a single key")},
          {{{"type", "vantrel.set_meter_scale"}, {"meter_scale", {{"dbfs", nullptr}, {"lufs", nullptr}}}},
           refused("Invalid meter scale: invalid value: map, expected map with a single key")},
          {{{"type", "vantrel.set_hover_help"}, {"hover_help", "hide"}},
           refused("Invalid hover help: unknown variant `hide`, expected one of `shown`, `hidden`")},
          {{{"type", "vantrel.set_frame_rate"}, {"frame_rate", 45}},
           refused("Invalid frame rate: Frame rate must be 30 or 60")},
          {{{"type", "vantrel.set_frame_rate"}, {"frame_rate", 0}},
           refused("Invalid frame rate: Frame rate must be 30 or 60")},
          {{{"type", "vantrel.set_frame_rate"}, {"frame_rate", 4294967295u}},
           refused("Invalid frame rate: Frame rate must be 30 or 60")},
          {{{"type", "vantrel.set_frame_rate"}, {"frame_rate", 30.0}},
           refused("Invalid frame rate: invalid type: floating point `30.0`, expected u32")},
          {{{"type", "vantrel.set_frame_rate"}, {"frame_rate", 4294967296u}},
           refused("Invalid frame rate: invalid value: integer `4294967296`, expected u32")},
          {{{"type", "vantrel.set_frame_rate"}, {"frame_rate", "30"}},
           refused("Invalid frame rate: invalid type: string \"30\", expected u32")},
          {{{"type", "vantrel.set_frame_rate"}}, refused("Invalid frame rate: invalid type: null, expected u32")},
          {{{"type", "vantrel.set_language_settings"}, {"language", 1}}, refused("Language must be a string")},
          {{{"type", "vantrel.set_language_settings"}, {"language", nullptr}}, refused("Language must be a string")},
          {{{"type", "vantrel.set_loudness_reference"}}, refused("Loudness reference is required")},
          {{{"type", "vantrel.set_loudness_reference"}, {"loudness_reference", 0.5}},
           refused("Invalid loudness reference: Loudness reference must be between -36 and 0 LUFS")},
          {{{"type", "vantrel.set_loudness_reference"}, {"loudness_reference", -36.5}},
           refused("Invalid loudness reference: Loudness reference must be between -36 and 0 LUFS")},
          {{{"type", "vantrel.set_loudness_reference"}, {"loudness_reference", 1e39}},
           refused("Invalid loudness reference: Loudness reference must be between -36 and 0 LUFS")},
          {{{"type", "vantrel.set_loudness_reference"}, {"loudness_reference", "-14"}},
           refused("Invalid loudness reference: invalid type: string \"-14\", expected f32")},
          {{{"type", "vantrel.set_diagnostic_settings"}, {"crash_reporting_consent", nullptr}},
           refused("Diagnostic crash reporting consent flag is required")},
          {{{"type", "vantrel.set_preset_change_snap_adjust_settings"}},
           refused("Preset Change Snap Adjust enabled flag is required")},
      });
  // Nothing reached the device: no file, no notification, no change.
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
  EXPECT_TRUE(sink->seen().empty());
  // Quality and Off are the values a fresh device starts with, so finding them here shows that no
  // refused row got as far as the store.
  EXPECT_EQ(device->store()->oversampling_mode(), vantrel_pro_core_device::params::OversamplingMode::Quality);
  EXPECT_EQ(device->store()->monitor_mode(), vantrel_pro_core_device::params::MonitorMode::Off);
}

TEST_F(ProductCommands, LenientArgumentsCountAsNotGiven) {
  // Moves both members away from their defaults of 8 and true. If the next command reset them, it
  // would show.
  ASSERT_EQ(
      page({{"type", "vantrel.set_oversampling"}, {"mode", "custom"}, {"custom_factor", 32}, {"adaa_enabled", false}})
          .substr(0, 2),
      "ok");
  EXPECT_EQ(device->store()->adaa_enabled(), false);
  // The text "yes" is no boolean and is treated as if the member were missing, so the stored false
  // stays. The custom factor is not sent either and stays 32. Compare custom_factor above, where a
  // value of the wrong type is an error.
  const std::string reply = result({{"type", "vantrel.set_oversampling"}, {"mode", "custom"}, {"adaa_enabled", "yes"}});
  // In custom mode the effective factor follows the custom one, so both read 32.
  EXPECT_NE(reply.find(R"j("state":{"adaa_enabled":false,"custom_factor":32,"effective_factor":32,"filter_order":8,)j"
                       R"j("mode":"custom","strict_ceiling":"limiter"})j"),
            std::string::npos)
      << reply;
}

// ---- Processing and monitoring ---------------------------------------------------------------

TEST_F(ProductCommands, ProcessingAndMonitoringReplies) {
  // The modes in the order the page lists them. The label names the factor and the value is the
  // word that the set command accepts.
  const std::string modes =
      R"j("modes":[{"label":"1x (Off)","value":"off"},{"label":"4x (Eco)","value":"balanced"},)j"
      R"j({"label":"16x (Default)","value":"quality"},{"label":"32x (High CPU)","value":"ultra"},)j"
      R"j({"label":"64x (Very High CPU)","value":"maximum"}])j";
  // The metadata describes the choices and the defaults, not the current state, so it is the same
  // in both replies below. Its default state shows a custom factor of 8 beside an effective factor
  // of 16: in quality mode the custom factor is kept but not used.
  const std::string metadata =
      R"j({"custom_factors":[2,8,32,64],"default_state":{"adaa_enabled":true,"custom_factor":8,"effective_factor":16,)j"
      R"j("filter_order":8,"mode":"quality","strict_ceiling":"limiter"},"filter_orders":[6,8,10,12],)j" +
      modes +
      R"j(,"strict_ceiling_options":[{"label":"Off","value":"off"},{"label":"Hard Clip","value":"hard_clip"},)j"
      R"j({"label":"Limiter","value":"limiter"}]})j";
  // Both phase replies carry these options, with the current choice after them as "value".
  const std::string phase_options =
      R"j("options":[{"label":"Linear Phase","value":"linear_phase"},{"label":"Minimum Phase","value":"minimum_phase"}])j";
  // Maximum makes the effective factor 64 while the custom factor stays 8. The filter order and
  // the ceiling are taken outside custom mode as well, and a custom factor of 4 is refused
  // although quality mode would not use it. Names must match in case, so "Quality" and "Bypass"
  // fail. Monitor mode and loudness match are kept apart: turning the match off leaves "delta" in
  // place. Hidden telemetry answers null, and the two resets have nothing to return.
  expect_replies(
      *this,
      {
          {{{"type", "vantrel.get_oversampling"}},
           ok(R"j({"ok":true,"result":{"metadata":)j" + metadata +
              R"j(,"state":{"adaa_enabled":true,"custom_factor":8,"effective_factor":16,"filter_order":8,"mode":"quality",)j"
              R"j("strict_ceiling":"limiter"}}})j")},
          {{{"type", "vantrel.set_oversampling"},
            {"mode", "maximum"},
            {"filter_order", 12},
            {"strict_ceiling", "hard_clip"}},
           ok(R"j({"ok":true,"result":{"metadata":)j" + metadata +
              R"j(,"state":{"adaa_enabled":true,"custom_factor":8,"effective_factor":64,"filter_order":12,"mode":"maximum",)j"
              R"j("strict_ceiling":"hard_clip"}}})j")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", "quality"}, {"custom_factor", 4}},
           failed("[INVALID_ARGUMENT] Unknown custom oversampling factor: 4")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", "Quality"}},
           failed("[INVALID_ARGUMENT] Unknown oversampling mode: Quality")},
          {{{"type", "vantrel.set_oversampling"}, {"mode", "quality"}, {"filter_order", 7}},
           failed("[INVALID_ARGUMENT] Unknown IIR filter order: 7")},
          {{{"type", "vantrel.get_phase_mode"}},
           ok(R"j({"ok":true,"result":{)j" + phase_options + R"j(,"value":"linear_phase"}})j")},
          {{{"type", "vantrel.set_phase_mode"}, {"phase_mode", "minimum_phase"}},
           ok(R"j({"ok":true,"result":{)j" + phase_options + R"j(,"value":"minimum_phase"}})j")},
          {{{"type", "vantrel.set_phase_mode"}, {"phase_mode", "linear"}},
           failed("[INVALID_ARGUMENT] Unknown phase mode: linear")},
          {{{"type", "vantrel.get_clip_bounds_link"}}, ok(R"j({"ok":true,"result":{"linked":false}})j")},
          {{{"type", "vantrel.set_clip_bounds_link"}, {"linked", true}},
           ok(R"j({"ok":true,"result":{"linked":true}})j")},
          {{{"type", "vantrel.set_monitor_mode"}, {"mode", "Bypass"}},
           failed("[INVALID_ARGUMENT] Unknown monitor mode: Bypass")},
          {{{"type", "vantrel.set_monitor_mode"}, {"mode", "delta"}},
           ok(R"j({"ok":true,"result":{"loudness_match":true,"mode":"delta"}})j")},
          {{{"type", "vantrel.set_monitor_loudness_match"}, {"enabled", false}},
           ok(R"j({"ok":true,"result":{"loudness_match":false,"mode":"delta"}})j")},
          {{{"type", "vantrel.get_monitor"}}, ok(R"j({"ok":true,"result":{"loudness_match":false,"mode":"delta"}})j")},
          {{{"type", "vantrel.get_telemetry"}}, ok(R"j({"ok":true,"result":{"telemetry":null,"visible":false}})j")},
          {{{"type", "vantrel.reset_telemetry_maxima"}}, ok(R"j({"ok":true,"result":null})j")},
          {{{"type", "vantrel.reset_integrated_loudness"}}, ok(R"j({"ok":true,"result":null})j")},
      });
  // The loudness match is kept in the settings file, so it has to be there as soon as the command
  // has answered.
  EXPECT_NE(test_support::read_text(settings_path()).find(R"j("monitor_loudness_match_enabled": false)j"),
            std::string::npos);
  // Three changes went through to the sink, in the order they were made. The refused commands add
  // no key, and neither do the monitor commands.
  EXPECT_EQ(sink->custom_property_keys(),
            (std::vector<std::string>{"vantrel.oversampling", "vantrel.phase-mode", "vantrel.clip-bounds-link"}));
}

TEST_F(ProductCommands, TelemetryFollowsTheCursor) {
  // While telemetry is hidden the command answers null, as the test above shows, so it has to be
  // shown first.
  device->telemetry()->set_visible(true);
  // A null cursor means the same as no cursor: the current snapshot is sent.
  const std::string first = result({{"type", "vantrel.get_telemetry"}, {"after_seq", nullptr}});
  ASSERT_TRUE(first.starts_with(R"j({"telemetry":{)j")) << first;
  EXPECT_TRUE(first.ends_with(R"j(},"visible":true})j")) << first;
  const auto snapshot = Json::parse(first)["telemetry"];
  EXPECT_EQ(snapshot["input"]["channels"].size(), 2u);
  // One entry for each of the two channels; nothing has been clipped yet.
  EXPECT_EQ(snapshot["clip_activity"], Json::array({"none", "none"}));
  // The cursor is the number of the snapshot the page already has. With nothing newer the
  // telemetry is null, but "visible" still says true, so the page can tell this from hidden
  // telemetry.
  EXPECT_EQ(result({{"type", "vantrel.get_telemetry"}, {"after_seq", snapshot["seq"]}}),
            R"j({"telemetry":null,"visible":true})j");
  // The largest 64-bit number must be taken as a valid cursor. The 13 characters compared are
  // exactly {"telemetry": and leave open whether null or a snapshot follows.
  EXPECT_EQ(result({{"type", "vantrel.get_telemetry"}, {"after_seq", std::numeric_limits<std::uint64_t>::max()}})
                .substr(0, 13),
            R"j({"telemetry":)j");
}

// ---- Presets -------------------------------------------------------------------------------

TEST_F(ProductCommands, PresetCommandsReplyWithTheirRecords) {
  // Stepping walks the list as a ring: back from Mastering Gentle to the default preset, back
  // again to Bass Density at the end, then forward to the default. The unknown id in between
  // leaves the active preset alone. A name of spaces counts as empty, a factory preset cannot be
  // overwritten, and a user preset has to exist before it is renamed.
  expect_replies(
      *this,
      {
          {{{"type", "vantrel.get_active_preset"}},
           ok(R"j({"ok":true,"result":{"dirty":false,"name":"Default Preset","preset_id":"initial-state"}})j")},
          {{{"type", "vantrel.apply_preset"}, {"preset_id", "mastering-gentle"}},
           ok(R"j({"ok":true,"result":{"active":{"dirty":false,"name":"Mastering Gentle","preset_id":"mastering-gentle"}}})j")},
          {{{"type", "vantrel.apply_preset"}, {"preset_id", "nope"}},
           failed("[INVALID_ARGUMENT] Unknown preset id: nope")},
          {{{"type", "vantrel.step_active_preset"}, {"step", "previous"}},
           ok(R"j({"ok":true,"result":{"active":{"dirty":false,"name":"Default Preset","preset_id":"initial-state"}}})j")},
          {{{"type", "vantrel.step_active_preset"}, {"step", "previous"}},
           ok(R"j({"ok":true,"result":{"active":{"dirty":false,"name":"Bass Density","preset_id":"bass-density"}}})j")},
          {{{"type", "vantrel.step_active_preset"}, {"step", "next"}},
           ok(R"j({"ok":true,"result":{"active":{"dirty":false,"name":"Default Preset","preset_id":"initial-state"}}})j")},
          {{{"type", "vantrel.save_user_preset"}, {"name", "   "}},
           failed("[INVALID_ARGUMENT] Preset name must not be empty")},
          {{{"type", "vantrel.overwrite_user_preset"}, {"preset_id", "initial-state"}},
           failed("[INVALID_ARGUMENT] Factory presets cannot be modified: initial-state")},
          {{{"type", "vantrel.rename_user_preset"}, {"preset_id", "user:1"}, {"name", "x"}},
           failed("[INVALID_ARGUMENT] Unknown user preset id: user:1")},
      });

  // The spaces around the name are trimmed, so the preset is called "Drums". Saving also makes it
  // the active preset.
  const std::string saved = result({{"type", "vantrel.save_user_preset"}, {"name", "  Drums  "}});
  const auto state = Json::parse(saved);
  ASSERT_TRUE(saved.starts_with(R"j({"active":{"dirty":false,"name":"Drums","preset_id":"user:)j")) << saved;
  // The device chooses the id and the test knows just its "user:" beginning, so the rest of the
  // commands use the one in the reply.
  const std::string id = state["active"]["preset_id"];
  const auto& presets = state["catalog"]["presets"];
  // Nine factory presets and the new one. The count goes back to 9 when it is deleted.
  ASSERT_EQ(presets.size(), 10u);
  // User presets follow the factory ones, so the new preset is the last entry.
  EXPECT_EQ(presets.back()["id"], id);
  EXPECT_EQ(presets.back()["origin"], "user");
  EXPECT_EQ(presets.back()["tags"], Json::array());
  // A preset holds five values: ceiling, clean below, curve, inflate and dry/wet.
  EXPECT_EQ(presets.back()["values"].size(), 5u);
  // Each change of the list moves its revision; a listing tells the one it shows.
  EXPECT_EQ(state["catalog"]["revision"], 1);

  // Renaming keeps the id and changes the name, both in the list and for the active preset. It
  // moves the revision from 1 to 2.
  const std::string renamed = result({{"type", "vantrel.rename_user_preset"}, {"preset_id", id}, {"name", "Kit"}});
  EXPECT_TRUE(
      renamed.starts_with(R"j({"active":{"dirty":false,"name":"Kit","preset_id":")j" + id + R"j("},"catalog":)j"))
      << renamed;
  const std::string listed = result({{"type", "vantrel.list_presets"}});
  // The end of the listing holds the renamed preset with its values and then the revision. A value
  // has its number and its text side by side: 0.875 reads "-3.0 dB". Inflate at 0.0 is the one
  // entry marked as not active.
  EXPECT_TRUE(
      listed.ends_with(R"j("name":"Kit","origin":"user","tags":[],"values":[{"active":true,"label":"Ceiling",)j"
                       R"j("normalized":1.0,"text":"0.0 dB"},{"active":true,"label":"Clean Below","normalized":0.875,)j"
                       R"j("text":"-3.0 dB"},{"active":true,"label":"Curve","normalized":0.5,"text":"0"},)j"
                       R"j({"active":false,"label":"Inflate","normalized":0.0,"text":"0 %"},{"active":true,)j"
                       R"j("label":"Dry/Wet","normalized":1.0,"text":"100 %"}]}],"revision":2})j"))
      << listed;
  // The preset already holds the current values, so this succeeds without a change to the list and
  // the revision stays at 2.
  EXPECT_TRUE(result({{"type", "vantrel.overwrite_user_preset"}, {"preset_id", id}}).starts_with(R"j({"active":{)j"));
  // Deleting does change the list, which takes the revision from 2 to 3 and not to 4.
  const std::string deleted = result({{"type", "vantrel.delete_user_preset"}, {"preset_id", id}});
  EXPECT_EQ(Json::parse(deleted)["catalog"]["presets"].size(), 9u);
  // Overwriting with the values it held left the list as it was.
  EXPECT_EQ(Json::parse(deleted)["catalog"]["revision"], 3);
  // The deleted preset is no longer active: the default preset is.
  EXPECT_EQ(result({{"type", "vantrel.get_active_preset"}}),
            R"j({"dirty":false,"name":"Default Preset","preset_id":"initial-state"})j");
  // The next step starts from the default preset again and goes to the first one after it, not to
  // a neighbour of the deleted preset.
  EXPECT_EQ(result({{"type", "vantrel.step_active_preset"}, {"step", "next"}}),
            R"j({"active":{"dirty":false,"name":"Mastering Gentle","preset_id":"mastering-gentle"}})j");
}

// ---- Settings ------------------------------------------------------------------------------

TEST_F(ProductCommands, SettingsCommandsStoreAndAnswer) {
  // Both language replies carry this list, whichever language is chosen.
  const std::string languages = R"j("supported_languages":["system","en","ja","de","fr","es","zh-Hans"])j";
  // The first rows read the defaults, so they must stay ahead of the rows that change them. A
  // choice may come as a map with one key and null, such as {"hidden": null}, and is answered as
  // plain text. The loudness reference is kept as a 32-bit float, so -16.3 comes back as
  // -16.299999237060547. Both ends, -36 and 0, are allowed and answered as floating point numbers.
  // A null clears the reference, whereas leaving the member out is an error.
  expect_replies(
      *this,
      {
          {{{"type", "vantrel.get_frame_rate"}}, ok(R"j({"ok":true,"result":30})j")},
          {{{"type", "vantrel.get_hover_help"}}, ok(R"j({"ok":true,"result":"shown"})j")},
          {{{"type", "vantrel.get_meter_scale"}}, ok(R"j({"ok":true,"result":"dbfs"})j")},
          {{{"type", "vantrel.get_language_settings"}},
           ok(R"j({"ok":true,"result":{"language":"system",)j" + languages + "}}")},
          {{{"type", "vantrel.get_loudness_reference"}}, ok(R"j({"ok":true,"result":-14.0})j")},
          {{{"type", "vantrel.get_diagnostic_settings"}},
           ok(R"j({"ok":true,"result":{"crash_reporting_consent":null}})j")},
          {{{"type", "vantrel.get_preset_change_snap_adjust"}},
           ok(R"j({"ok":true,"result":{"preset_change_snap_adjust_enabled":true}})j")},
          {{{"type", "vantrel.set_frame_rate"}, {"frame_rate", 60}}, ok(R"j({"ok":true,"result":60})j")},
          {{{"type", "vantrel.get_frame_rate"}}, ok(R"j({"ok":true,"result":60})j")},
          {{{"type", "vantrel.set_hover_help"}, {"hover_help", {{"hidden", nullptr}}}},
           ok(R"j({"ok":true,"result":"hidden"})j")},
          {{{"type", "vantrel.set_meter_scale"}, {"meter_scale", {{"lufs", nullptr}}}},
           ok(R"j({"ok":true,"result":"lufs"})j")},
          {{{"type", "vantrel.get_meter_scale"}}, ok(R"j({"ok":true,"result":"lufs"})j")},
          {{{"type", "vantrel.set_language_settings"}, {"language", "fr"}},
           ok(R"j({"ok":true,"result":{"language":"fr",)j" + languages + "}}")},
          {{{"type", "vantrel.set_language_settings"}, {"language", "FR"}},
           failed("[INVALID_ARGUMENT] Unsupported Vantrel language: FR")},
          {{{"type", "vantrel.set_loudness_reference"}, {"loudness_reference", -16.3}},
           ok(R"j({"ok":true,"result":-16.299999237060547})j")},
          {{{"type", "vantrel.set_loudness_reference"}, {"loudness_reference", -36}},
           ok(R"j({"ok":true,"result":-36.0})j")},
          {{{"type", "vantrel.set_loudness_reference"}, {"loudness_reference", 0}},
           ok(R"j({"ok":true,"result":0.0})j")},
          {{{"type", "vantrel.set_loudness_reference"}, {"loudness_reference", nullptr}},
           ok(R"j({"ok":true,"result":null})j")},
          {{{"type", "vantrel.get_loudness_reference"}}, ok(R"j({"ok":true,"result":null})j")},
          {{{"type", "vantrel.set_diagnostic_settings"}, {"crash_reporting_consent", true}},
           ok(R"j({"ok":true,"result":{"crash_reporting_consent":true}})j")},
          {{{"type", "vantrel.set_preset_change_snap_adjust_settings"}, {"preset_change_snap_adjust_enabled", false}},
           ok(R"j({"ok":true,"result":{"preset_change_snap_adjust_enabled":false}})j")},
      });
  // The file is read after the last command, so it must show the final value of each setting: null
  // for the loudness reference and not the 0 set just before.
  const std::string file = test_support::read_text(settings_path());
  // The members are looked up one by one, so the test does not depend on their order or on what
  // else the file holds. "FR" was refused, so the language is still "fr".
  for (const char* member :
       {R"j("frame_rate": 60)j", R"j("hover_help": "hidden")j", R"j("meter_scale": "lufs")j", R"j("language": "fr")j",
        R"j("loudness_reference": null)j", R"j("crash_reporting_consent": true)j",
        R"j("preset_change_snap_adjust_enabled": false)j"}) {
    EXPECT_NE(file.find(member), std::string::npos) << member << "\n" << file;
  }
  // Of all the settings changed above, the meter scale is the one that tells the sink of a changed
  // property.
  EXPECT_EQ(sink->custom_property_keys(), std::vector<std::string>{"vantrel.meter-scale"});
}

// ---- Support -------------------------------------------------------------------------------

TEST_F(ProductCommands, SupportCommandsWaitForTheDeviceJob) {
  // An empty section and one with a dot are refused. Both answer before anything is opened, which
  // the count of opened targets below confirms.
  expect_replies(*this, {
                            {{{"type", "vantrel.open_help_document"}, {"section", ""}},
                             failed("[INVALID_ARGUMENT] Invalid help document section: ")},
                            {{{"type", "vantrel.open_help_document"}, {"locale", "en"}, {"section", "a.b"}},
                             failed("[INVALID_ARGUMENT] Invalid help document section: a.b")},
                        });
  // Each of the three answers what its worker-pool job gives, unchanged, and
  // opens what it made inside the scratch folder. This program starts no log
  // file, so the support archive has none to collect.
  const std::vector<std::pair<std::string, std::string>> replies = {
      {"vantrel.generate_support_file",
       failed("[INTERNAL] Failed to collect Vantrel Pro log files: jelt_log is not writing to a log file")},
      {"vantrel.open_help_document", ok(R"j({"ok":true,"result":null})j")},
      {"vantrel.open_product_page", ok(R"j({"ok":true,"result":null})j")},
  };
  for (const auto& [type, reply] : replies) {
    SCOPED_TRACE(type);
    // The locale and the section have the wrong type here and count as not given, so the help
    // document opens without them instead of failing.
    EXPECT_EQ(page({{"type", type}, {"locale", 7}, {"section", 3}}), reply);
  }
  const auto targets = opened();
  // Two commands succeeded and opened one target each. The failed support file and the two refused
  // sections opened nothing.
  ASSERT_EQ(targets.size(), 2u);
  // The help document is opened from the scratch folder. Just the folder is checked, so the file
  // name may change.
  EXPECT_TRUE(targets[0].starts_with((scratch.path() / "run" / "Orlenby" / "Vantrel Pro" / "help").string()))
      << targets[0];
  EXPECT_EQ(targets[1], "https://www.orlenby.com/products/vantrel-pro");
}

// ---- Waiting -------------------------------------------------------------------------------

class CountingWaker final : public async::WakeTarget {
 public:
  // May be called from the thread that finishes the job, so the counter is atomic and nothing here
  // can throw.
  void wake() noexcept override { ++wakes; }
  std::atomic<int> wakes{0};
};

TEST_F(ProductCommands, ACommandWaitsForTheCommandBeforeIt) {
  // The test keeps its own pointer to the target beside the waker, so it can read the count while
  // the tasks are pending.
  auto target = std::make_shared<CountingWaker>();
  const async::Waker waker(target);
  async::Context context(waker);
  // The order of the calls sets the turns, not the order of polling: the second command is polled
  // first below and still has to wait.
  auto slow = handler->call({{"type", "vantrel.get_frame_rate"}});
  auto fast = handler->call({{"type", "vantrel.get_clip_bounds_link"}});
  // Its turn comes once the command before it has answered.
  ASSERT_TRUE(fast.poll(context).is_pending());
  auto slow_reply = slow.poll(context);
  while (slow_reply.is_pending()) {
    while (target->wakes.load() == 0) std::this_thread::yield();
    // Set back to zero before the poll, not after it. A wake that arrives while the poll runs is
    // then still counted; cleared afterwards it would be lost, and the loop would spin forever.
    target->wakes = 0;
    slow_reply = slow.poll(context);
  }
  EXPECT_EQ(*slow_reply.value(), Json(30));
  auto fast_reply = fast.poll(context);
  // The second command is ready at its first poll after its turn came, without another wake.
  ASSERT_TRUE(fast_reply.is_ready());
  EXPECT_EQ(*fast_reply.value(), Json({{"linked", false}}));

  // A task dropped while its job runs leaves nothing behind, and lets the next one go.
  auto dropped = handler->call({{"type", "vantrel.set_frame_rate"}, {"frame_rate", 60}});
  // The first poll gives the task its turn and starts its job. The answer is thrown away, because
  // the case holds whether or not the job has finished.
  static_cast<void>(dropped.poll(context));  // running or already done
  // Queued behind the task that is about to be dropped, so it could wait forever if that task kept
  // its turn.
  auto next = handler->call({{"type", "vantrel.get_clip_bounds_link"}});
  dropped = {};
  // Ready at once: dropping the task passes the turn on without waiting for its job.
  EXPECT_TRUE(next.poll(context).is_ready());
}

TEST_F(ProductCommands, APendingTaskKeepsTheDeviceAlive) {
  // Whether or not the job has finished yet, the task holds the device until it is done.
  auto task = handler->call({{"type", "vantrel.get_hover_help"}});
  // Watches the device without keeping it alive.
  std::weak_ptr<device_ns::VantrelDeviceShared> watched = device;
  // Lets go of everything in the fixture that could own the device: the handler, the command built
  // on it, the edit control and the device pointer. If one of them stayed, the last check would
  // fail.
  handler.reset();
  execute.reset();
  edit_control.reset();
  device.reset();
  // The task has not been polled yet, so it must have taken its hold on the device when it was
  // made.
  EXPECT_FALSE(watched.expired());
  // The task is moved into the call and is gone when the line ends. With it goes the last owner,
  // so the device has expired right after the answer.
  EXPECT_EQ(*async::block_on(std::move(task)), Json("shown"));
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace vantrel_pro_plugin::testing

// The shipped plug-in as a host sees it through `clap_entry`: its parameters,
// its saved state, its latency and its sound.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "clap_host/render.hpp"
#include "device_plugin.hpp"
#include "product_harness.hpp"
#include "test_support/realtime_counters.hpp"
#include "test_support/run_program.hpp"

namespace {

using clap_host_tool::HostedPlugin;
using product_harness::Blob;
using product_harness::decode;
using product_harness::DevicePlugin;
using product_harness::encode;
using product_harness::Keys;

// Compared as a whole string with what a new instance saves, so key order and spacing count as
// well as the values. The minimum-phase test also loads it, to name the quality mode outright.
const std::string kQualityOversampling =
    R"({"mode":"quality","custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"limiter"})";
// The seven values equal the defaults of parameters 3 to 9 in the parameter table below; the two
// gains and Bypass are not part of the preset.
const std::string kDefaultPreset =
    R"({"preset_id":"initial-state","name":"Default Preset","values":{"dry_wet":1.0,"soft_clip_enable":1.0,)"
    R"("curve":0.5,"clean_below":0.875,"ceiling":1.0,"inflate":0.0,"inflate_enable":0.0}})";

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view fragment) {
  std::size_t count = 0;
  for (auto at = text.find(fragment); at != std::string_view::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

TEST_F(DevicePlugin, TheLogIsReadableByItsUserAlone) {
  // The instance is a temporary that is gone by the end of this statement; the folder and the file
  // are examined after its whole life, not during it.
  ASSERT_TRUE(instance());
  const auto folder = product_harness::program_home().log_folder();
  const auto live = folder / "Vantrel Pro Latest.log";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits that `st_mode` also carries. What is left must match
  // exactly, so a stricter mode than owner-only access would fail as well.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(live.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The log outlives single instances and may already hold sessions of earlier tests. The session
// ends are therefore counted against a baseline, while the notice about the missing configuration
// is counted over the whole text.
TEST_F(DevicePlugin, WithoutACrashReportAddressConsentIsNotedOnceAtInfo) {
  const auto settings = home_ / "Roaming" / "Orlenby" / "Vantrel Pro" / "settings.json";
  std::filesystem::create_directories(settings.parent_path());
  // The stream is a temporary, so the file is flushed and closed before the first instance is
  // created.
  std::ofstream(settings) << R"({"schema_version":5,"diagnostics":{"crash_reporting_consent":true}})";
  const auto live = product_harness::program_home().log_folder() / "Vantrel Pro Latest.log";
  constexpr std::string_view kEnd = "Vantrel session_end status=normal";
  // The predicate accepts whatever text is there, which makes this the count of sessions already
  // ended before the two below.
  const std::size_t ends_before =
      occurrences(product_harness::log_text_when(live, [](const std::string&) { return true; }), kEnd);
  // Two sessions, each with a consenting instance that would start reporting.
  for (int session = 0; session < 2; ++session) ASSERT_TRUE(instance());
  // The wait is for two more session ends than the baseline: with 3 ends before, the text is
  // wanted once it holds 5. By then both sessions have had their chance to write the notice.
  const std::string text = product_harness::log_text_when(
      live, [&](const std::string& t) { return occurrences(t, kEnd) >= ends_before + 2; });
  // Removed ahead of the assertion, which returns from the test when it fails; later tests would
  // otherwise start with consent given.
  std::filesystem::remove(settings);
  ASSERT_EQ(occurrences(text, kEnd), ends_before + 2);
  // Two consenting sessions ran, yet one notice is expected: a second instance in the same process
  // must not repeat it.
  EXPECT_EQ(
      occurrences(text,
                  "INFO  orlenby_plugin_diagnostics::client] Vantrel crash reporting is not configured in this build"),
      1u)
      << text;
  EXPECT_EQ(occurrences(text, "DSN is invalid"), 0u) << text;
}

TEST_F(DevicePlugin, ListsTheTenParametersWithTheirTexts) {
  auto plugin = instance();
  ASSERT_TRUE(plugin);
  const auto params = plugin->params();
  struct Row {
    const char* name;
    double default_value;
    bool stepped;
    const char* default_text;
  };
  // Rows stand in id order, because the loop uses the index as the id. Defaults are normalized:
  // the gains span -24 to +12 dB, so 0 dB lies at 24/36, and Clean Below spans 24 dB up to 0 dB,
  // so 0.875 reads 0.875 * 24 - 24 = -3 dB.
  const Row rows[] = {
      {"Input Gain", 24.0 / 36.0, false, "0.0 dB"},
      {"Output Gain", 24.0 / 36.0, false, "0.0 dB"},
      {"Bypass", 0.0, true, "Off"},
      {"Dry/Wet", 1.0, false, "100 %"},
      {"Clean Below", 0.875, false, "-3.0 dB"},
      {"Ceiling", 1.0, false, "0.0 dB"},
      {"Inflate", 0.0, false, "0 %"},
      {"Inflate Enable", 0.0, true, "Off"},
      {"Soft Clip Enable", 1.0, true, "On"},
      {"Curve", 0.5, false, "0"},
  };
  ASSERT_EQ(params.size(), std::size(rows));
  for (std::uint32_t id = 0; id < params.size(); ++id) {
    SCOPED_TRACE(rows[id].name);
    EXPECT_EQ(params[id].id, id);
    EXPECT_EQ(params[id].name, rows[id].name);
    EXPECT_DOUBLE_EQ(params[id].default_value, rows[id].default_value);
    EXPECT_EQ(params[id].min_value, 0.0);
    EXPECT_EQ(params[id].max_value, 1.0);
    EXPECT_EQ((params[id].flags & CLAP_PARAM_IS_STEPPED) != 0, rows[id].stepped);
    // Exact equality, unlike the declared default above, which may differ by a few units in the
    // last place.
    EXPECT_EQ(plugin->param_value(id), rows[id].default_value);
    EXPECT_EQ(plugin->value_to_text(id, rows[id].default_value), rows[id].default_text);
  }
  EXPECT_NE(params[2].flags & CLAP_PARAM_IS_BYPASS, 0u);
  // Ceiling runs from -24 to 0 dB, so -6 dB is 18/24 = 0.75. Text that is no number must give no
  // value instead of some fallback.
  EXPECT_EQ(plugin->text_to_value(5, "-6 dB"), 0.75);
  EXPECT_EQ(plugin->text_to_value(5, "loud"), std::nullopt);
  EXPECT_EQ(plugin->value_to_text(0, 1.0), "12.0 dB");
}

// Phase mode and clip bounds link are keys the plug-in accepts on load, but a new instance must
// leave them out. The whole key maps are compared, so an extra key fails just as a missing one
// does.
TEST_F(DevicePlugin, NewInstanceSavesExactlyFourKeys) {
  auto plugin = instance();
  ASSERT_TRUE(plugin);
  const Blob blob = saved(*plugin);
  const Keys expected = {
      {"vantrel.active-preset", kDefaultPreset},
      {"vantrel.meter-scale", R"("dbfs")"},
      {"vantrel.oversampling", kQualityOversampling},
      {"vantrel.state-meta", R"({"device_schema_version":4})"},
  };
  EXPECT_EQ(blob.keys, expected);
  ASSERT_EQ(blob.params.size(), 10u);
  EXPECT_EQ(blob.params.at(4), 0.875);
}

// All ten parameter values differ from the defaults, so one that was skipped on load would show.
// The preset carries its own Dry/Wet and Curve, 0.5 and 0.25 against 0.4 and 0.9 in the
// parameters: restoring the preset must not write its values over the live ones.
TEST_F(DevicePlugin, EveryKeyRestoresAndSavesBackUnchanged) {
  Blob blob;
  blob.params = {{0, 0.5}, {1, 0.25}, {2, 1.0}, {3, 0.4}, {4, 0.5}, {5, 0.75}, {6, 0.3}, {7, 1.0}, {8, 0.0}, {9, 0.9}};
  blob.keys = {
      {"vantrel.state-meta", R"({"device_schema_version":4})"},
      {"vantrel.meter-scale", R"("lufs")"},
      {"vantrel.oversampling",
       R"({"mode":"custom","custom_factor":32,"filter_order":10,"adaa_enabled":false,"strict_ceiling":"hard_clip"})"},
      {"vantrel.phase-mode", R"({"value":"minimum_phase"})"},
      {"vantrel.active-preset",
       R"({"preset_id":"user:17","name":"Mine","values":{"dry_wet":0.5,"soft_clip_enable":0.0,"curve":0.25,)"
       R"("clean_below":0.5,"ceiling":0.75,"inflate":0.3,"inflate_enable":1.0}})"},
      {"vantrel.clip-bounds-link", R"({"linked":true})"},
  };
  auto plugin = instance();
  ASSERT_TRUE(plugin);
  ASSERT_TRUE(plugin->load_state(encode(blob)));
  const Blob back = saved(*plugin);
  EXPECT_EQ(back.keys, blob.keys);
  EXPECT_EQ(back.params, blob.params);
  for (const auto& [id, value] : blob.params) EXPECT_EQ(plugin->param_value(id), value) << id;
}

// A load is all or nothing. The complete saved state is taken once beforehand and compared after
// each refusal on the same instance, so anything a refused state left behind would show here or in
// a later round.
TEST_F(DevicePlugin, RefusedStateChangesNothing) {
  auto plugin = instance();
  ASSERT_TRUE(plugin);
  const auto before = plugin->save_state();
  ASSERT_TRUE(before);
  // Differs from the accepted quality settings in the custom factor alone, 4 in place of 8. The
  // factor is checked even though the mode is not custom.
  const std::string bad_oversampling =
      R"({"mode":"quality","custom_factor":4,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"limiter"})";
  const Keys meta = {{"vantrel.state-meta", R"({"device_schema_version":4})"}};
  // Each set has one entry that must be refused: an older schema version, the factor 4, a phase
  // mode in the wrong letter case, an unknown meter scale. The first three also carry a valid
  // change, which must not survive the refusal.
  const std::vector<Keys> refused = {
      {{"vantrel.state-meta", R"({"device_schema_version":3})"}, {"vantrel.meter-scale", R"("lufs")"}},
      {{"vantrel.state-meta", R"({"device_schema_version":4})"},
       {"vantrel.meter-scale", R"("lufs")"},
       {"vantrel.oversampling", bad_oversampling}},
      {{"vantrel.state-meta", R"({"device_schema_version":4})"},
       {"vantrel.clip-bounds-link", R"({"linked":true})"},
       {"vantrel.phase-mode", R"({"value":"Minimum_Phase"})"}},
      {{"vantrel.state-meta", R"({"device_schema_version":4})"}, {"vantrel.meter-scale", R"("loud")"}},
  };
  for (const Keys& keys : refused) {
    // Both values differ from the defaults, so parameters applied before the keys were checked
    // would alter the saved state.
    Blob blob{{{0, 0.1}, {5, 0.5}}, keys};
    EXPECT_FALSE(plugin->load_state(encode(blob))) << keys.rbegin()->second;
    EXPECT_EQ(plugin->save_state(), before);
  }
}

TEST_F(DevicePlugin, RestoredValuesOutsideTheRangeAreClamped) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    clap_id id;
    double restored;
    double held;
    const char* text;
  };
  // NaN has no nearest bound and falls back to the default, here 24/36. Ceiling's upper bound is
  // also its default, so 1.0 is right for infinity by either rule.
  const Row rows[] = {
      {0, 1.5, 1.0, "12.0 dB"},                                              // default 0 dB
      {2, 2.0, 1.0, "On"},                                                   // default Off
      {3, -0.5, 0.0, "0 %"},                                                 // default 100 %
      {8, 0.4, 0.0, "Off"},                                                  // a toggle thresholds at 0.5; default On
      {1, std::numeric_limits<double>::quiet_NaN(), 24.0 / 36.0, "0.0 dB"},  // not finite: the default
      {5, kInf, 1.0, "0.0 dB"},
  };
  Blob blob{{}, {{"vantrel.state-meta", R"({"device_schema_version":4})"}}};
  for (const Row& row : rows) blob.params[row.id] = row.restored;
  auto plugin = instance();
  ASSERT_TRUE(plugin);
  ASSERT_TRUE(plugin->load_state(encode(blob)));
  const Blob back = saved(*plugin);
  // The held value is checked in three places: the live parameter, the state saved again and the
  // displayed text. A clamp applied to just one of them would fail.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(plugin->param_value(row.id), row.held);
    EXPECT_EQ(back.params.at(row.id), row.held);
    EXPECT_EQ(plugin->value_to_text(row.id, row.held), row.text);
  }
}

// The same values take three ways into the plug-in: a parameter flush while inactive, a flush
// while active, and events inside a process call. All three must end with the same held values.
TEST_F(DevicePlugin, HostValuesAtInfinityLandOnABound) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    clap_id id;
    double sent;
    double held;
  };
  // In the four infinite rows the expected bound is not the parameter's default, so a value that
  // was merely ignored would fail. The NaN row is the reverse: there the default has to stay.
  const Row rows[] = {
      {0, kInf, 1.0},                                              // Input Gain +12 dB
      {3, -kInf, 0.0},                                             // Dry/Wet 0 %
      {2, kInf, 1.0},                                              // Bypass On
      {8, -kInf, 0.0},                                             // Soft Clip Enable Off
      {1, std::numeric_limits<double>::quiet_NaN(), 24.0 / 36.0},  // ignored: the default stays
  };
  std::vector<std::pair<clap_id, double>> values;
  std::vector<clap_event_param_value_t> events;
  for (const Row& row : rows) {
    values.emplace_back(row.id, row.sent);
    clap_event_param_value_t e{};
    // Sample 3 lies inside the 64-frame block, so the event arrives partway through it and not at
    // its start.
    e.header = {sizeof e, 3, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = row.id;
    // In CLAP, -1 in these four fields is a wildcard: the value addresses the parameter as a
    // whole, not one note, port, channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = row.sent;
    events.push_back(e);
  }
  constexpr std::uint32_t kFrames = 64;
  std::vector<float> in(kFrames, 0.25f), out_left(kFrames), out_right(kFrames);
  const float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {out_left.data(), out_right.data()};
  enum class Road { InactiveFlush, ActiveFlush, ProcessEvents };
  for (const Road road : {Road::InactiveFlush, Road::ActiveFlush, Road::ProcessEvents}) {
    SCOPED_TRACE(static_cast<int>(road));
    // A fresh instance for each road starts from the defaults again; values held over from the
    // previous road would hide a road that does nothing.
    auto plugin = instance();
    ASSERT_TRUE(plugin);
    if (road != Road::InactiveFlush) {
      ASSERT_TRUE(plugin->activate(48000.0, kFrames));
    }
    if (road == Road::ProcessEvents) {
      EXPECT_NE(plugin->process(ins, outs, kFrames, events), CLAP_PROCESS_ERROR);
    } else {
      plugin->set_params(values);
    }
    for (const Row& row : rows) EXPECT_EQ(plugin->param_value(row.id), row.held) << row.id;
    // On the inactive road the plug-in was never activated, so there is nothing to deactivate.
    if (plugin->active()) plugin->deactivate();
  }
}

// The reader's own texts for broken JSON reach the host's log as the device's
// reason for refusing a state.
TEST_F(DevicePlugin, BrokenJsonInAStateKeyIsLoggedWithTheReadersText) {
  auto plugin = instance();
  ASSERT_TRUE(plugin);
  struct Case {
    std::string key;
    std::string value;
    std::string reason;
  };
  // Columns count characters from 1. The unfinished string `"dbfs` has five characters, so its end
  // is reported at column 5; in the oversampling text the comma is the 18th character and the
  // brace that makes it a trailing one the 19th.
  const Case cases[] = {
      {"vantrel.meter-scale", R"("dbfs)",
       "Failed to restore meter scale: EOF while parsing a string at line 1 column 5"},
      {"vantrel.meter-scale", R"("\ud800")",
       "Failed to restore meter scale: lone leading surrogate in hex escape at line 1 column 8"},
      {"vantrel.phase-mode", R"({"value" "minimum_phase"})",
       "Failed to restore phase mode: expected `:` at line 1 column 24"},
      {"vantrel.clip-bounds-link", R"({"linked":tru})",
       "Failed to restore clip bounds link: expected ident at line 1 column 14"},
      {"vantrel.oversampling", R"({"mode":"quality",})",
       "Failed to restore oversampling settings: trailing comma at line 1 column 19"},
  };
  for (const Case& c : cases) {
    // The schema version is valid, so the refusal can only come from the key under test. The five
    // reasons are distinct texts, so a line logged for one case cannot satisfy another.
    Blob blob{{}, {{"vantrel.state-meta", R"({"device_schema_version":4})"}, {c.key, c.value}}};
    EXPECT_FALSE(plugin->load_state(encode(blob))) << c.value;
    EXPECT_NE(product_harness::log_with(c.reason).find(c.reason), std::string::npos) << c.reason;
  }
}

TEST_F(DevicePlugin, RefusalsLogTheDevicesReason) {
  auto plugin = instance();
  ASSERT_TRUE(plugin);
  Blob blob{{},
            {{"vantrel.state-meta", R"({"device_schema_version":4})"},
             {"vantrel.phase-mode", R"({"value":"Sideways_Phase"})"}}};
  EXPECT_FALSE(plugin->load_state(encode(blob)));
  const std::string reason = "Unknown phase mode: Sideways_Phase";
  const std::string log = product_harness::log_with(reason);
  const auto at = log.find(reason);
  ASSERT_NE(at, std::string::npos) << log;
  // A second search from just past the first hit must find nothing: one refusal gives one log
  // line, not one from each layer it passes through.
  EXPECT_EQ(log.find(reason, at + 1), std::string::npos) << "logged once: " << log;
  // On the log's first line `rfind` returns npos, and adding 1 wraps it to 0, the right start. If
  // no newline follows, the length below is larger than the rest of the text and `substr` stops at
  // the end.
  const auto begin = log.rfind('\n', at) + 1;
  const std::string line = log.substr(begin, log.find('\n', at) - begin);
  EXPECT_NE(line.find("WARN"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("state.load: plugin restore_state failed: invalid parameter: " + reason)) << line;

  // Six channels are refused with a reason of their own, logged under the name of the extension
  // call that failed.
  EXPECT_FALSE(plugin->configure_main_ports(6));
  const std::string ports =
      "configurable_audio_ports.apply: rejected by plugin: invalid parameter: "
      "Vantrel supports only mono or stereo audio ports, got 6 channels";
  EXPECT_NE(product_harness::log_with(ports).find(ports), std::string::npos);
}

TEST_F(DevicePlugin, LatencyFollowsTheRestoredOversampling) {
  struct Case {
    std::string oversampling;
    std::string phase;  // empty: linear
    double sample_rate;
    std::uint32_t latency;
  };
  // The mode is inserted as raw JSON, so callers quote a name themselves and can pass a bare
  // integer code. Doubled braces are how fmt writes literal ones.
  auto os = [](const std::string& mode, int custom, const char* strict) {
    return fmt::format(R"({{"mode":{},"custom_factor":{},"filter_order":8,"adaa_enabled":true,"strict_ceiling":"{}"}})",
                       mode, custom, strict);
  };
  // Rows can be checked against each other. At 48 kHz the limiter accounts for 24 samples: 86
  // against 62 with the hard clip in quality mode, 25 against 1 with oversampling off. With
  // oversampling and strict ceiling both off, the phase mode makes no difference.
  const Case cases[] = {
      {os(R"("off")", 8, "limiter"), "", 48000.0, 25},
      {os(R"("balanced")", 8, "limiter"), "", 48000.0, 83},
      {"", "", 48000.0, 83},  // no key: balanced
      {os(R"("quality")", 8, "limiter"), "", 48000.0, 86},
      {os(R"("custom")", 2, "limiter"), "", 48000.0, 77},
      {os(R"("custom")", 8, "limiter"), "", 48000.0, 85},
      {os(R"("custom")", 32, "limiter"), "", 48000.0, 86},
      {os(R"("custom")", 64, "limiter"), "", 48000.0, 96},
      {os(R"("ultra")", 8, "limiter"), "", 48000.0, 86},
      {os(R"("maximum")", 8, "limiter"), "", 48000.0, 96},
      {os("2", 8, "limiter"), "", 44100.0, 84},  // the mode's integer code
      {os("5", 8, "limiter"), "", 96000.0, 120},
      {os(R"("quality")", 8, "hard_clip"), "", 48000.0, 62},
      {os(R"("off")", 8, "off"), "", 48000.0, 1},
      {os(R"("off")", 8, "off"), R"({"value":"minimum_phase"})", 48000.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oversampling + " " + c.phase);
    Blob blob{{}, {{"vantrel.state-meta", R"({"device_schema_version":4})"}}};
    // A field left empty omits its key instead of writing an empty value, so what the plug-in
    // assumes for a missing key is measured.
    if (!c.oversampling.empty()) blob.keys["vantrel.oversampling"] = c.oversampling;
    if (!c.phase.empty()) blob.keys["vantrel.phase-mode"] = c.phase;
    auto plugin = instance();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->load_state(encode(blob)));
    EXPECT_EQ(latency_after_activation(*plugin, c.sample_rate), c.latency);
  }
}

// One instance is measured twice, with a state load in between while it is inactive. The state
// names the same quality mode a new instance has, so the phase mode alone accounts for the
// difference.
TEST_F(DevicePlugin, MinimumPhaseShortensTheLatency) {
  auto plugin = instance();
  ASSERT_TRUE(plugin);
  const std::uint32_t linear = latency_after_activation(*plugin, 48000.0);
  Blob blob{{},
            {{"vantrel.state-meta", R"({"device_schema_version":4})"},
             {"vantrel.oversampling", kQualityOversampling},
             {"vantrel.phase-mode", R"({"value":"minimum_phase"})"}}};
  ASSERT_TRUE(plugin->load_state(encode(blob)));
  // Inactive: no restart; the next activation announces its new latency.
  EXPECT_EQ(plugin->requests().restart, 0);
  const std::uint32_t minimum = latency_after_activation(*plugin, 48000.0);
  EXPECT_EQ(plugin->requests().latency_changed, 1);
  EXPECT_EQ(linear, 86u);
  EXPECT_LT(minimum, linear);
  // The floor of 24 equals the limiter's share in the latency table above: minimum phase may
  // shorten the filters' part, but not that one.
  EXPECT_GE(minimum, 24u);
}

TEST_F(DevicePlugin, RenderedSignalStaysUnderTheCeiling) {
  for (const double ceiling_db : {0.0, -6.0}) {
    SCOPED_TRACE(ceiling_db);
    auto plugin = instance();
    ASSERT_TRUE(plugin);
    // Normalizes decibels over Ceiling's 24 dB range: 0 dB gives 1.0 and -6 dB gives 18/24 = 0.75.
    const std::pair<clap_id, double> ceiling{5, (ceiling_db + 24.0) / 24.0};
    ASSERT_TRUE(plugin->set_params({&ceiling, 1}));
    // 480 divides the 48000 frames into exactly 100 blocks. The loop below processes full blocks
    // only and would read past the signal if the division left a remainder.
    constexpr std::uint32_t kBlock = 480;
    constexpr std::uint64_t kFrames = 48000;
    const auto signal = clap_host_tool::builtin_test_signal(48000.0, 2, kFrames);
    ASSERT_TRUE(plugin->activate(48000.0, kBlock));
    std::vector<float> in[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    const float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    double input_peak = 0.0, output_peak = 0.0;
    for (std::uint64_t start = 0; start < kFrames; start += kBlock) {
      for (std::uint32_t i = 0; i < kBlock; ++i)
        for (int c = 0; c < 2; ++c) {
          in[c][i] = signal[(start + i) * 2 + c];
          input_peak = std::max(input_peak, std::fabs(double(in[c][i])));
        }
      ASSERT_NE(plugin->process(ins, outs, kBlock), CLAP_PROCESS_ERROR);
      for (int c = 0; c < 2; ++c)
        for (float s : out[c]) output_peak = std::max(output_peak, std::fabs(double(s)));
    }
    // Steady state through the C callback, on a thread the plug-in has not
    // seen (a host's new audio thread), from its first call: no allocation,
    // no lock; nor with an output that starts inside its input, nor around a NaN.
    for (int c = 0; c < 2; ++c) std::fill(in[c].begin(), in[c].end(), 0.9f);
    // Three samples longer than a block, so that the left output can start three samples into the
    // left input and still end inside the buffer: it covers indices 3 to 482 of 483.
    std::vector<float> shared(kBlock + 3, 0.9f);
    const float* shifted_ins[2] = {shared.data(), in[1].data()};
    float* shifted_outs[2] = {shared.data() + 3, out[1].data()};
    // Declared outside the thread so that the counts can be read after the join. Counting begins
    // inside the thread, which keeps the creation of the thread itself out of them.
    test_support::RealtimeCounts steady;
    std::thread([&] {
      steady = test_support::count_during([&] {
        for (int i = 0; i < 20; ++i) plugin->process(ins, outs, kBlock);
        for (int i = 0; i < 4; ++i) {
          // Set again before every call, because index 7 also lies in the output, which starts at
          // index 3, and the previous call has written over it. The NaN enters in the second
          // round, and two more rounds run after it.
          shared[7] = i == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.9f;
          EXPECT_NE(plugin->process(shifted_ins, shifted_outs, kBlock), CLAP_PROCESS_ERROR);
        }
      });
    }).join();
    EXPECT_EQ(steady.allocations, 0u);
    EXPECT_EQ(steady.locks, 0u);
    plugin->deactivate();
    // The counters see the library's own allocations: a state load makes some.
    const auto state = plugin->save_state();
    ASSERT_TRUE(state);
    const auto load = test_support::count_during([&] { EXPECT_TRUE(plugin->load_state(*state)); });
    EXPECT_GT(load.allocations, 0u);
    const double ceiling_linear = std::pow(10.0, ceiling_db / 20.0);
    // The input has to peak well above the higher of the two ceilings, 1.0 in linear terms;
    // otherwise staying under it would prove nothing.
    EXPECT_GT(input_peak, 1.5);
    // -6 dB is about 0.5012 in linear terms. The one part in a million on top leaves room for
    // rounding in the float samples.
    EXPECT_LE(output_peak, ceiling_linear * (1.0 + 1e-6));
    EXPECT_GT(output_peak, 0.5 * ceiling_linear);  // the signal came through
  }
}

// The program's own path goes in front as the first argument. A failed exit is recorded with
// EXPECT, since ASSERT cannot be used in a function that returns a value, and the caller still
// receives the output.
std::string run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), CLAP_HOST_PATH);
  // Standard error is kept out, so the texts searched for must appear on standard output. From
  // here on the local name hides the function.
  const auto run = test_support::run_program(arguments, {.merge_standard_error = false});
  EXPECT_TRUE(run.exited_with(0)) << run.output;
  return run.output;
}

TEST_F(DevicePlugin, ClapHostRendersWithParametersAndSavedState) {
  const auto first = home_ / "first.wav";
  const auto second = home_ / "second.wav";
  const auto state = home_ / "state.bin";
  const std::string plugin = VANTREL_PLUGIN_PATH;
  // The ceiling is given as text and the plug-in has to parse it. 300 frames is a block size the
  // second render does not ask for.
  const std::string made = run({"render", plugin, "--output", first.string(), "--save-state", state.string(), "--param",
                                "5=-6 dB", "--block", "300"});
  EXPECT_NE(made.find("input peak: 1.599407 (4.08 dBFS)\n"), std::string::npos) << made;
  // 10^(-6/20) = 0.501187: the output peaks exactly at the requested ceiling, while the input
  // peaked above full scale.
  EXPECT_NE(made.find("output peak: 0.501187 (-6.00 dBFS)\n"), std::string::npos) << made;
  EXPECT_NE(made.find("latency: 86 samples\n"), std::string::npos) << made;

  // The saved state carries the ceiling into a render of the first output.
  const std::string again =
      run({"render", plugin, "--input", first.string(), "--output", second.string(), "--state", state.string()});
  // 96000 frames at 48000 Hz are two seconds. The count, channels and rate here come from the
  // first render's file, so they also show that it was written and read back whole.
  EXPECT_NE(again.find("frames: 96000 (2 channels, 48000 Hz)\n"), std::string::npos) << again;
  EXPECT_NE(again.find("output peak: 0.501187 (-6.00 dBFS)\n"), std::string::npos) << again;
}

}  // namespace

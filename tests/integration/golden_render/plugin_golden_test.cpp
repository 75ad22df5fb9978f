// The shipped plug-in's sound, pinned: fixed signals rendered through
// `clap_entry` in many configurations, each output compared by its hash with
// the value recorded when the case was added. Speed work must keep them all.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "golden.hpp"
#include "product_harness.hpp"
#include "recorded_hashes.hpp"

namespace golden_render {
namespace {

using clap_host_tool::HostedPlugin;
using clap_host_tool::PluginLibrary;

// Normalised parameter values.
constexpr clap_id kInputGain = 0, kOutputGain = 1, kBypass = 2, kDryWet = 3, kCleanBelow = 4, kCeiling = 5,
                  kInflate = 6, kInflateEnable = 7, kSoftClipEnable = 8, kCurve = 9;
// Maps -24 to +12 dB onto 0 to 1: gain(6.0) is 30 / 36 = 0.833, and 0 dB is 0.667.
constexpr double gain(double db) { return (db + 24.0) / 36.0; }   // input and output gain
// Maps -24 to 0 dB onto 0 to 1: level(-4.5) is 19.5 / 24 = 0.8125.
constexpr double level(double db) { return (db + 24.0) / 24.0; }  // clean below and ceiling

// Doubled braces are fmt's escape for literal ones, and a bool prints as true or false, which is
// valid JSON. The mode and strict strings go in unescaped, so they must need no escaping. The
// custom factor is written whatever the mode.
std::string oversampling(const char* mode, int custom, bool adaa, const char* strict) {
  return fmt::format(R"({{"mode":"{}","custom_factor":{},"filter_order":8,"adaa_enabled":{},"strict_ceiling":"{}"}})",
                     mode, custom, adaa, strict);
}

// One configuration to render. The defaults describe a plain stereo f32 render at 48 kHz, so a
// case sets just the fields in which it differs.
struct Case {
  std::string name;
  bool f64 = false;
  std::uint32_t channels = 2;
  std::uint32_t block = 512;
  std::string oversampling;  // empty: the new instance's (quality, 16x)
  bool minimum_phase = false;
  std::vector<std::pair<clap_id, double>> params;
  Source source = Source::Loud;
  bool automation = false;  // parameter events through the render
  bool offline = false;
  double rate = 48000.0;
};

// No block size in cases() divides 6000, so each render ends on a short block: 48 frames for 64,
// 368 for 512, 1904 for 4096 and 6 for 333.
constexpr std::size_t kFrames = 6000;

// Parameter events at fixed places: gains, ceiling, curve, mix and toggles move.
std::vector<std::pair<std::uint64_t, clap_event_param_value_t>> automation_events() {
  // Each entry pairs an absolute frame of the render with its event. The time in the event header
  // stays 0 here, because it depends on the block size; render() fills it in.
  std::vector<std::pair<std::uint64_t, clap_event_param_value_t>> events;
  const std::pair<clap_id, double> moves[] = {
      {kInputGain, gain(6.0)}, {kCeiling, level(-4.5)},    {kCurve, 0.8},
      {kDryWet, 0.6},          {kInflateEnable, 1.0},      {kInflate, 0.4},
      {kSoftClipEnable, 0.0},  {kCleanBelow, level(-9.0)}, {kOutputGain, gain(-2.0)},
      {kSoftClipEnable, 1.0},  {kInputGain, gain(-3.0)},   {kDryWet, 1.0},
  };
  // The twelve events fall at 150, 583, 1016 and so on up to 150 + 11 * 433 = 4913, all inside
  // kFrames. A longer list or a wider step could run past the end, and such events would never be
  // sent.
  std::uint64_t at = 150;
  for (const auto& [id, value] : moves) {
    clap_event_param_value_t e{};
    e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    // In CLAP, -1 is the wildcard for note, port, channel and key, so the value applies to the
    // whole parameter and not to one voice.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    events.emplace_back(at, e);
    at += 433;
  }
  return events;
}

// Feeds the input through the plug-in block by block in sample type T and collects the result as
// double. A float widens to double exactly, so hash_output<T> gets back the very bits the plug-in
// wrote. The plug-in must already be activated, with a maximum block of at least `block` frames.
template <class T>
Signal render(HostedPlugin& plugin, const Signal& input, std::uint32_t block, bool automate) {
  const std::size_t channels = input.size();
  std::vector<std::vector<T>> in(channels, std::vector<T>(block)), out(channels, std::vector<T>(block));
  std::vector<const T*> ins;
  std::vector<T*> outs;
  for (std::size_t c = 0; c < channels; ++c) {
    // These pointers serve every block, so the buffers must not be resized after this.
    ins.push_back(in[c].data());
    outs.push_back(out[c].data());
  }
  const auto timeline = automate ? automation_events() : decltype(automation_events()){};
  std::size_t next_event = 0;
  std::vector<clap_event_param_value_t> events;
  Signal output(channels);
  for (std::size_t from = 0; from < kFrames; from += block) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, kFrames - from));
    for (std::size_t c = 0; c < channels; ++c)
      for (std::uint32_t i = 0; i < n; ++i) in[c][i] = static_cast<T>(input[c][from + i]);
    events.clear();
    // Takes the events before the end of this block and makes their times relative to its start.
    // With blocks of 64, frame 150 goes into the block at 128 with time 22. An event on a boundary
    // belongs to the later block: 4480 = 70 * 64 is sent there with time 0. next_event carries on
    // from block to block, which needs the timeline sorted by frame.
    for (; next_event < timeline.size() && timeline[next_event].first < from + n; ++next_event) {
      events.push_back(timeline[next_event].second);
      events.back().header.time = static_cast<std::uint32_t>(timeline[next_event].first - from);
    }
    EXPECT_EQ(plugin.process(std::span<const T* const>(ins), std::span<T* const>(outs), n, events),
              CLAP_PROCESS_CONTINUE);
    // Only n frames are new; after a short last block the rest of the buffer still holds the block
    // before.
    for (std::size_t c = 0; c < channels; ++c) output[c].insert(output[c].end(), out[c].begin(), out[c].begin() + n);
  }
  return output;
}

// The library is loaded once for the suite, while each case gets an instance of its own. The
// scratch home is made before the load and deleted after the library, so it exists for as long as
// the library is loaded.
class GoldenRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new product_harness::ScratchHome("vantrel-golden");
    auto loaded = PluginLibrary::load(VANTREL_PLUGIN_PATH);
    ASSERT_TRUE(loaded) << loaded.error();
    library_ = new PluginLibrary(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
    delete scratch_;
    scratch_ = nullptr;
  }

  // Returns the hash and writes the peak through out_peak. When no instance can be created it
  // returns 0 and leaves out_peak alone, so the caller's 0.0 fails the peak check as well.
  static std::uint64_t render_case(const Case& c, double* out_peak) {
    auto created = HostedPlugin::create(*library_);
    EXPECT_TRUE(created) << (created ? "" : created.error());
    if (!created) return 0;
    HostedPlugin& plugin = **created;
    // State is loaded just for the cases that need it; the others render with a new instance's own
    // settings.
    if (!c.oversampling.empty() || c.minimum_phase) {
      product_harness::Blob blob{{}, {{"vantrel.state-meta", R"({"device_schema_version":4})"}}};
      if (!c.oversampling.empty()) blob.keys["vantrel.oversampling"] = c.oversampling;
      if (c.minimum_phase) blob.keys["vantrel.phase-mode"] = R"({"value":"minimum_phase"})";
      EXPECT_TRUE(plugin.load_state(product_harness::encode(blob)));
    }
    // Parameters follow the state, so the case's values are the last ones set.
    if (!c.params.empty()) {
      EXPECT_TRUE(plugin.set_params(c.params));
    }
    if (c.channels != 2) {
      EXPECT_TRUE(plugin.configure_main_ports(c.channels));
    }
    if (c.offline) {
      EXPECT_TRUE(plugin.set_render_mode(true));
    }
    // Comes after the port and render mode setup: CLAP lets the port configuration change only
    // while the plug-in is deactivated.
    EXPECT_TRUE(plugin.activate(c.rate, c.block));
    // Generated at the case's own rate, so the tones keep their frequencies and the duration
    // changes instead: 6000 frames last 125 ms at 48 kHz but 31.25 ms at 192 kHz.
    const Signal input = make_signal(c.source, c.channels, kFrames, c.rate);
    const Signal output = c.f64 ? render<double>(plugin, input, c.block, c.automation)
                                : render<float>(plugin, input, c.block, c.automation);
    *out_peak = peak(output);
    return c.f64 ? hash_output<double>(output) : hash_output<float>(output);
  }

  static inline product_harness::ScratchHome* scratch_ = nullptr;
  static inline PluginLibrary* library_ = nullptr;
};

// Works on a copy, so callers can name one variant, alter their Case and name the next.
Case named(Case c, std::string name) {
  c.name = std::move(name);
  return c;
}

// Names must be unique and match the rows of recorded_hashes() exactly, as the name is the lookup
// key.
std::vector<Case> cases() {
  std::vector<Case> all;
  auto add = [&](Case c) { all.push_back(std::move(c)); };
  const Case stereo;
  Case f64 = stereo;
  f64.f64 = true;

  // The default chain at several block sizes, an odd one included.
  for (const std::uint32_t block : {64u, 512u, 4096u, 333u}) {
    Case c = stereo;
    c.block = block;
    add(named(c, fmt::format("default_f32_b{}", block)));
    c.f64 = true;
    add(named(c, fmt::format("default_f64_b{}", block)));
  }
  // Every oversampling factor, linear and minimum phase, ADAA on and off.
  const std::pair<const char*, int> factors[] = {{"off", 8},     {"custom", 2},  {"balanced", 8}, {"custom", 8},
                                                 {"quality", 8}, {"custom", 32}, {"maximum", 8}};
  for (const auto& [mode, custom] : factors) {
    for (const bool adaa : {true, false}) {
      for (const bool minimum : {false, true}) {
        Case c = stereo;
        c.oversampling = oversampling(mode, custom, adaa, "limiter");
        c.minimum_phase = minimum;
        // The number is the custom_factor passed in, even where the mode is a named one:
        // "maximum8" means mode maximum with 8 in that field. Seven factors, two ADAA settings and
        // two phase modes give 28 cases, all f32.
        add(named(c, fmt::format("{}{}_{}_{}", mode, custom, adaa ? "adaa" : "static", minimum ? "min" : "lin")));
      }
    }
  }
  // Each strict-ceiling mode, both precisions.
  for (const char* strict : {"off", "hard_clip", "limiter"}) {
    for (const bool wide : {false, true}) {
      Case c = wide ? f64 : stereo;
      c.oversampling = oversampling("quality", 8, true, strict);
      add(named(c, fmt::format("strict_{}_{}", strict, wide ? "f64" : "f32")));
    }
  }
  // Mono, the clean path, offline rendering, other rates.
  for (const bool wide : {false, true}) {
    Case c = wide ? f64 : stereo;
    const char* p = wide ? "f64" : "f32";
    Case mono = c;
    mono.channels = 1;
    add(named(mono, fmt::format("mono_{}", p)));
    Case quiet = c;
    quiet.source = Source::Quiet;
    add(named(quiet, fmt::format("quiet_{}", p)));
    Case offline = c;
    offline.offline = true;
    add(named(offline, fmt::format("offline_{}", p)));
    Case rate = c;
    rate.rate = 44100.0;
    add(named(rate, fmt::format("rate44k_{}", p)));
    rate.rate = 192000.0;
    add(named(rate, fmt::format("rate192k_{}", p)));
  }
  // Parameters: settings held for the whole render, and automation.
  const std::pair<const char*, std::vector<std::pair<clap_id, double>>> settings[] = {
      {"hard_curve", {{kSoftClipEnable, 0.0}}},
      {"inflate", {{kInflateEnable, 1.0}, {kInflate, 0.7}}},
      {"curve_low_clean_low", {{kCurve, 0.1}, {kCleanBelow, level(-12.0)}}},
      {"dry_wet_half", {{kDryWet, 0.5}}},
      {"gains", {{kInputGain, gain(9.0)}, {kOutputGain, gain(-6.0)}, {kCeiling, level(-3.0)}}},
      {"host_bypass", {{kBypass, 1.0}}},
  };
  for (const auto& [name, values] : settings) {
    for (const bool wide : {false, true}) {
      Case c = wide ? f64 : stereo;
      c.params = values;
      add(named(c, fmt::format("{}_{}", name, wide ? "f64" : "f32")));
    }
  }
  // Both block sizes have the same recorded hash per precision, which pins events to their exact
  // frame however the render is cut up.
  for (const std::uint32_t block : {64u, 333u}) {
    for (const bool wide : {false, true}) {
      Case c = wide ? f64 : stereo;
      c.block = block;
      c.automation = true;
      add(named(c, fmt::format("automation_b{}_{}", block, wide ? "f64" : "f32")));
    }
  }
  return all;
}

TEST_F(GoldenRender, EveryConfigurationRendersItsRecordedOutput) {
  const auto expected = recorded_hashes();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    double out_peak = 0.0;
    const std::uint64_t hash = render_case(c, &out_peak);
    // Also checked in print mode, so a nearly silent render cannot pass while its row is printed.
    EXPECT_GT(out_peak, 0.05);  // the signal came through
    if (printing()) {
      print_row(c.name, hash);
      continue;
    }
    const auto it = expected.find(c.name);
    // Ends the whole test, leaving later cases unrendered, because the next line dereferences the
    // iterator. A mismatch there is not fatal, so one run lists every changed hash.
    ASSERT_NE(it, expected.end()) << "no recorded hash";
    EXPECT_EQ(hash, it->second) << fmt::format("hash 0x{:016x}", hash);
  }
}

}  // namespace
}  // namespace golden_render

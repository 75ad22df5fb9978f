// Settings changed while the shipped plug-in plays a signal it clips: the
// host restores a state with another oversampling, phase or strict-ceiling
// setting between two blocks. Across the change the output may dip, but no
// block may come out louder than either setting gives on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clap_host/hosted_plugin.hpp"
#include "device_plugin.hpp"
#include "product_harness.hpp"

namespace {

using clap_host_tool::HostedPlugin;
using product_harness::Blob;
using product_harness::encode;

// Each case loads one state into a fresh plug-in instance, activates it, plays a sine, loads a
// second state without deactivating and plays on. Both runs are reduced to one peak per block. The
// later blocks of each run give the steady peaks, and these set the limit that every block after
// the change is held to, the first ones included. One sine object serves both runs, so the input
// itself has no jump at the change. A table of setting pairs runs at two block sizes, in float and
// in double.
constexpr double kRate = 48000.0;
constexpr std::uint64_t kSteadyFrames = 14400;  // 0.3 s before and after the change
constexpr std::uint64_t kSettleFrames = 2400;   // a configuration fade is 2 x 10 ms

// The defaults are the baseline of the table below: an empty {} there means quality mode, ADAA on,
// strict ceiling off and linear phase.
struct Setting {
  const char* mode = "quality";
  bool adaa = true;
  const char* strict_ceiling = "off";
  bool minimum_phase = false;
};

std::vector<std::uint8_t> state_for(const Setting& s) {
  Blob blob;
  blob.keys["vantrel.state-meta"] = R"({"device_schema_version":4})";
  // Doubled braces come out as single ones in the JSON, and fmt writes the bool as a bare true or
  // false, which JSON takes as a boolean.
  blob.keys["vantrel.oversampling"] =
      fmt::format(R"({{"mode":"{}","custom_factor":8,"filter_order":8,"adaa_enabled":{},"strict_ceiling":"{}"}})",
                  s.mode, s.adaa, s.strict_ceiling);
  blob.keys["vantrel.phase-mode"] =
      fmt::format(R"({{"value":"{}"}})", s.minimum_phase ? "minimum_phase" : "linear_phase");
  return encode(blob);
}

// A stereo sine with a peak of 2.0 (+6 dBFS) against the default 0 dB ceiling.
template <class T>
class ClippedSine {
 public:
  // Both channels must have the same length, since the first one's size bounds the loop. The frame
  // count carries over from call to call, so consecutive blocks join without a step.
  void fill(std::vector<T> (&channels)[2]) {
    for (std::size_t i = 0; i < channels[0].size(); ++i, ++n_) {
      const double phase = 2.0 * std::numbers::pi * 997.0 * static_cast<double>(n_) / kRate;
      channels[0][i] = static_cast<T>(2.0 * std::sin(phase));
      channels[1][i] = static_cast<T>(2.0 * std::sin(phase + 0.7));
    }
  }

 private:
  std::uint64_t n_ = 0;
};

// The peak of each block, both channels.
template <class T>
std::vector<double> play(HostedPlugin& plugin, ClippedSine<T>& sine, std::uint32_t block, std::size_t blocks) {
  std::vector<T> in[2] = {std::vector<T>(block), std::vector<T>(block)};
  std::vector<T> out[2] = {std::vector<T>(block), std::vector<T>(block)};
  const T* ins[2] = {in[0].data(), in[1].data()};
  T* outs[2] = {out[0].data(), out[1].data()};
  std::vector<double> peaks;
  for (std::size_t b = 0; b < blocks; ++b) {
    sine.fill(in);
    // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
    // function that returns a vector.
    EXPECT_NE(plugin.process(std::span<const T* const>(ins), std::span<T* const>(outs), block), CLAP_PROCESS_ERROR);
    double peak = 0.0;
    for (const auto& channel : out)
      for (T v : channel) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    peaks.push_back(peak);
  }
  return peaks;
}

// Needs from < v.size(): with nothing left to search, the end iterator would be dereferenced.
double max_of(const std::vector<double>& v, std::size_t from) {
  return *std::max_element(v.begin() + static_cast<std::ptrdiff_t>(from), v.end());
}

class SettingSwitch : public product_harness::DevicePlugin {
 protected:
  template <class T>
  void check(const Setting& from, const Setting& to, std::uint32_t block) {
    // Both counts round up to whole blocks: blocks of 256 give 57 to play and 10 to settle, blocks
    // of 1024 give 15 and 3, so steady blocks always remain for max_of.
    const std::size_t blocks = (kSteadyFrames + block - 1) / block;
    const std::size_t settle = (kSettleFrames + block - 1) / block;
    const auto instance = DevicePlugin::instance();
    ASSERT_TRUE(instance);
    HostedPlugin& plugin = *instance;
    ASSERT_TRUE(plugin.load_state(state_for(from)));
    ASSERT_TRUE(plugin.activate(kRate, block));
    ClippedSine<T> sine;
    const std::vector<double> before = play(plugin, sine, block, blocks);
    // The plug-in stays active here, so the new state meets running audio; deactivating first
    // would take away the transition under test.
    ASSERT_TRUE(plugin.load_state(state_for(to)));
    const std::vector<double> after = play(plugin, sine, block, blocks);
    plugin.deactivate();

    // Steady clipped peaks of each setting, its first blocks left out.
    const double old_peak = max_of(before, settle);
    const double new_peak = max_of(after, settle);
    // Both steady peaks must lie near 1.0, half the input's 2.0. This shows that the signal is
    // really being clipped; silence or an unclipped sine would make the comparison below
    // meaningless.
    ASSERT_GT(old_peak, 0.9);
    ASSERT_LT(old_peak, 1.1);
    ASSERT_GT(new_peak, 0.9);
    ASSERT_LT(new_peak, 1.1);
    // Half a decibel of tolerance is a factor of about 1.059, so steady peaks of 1.0 and 0.98
    // allow blocks up to about 1.059.
    const double limit = std::max(old_peak, new_peak) * std::pow(10.0, 0.5 / 20.0);
    // Starts at block 0, unlike the steady peaks, because the blocks right after the change are
    // where an overshoot would show.
    for (std::size_t b = 0; b < after.size(); ++b) {
      EXPECT_LE(after[b], limit) << "block " << b << " after the change: "
                                 << fmt::format("{:+.2f} dB",
                                                20.0 * std::log10(after[b] / std::max(old_peak, new_peak)));
    }
  }
};

struct Switch {
  const char* name;
  Setting from;
  Setting to;
};

// The two sides of each entry differ in exactly one field, so a failure points at that setting.
const Switch kSwitches[] = {
    {"minimum to linear phase", {.minimum_phase = true}, {}},
    {"linear to minimum phase", {}, {.minimum_phase = true}},
    {"ADAA off, linear phase", {}, {.adaa = false}},
    {"ADAA on, linear phase", {.adaa = false}, {}},
    {"ADAA off, minimum phase", {.minimum_phase = true}, {.adaa = false, .minimum_phase = true}},
    {"ADAA on, no oversampling", {.mode = "off", .adaa = false}, {.mode = "off"}},
    {"factor 4 to 64", {.mode = "balanced"}, {.mode = "maximum"}},
    {"factor 64 to 4", {.mode = "maximum"}, {.mode = "balanced"}},
    {"strict ceiling to limiter", {}, {.strict_ceiling = "limiter"}},
    {"strict ceiling limiter to off", {.strict_ceiling = "limiter"}, {}},
    {"strict ceiling to hard clip", {}, {.strict_ceiling = "hard_clip"}},
};

TEST_F(SettingSwitch, NoBlockOutgrowsTheClippedPeakFloat) {
  for (const std::uint32_t block : {256u, 1024u}) {
    for (const Switch& s : kSwitches) {
      SCOPED_TRACE(fmt::format("{}, blocks of {}", s.name, block));
      // A failed ASSERT in check only leaves check, so the remaining switches still run; the trace
      // names the one that failed.
      check<float>(s.from, s.to, block);
    }
  }
}

TEST_F(SettingSwitch, NoBlockOutgrowsTheClippedPeakDouble) {
  for (const std::uint32_t block : {256u, 1024u}) {
    for (const Switch& s : kSwitches) {
      SCOPED_TRACE(fmt::format("{}, blocks of {}", s.name, block));
      check<double>(s.from, s.to, block);
    }
  }
}

}  // namespace

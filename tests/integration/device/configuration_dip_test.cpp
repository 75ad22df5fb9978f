// What a configuration change does to the level of the shipped plug-in's
// output, driven through `clap_entry` with a state load between two blocks:
// a change that leaves the route as it was (the same settings, the phase at
// 1x, the filter order at linear phase, ADAA alone) neither dips the output
// nor clicks, bypassed audio never dips at all, and a change of the filters
// still fades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clap_host/hosted_plugin.hpp"
#include "device_plugin.hpp"
#include "product_harness.hpp"

// Named, so the unity build keeps these apart from the other tests' helpers.
namespace configuration_dip {

using clap_host_tool::HostedPlugin;
using product_harness::Blob;
using product_harness::encode;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;
constexpr std::size_t kWindow = 48;         // 1 ms: one period of the test tone
constexpr std::size_t kSide = 16 * kBlock;  // 85 ms before and after the change
constexpr clap_id kBypass = 2;

struct Setting {
  const char* mode = "quality";
  std::uint32_t custom_factor = 8;
  bool minimum_phase = false;
  std::uint32_t order = 8;
  bool adaa = true;
};

std::vector<std::uint8_t> state_for(const Setting& s, bool bypass) {
  Blob blob;
  blob.keys["vantrel.state-meta"] = R"({"device_schema_version":4})";
  blob.keys["vantrel.oversampling"] =
      fmt::format(R"({{"mode":"{}","custom_factor":{},"filter_order":{},"adaa_enabled":{},"strict_ceiling":"off"}})",
                  s.mode, s.custom_factor, s.order, s.adaa);
  blob.keys["vantrel.phase-mode"] =
      fmt::format(R"({{"value":"{}"}})", s.minimum_phase ? "minimum_phase" : "linear_phase");
  if (bypass) blob.params[kBypass] = 1.0;
  return encode(blob);
}

struct Dip {
  double depth_db = 0.0;    // the quietest millisecond against the level before the change
  double below_3db = 0.0;   // ms more than 3 dB down
  double step_ratio = 0.0;  // the largest step between samples after the change against before it
};

class ConfigurationDip : public product_harness::DevicePlugin {
 protected:
  // A 1 kHz tone at +6 dBFS, which the curve clips, played through a state
  // load from `from` to `to`; the dip of the output after the load and the
  // largest step between two samples (a click) around it.
  static Dip dip(const Setting& from, const Setting& to, bool bypass) {
    const auto instance = DevicePlugin::instance();
    if (!instance) return {};
    HostedPlugin& plugin = *instance;
    EXPECT_TRUE(plugin.load_state(state_for(from, bypass)));
    EXPECT_TRUE(plugin.activate(kRate, kBlock));
    std::vector<float> out(2 * kSide), spare(kBlock), in(kBlock);
    for (std::size_t at = 0; at < out.size(); at += kBlock) {
      if (at == kSide) {
        EXPECT_TRUE(plugin.load_state(state_for(to, bypass)));
      }
      for (std::size_t i = 0; i < kBlock; ++i) {
        in[i] =
            static_cast<float>(2.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(at + i) / kRate));
      }
      const float* ins[2] = {in.data(), in.data()};
      float* outs[2] = {out.data() + at, spare.data()};
      EXPECT_EQ(plugin.process(std::span<const float* const>(ins), std::span<float* const>(outs), kBlock),
                CLAP_PROCESS_CONTINUE);
    }
    plugin.deactivate();
    const auto rms = [&out](std::size_t from_sample) {
      double e = 0.0;
      for (std::size_t i = from_sample; i < from_sample + kWindow; ++i) e += double(out[i]) * double(out[i]);
      return std::sqrt(e / kWindow);
    };
    const double steady = rms(kSide - kWindow);
    EXPECT_GT(steady, 0.1);
    Dip d;
    double before = 0.0, after = 0.0;
    for (std::size_t i = kSide - 2400; i < kSide; ++i)
      before = std::max(before, double(std::fabs(out[i] - out[i - 1])));
    for (std::size_t i = kSide; i < kSide + 2400; ++i) after = std::max(after, double(std::fabs(out[i] - out[i - 1])));
    d.step_ratio = after / before;
    for (std::size_t at = kSide; at + kWindow <= out.size(); at += kWindow) {
      const double db = 20.0 * std::log10(std::max(rms(at), 1e-9) / steady);
      d.depth_db = std::min(d.depth_db, db);
      if (db < -3.0) d.below_3db += 1.0;
    }
    return d;
  }
};

struct Change {
  const char* name;
  Setting from;
  Setting to;
  bool filters_change;  // the route's filters change: the fade stays
};

const Change kChanges[] = {
    {"the same settings, 16x linear phase", {}, {}, false},
    {"the same settings, 64x minimum phase order 12",
     {.mode = "maximum", .minimum_phase = true, .order = 12},
     {.mode = "maximum", .minimum_phase = true, .order = 12},
     false},
    {"the phase at 1x", {.mode = "off"}, {.mode = "off", .minimum_phase = true}, false},
    {"the filter order at linear phase", {}, {.order = 12}, false},
    {"ADAA off, 16x linear phase", {}, {.adaa = false}, false},
    {"ADAA on, 16x linear phase", {.adaa = false}, {}, false},
    {"ADAA off, 16x minimum phase", {.minimum_phase = true}, {.minimum_phase = true, .adaa = false}, false},
    {"ADAA on, 1x", {.mode = "off", .adaa = false}, {.mode = "off"}, false},
    {"16x to 32x linear phase", {}, {.mode = "ultra"}, true},
    {"16x to 32x minimum phase", {.minimum_phase = true}, {.mode = "ultra", .minimum_phase = true}, true},
    {"32x to 64x minimum phase",
     {.mode = "ultra", .minimum_phase = true},
     {.mode = "maximum", .minimum_phase = true},
     true},
};

TEST_F(ConfigurationDip, OnlyAChangeOfTheFiltersFadesAndBypassedAudioNever) {
  for (const Change& c : kChanges) {
    for (const bool bypass : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, bypass ? ", bypassed" : ""));
      const Dip d = dip(c.from, c.to, bypass);
      std::printf("%-48s %-9s dips %6.1f dB, %4.0f ms more than 3 dB down, steps %.4f times as large\n", c.name,
                  bypass ? "bypassed" : "", d.depth_db, d.below_3db, d.step_ratio);
      if (c.filters_change && !bypass) {
        EXPECT_LT(d.depth_db, -20.0) << "the fade that hides a change of filters is gone";
      } else {
        EXPECT_GT(d.depth_db, -0.5);
        EXPECT_LT(d.step_ratio, 1.01) << "the change clicks";
      }
    }
  }
}

}  // namespace configuration_dip

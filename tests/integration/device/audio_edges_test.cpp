// The shipped plug-in's audio path at its edges, as a host drives it through
// `clap_entry`: no oversampling with ADAA still clips, a reset clears the
// processing state, and finite input never comes out as NaN or infinity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clap_host/hosted_plugin.hpp"
#include "device_plugin.hpp"
#include "product_harness.hpp"

// Named, so the unity build keeps these apart from the other tests' helpers.
namespace audio_edges {

using clap_host_tool::HostedPlugin;
using product_harness::Blob;
using product_harness::encode;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 512;

struct Oversampling {
  const char* mode;
  std::uint32_t custom_factor;
  std::uint32_t factor;
};

// Every factor the device offers, by the mode that selects it.
constexpr Oversampling kFactors[] = {{"off", 8, 1},      {"custom", 2, 2}, {"balanced", 8, 4}, {"custom", 8, 8},
                                     {"quality", 8, 16}, {"ultra", 8, 32}, {"maximum", 8, 64}};

struct Setting {
  Oversampling oversampling{"quality", 8, 16};
  bool minimum_phase = false;
  std::uint32_t order = 8;
  const char* strict_ceiling = "off";

  std::string name() const {
    return fmt::format("{}x {} order {}, strict ceiling {}", oversampling.factor,
                       minimum_phase ? "minimum phase" : "linear phase", order, strict_ceiling);
  }
};

// The state of a setting with ADAA on, every parameter at its default (0 dB ceiling).
std::vector<std::uint8_t> state_for(const Setting& s) {
  Blob blob;
  blob.keys["vantrel.state-meta"] = R"({"device_schema_version":4})";
  blob.keys["vantrel.oversampling"] =
      fmt::format(R"({{"mode":"{}","custom_factor":{},"filter_order":{},"adaa_enabled":true,"strict_ceiling":"{}"}})",
                  s.oversampling.mode, s.oversampling.custom_factor, s.order, s.strict_ceiling);
  blob.keys["vantrel.phase-mode"] =
      fmt::format(R"({{"value":"{}"}})", s.minimum_phase ? "minimum_phase" : "linear_phase");
  return encode(blob);
}

// Every combination of factor, phase mode (minimum phase at orders 8 and 12)
// and the given strict-ceiling settings.
std::vector<Setting> every_mode(std::initializer_list<const char*> strict_ceilings) {
  std::vector<Setting> settings;
  for (const char* strict : strict_ceilings) {
    for (const Oversampling& o : kFactors) {
      settings.push_back({o, false, 8, strict});
      settings.push_back({o, true, 8, strict});
      settings.push_back({o, true, 12, strict});
    }
  }
  return settings;
}

// Plays `input` (the same signal on both channels) in blocks of kBlock; the output of channel 0.
template <class T>
std::vector<T> play(HostedPlugin& plugin, const std::vector<T>& input) {
  std::vector<T> out0(input.size());
  std::vector<T> out1(kBlock);
  for (std::size_t at = 0; at < input.size(); at += kBlock) {
    const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, input.size() - at));
    const T* ins[2] = {input.data() + at, input.data() + at};
    T* outs[2] = {out0.data() + at, out1.data()};
    EXPECT_EQ(plugin.process(std::span<const T* const>(ins), std::span<T* const>(outs), frames), CLAP_PROCESS_CONTINUE);
  }
  return out0;
}

class AudioEdges : public product_harness::DevicePlugin {
 protected:
  static std::unique_ptr<HostedPlugin> active(const Setting& setting) {
    auto plugin = instance();
    if (!plugin) return nullptr;
    EXPECT_TRUE(plugin->load_state(state_for(setting)));
    EXPECT_TRUE(plugin->activate(kRate, kBlock));
    return plugin;
  }

  // Input alternating between plus and minus the largest finite sample.
  template <class T>
  static void expect_finite_output_for_the_largest_input() {
    std::vector<T> extreme(3 * kBlock);
    for (std::size_t i = 0; i < extreme.size(); ++i) {
      extreme[i] = i % 2 == 0 ? std::numeric_limits<T>::max() : -std::numeric_limits<T>::max();
    }
    for (const Setting& setting : every_mode({"off", "hard_clip", "limiter"})) {
      SCOPED_TRACE(setting.name());
      const auto plugin = active(setting);
      ASSERT_TRUE(plugin);
      const std::vector<T> out = play(*plugin, extreme);
      const auto bad = std::find_if(out.begin(), out.end(), [](T s) { return !std::isfinite(s); });
      EXPECT_EQ(bad, out.end()) << "sample " << (bad - out.begin()) << " is " << *bad;
    }
  }
};

std::vector<float> sine(double frequency, double peak, std::size_t frames) {
  std::vector<float> v(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[i] = static_cast<float>(peak * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kRate));
  }
  return v;
}

// Uniform white noise with the given RMS.
std::vector<float> noise(double rms, std::size_t frames) {
  std::mt19937 generator(44);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<float> v(frames);
  for (float& s : v) s = static_cast<float>(rms * std::sqrt(3.0) * uniform(generator));
  return v;
}

double peak_db(std::span<const float> samples) {
  double peak = 0.0;
  for (const float s : samples) peak = std::max(peak, std::fabs(static_cast<double>(s)));
  return 20.0 * std::log10(peak);
}

// At 1x the ADAA route plays x + delta bounded to the ceiling, so loud sines
// and noise come out no more than 0.5 dB above it in both phase modes.
TEST_F(AudioEdges, WithoutOversamplingAdaaStillClipsToTheCeiling) {
  constexpr std::size_t kFrames = 12000;
  struct Input {
    const char* name;
    std::vector<float> samples;
  };
  const Input inputs[] = {
      {"997 Hz sine, peak 8", sine(997.0, 8.0, kFrames)},
      {"997 Hz sine, peak 100", sine(997.0, 100.0, kFrames)},
      {"997 Hz sine, peak 1e4", sine(997.0, 1e4, kFrames)},
      {"5 kHz sine, peak 4", sine(5000.0, 4.0, kFrames)},
      {"white noise, 0 dBFS RMS", noise(1.0, kFrames)},
      {"white noise, +12 dBFS RMS", noise(std::pow(10.0, 12.0 / 20.0), kFrames)},
  };
  for (const bool minimum_phase : {false, true}) {
    for (const Input& input : inputs) {
      const Setting setting{kFactors[0], minimum_phase};
      SCOPED_TRACE(fmt::format("{}, {}", input.name, setting.name()));
      const auto plugin = active(setting);
      ASSERT_TRUE(plugin);
      EXPECT_LE(peak_db(play(*plugin, input.samples)), 0.5);
    }
  }
}

TEST_F(AudioEdges, WithoutOversamplingAdaaLeavesAQuietSignalBitIdentical) {
  const std::vector<float> quiet = sine(997.0, 0.1, 4800);
  for (const bool minimum_phase : {false, true}) {
    const auto plugin = active({kFactors[0], minimum_phase});
    ASSERT_TRUE(plugin);
    EXPECT_EQ(play(*plugin, quiet), quiet);
  }
}

TEST_F(AudioEdges, AResetLeavesExactSilenceAndKeepsTheParameters) {
  const std::vector<float> loud = sine(997.0, 4.0, 4 * kBlock + 100);
  const std::vector<float> silence(8 * kBlock, 0.0f);
  for (const Setting& setting : every_mode({"off", "limiter"})) {
    SCOPED_TRACE(setting.name());
    const auto plugin = active(setting);
    ASSERT_TRUE(plugin);
    const auto params = plugin->params();
    std::vector<double> before;
    for (const auto& p : params) before.push_back(plugin->param_value(p.id).value_or(-1.0));
    play(*plugin, loud);
    plugin->plugin().reset(&plugin->plugin());
    const std::vector<float> after = play(*plugin, silence);
    const auto heard = std::find_if(after.begin(), after.end(), [](float s) { return s != 0.0f; });
    EXPECT_EQ(heard, after.end()) << "sample " << (heard - after.begin()) << " after the reset is " << *heard;
    for (std::size_t i = 0; i < params.size(); ++i) EXPECT_EQ(plugin->param_value(params[i].id), before[i]);
  }
}

TEST_F(AudioEdges, FiniteInputGivesFiniteOutputInEveryModeFloat) {
  expect_finite_output_for_the_largest_input<float>();
}

TEST_F(AudioEdges, FiniteInputGivesFiniteOutputInEveryModeDouble) {
  expect_finite_output_for_the_largest_input<double>();
}

}  // namespace audio_edges

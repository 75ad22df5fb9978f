// The shipped plug-in's audio path at its edges, as a host drives it through
// `clap_entry`: no oversampling with ADAA still clips and aliases less than
// the static curve, a reset clears the processing state, and finite input
// never comes out as NaN or infinity.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clap_host/hosted_plugin.hpp"
#include "device_plugin.hpp"
#include "product_harness.hpp"
#include "test_support/fft.hpp"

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
  bool adaa = true;

  std::string name() const {
    return fmt::format("{}x {} order {}, strict ceiling {}", oversampling.factor,
                       minimum_phase ? "minimum phase" : "linear phase", order, strict_ceiling);
  }
};

// The state of a setting, every parameter at its default (0 dB ceiling).
std::vector<std::uint8_t> state_for(const Setting& s) {
  Blob blob;
  blob.keys["vantrel.state-meta"] = R"({"device_schema_version":4})";
  blob.keys["vantrel.oversampling"] =
      fmt::format(R"({{"mode":"{}","custom_factor":{},"filter_order":{},"adaa_enabled":{},"strict_ceiling":"{}"}})",
                  s.oversampling.mode, s.oversampling.custom_factor, s.order, s.adaa, s.strict_ceiling);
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

// Normalised parameter values.
constexpr clap_id kInputGain = 0, kCleanBelow = 4, kInflate = 6, kInflateEnable = 7, kSoftClipEnable = 8, kCurve = 9;
constexpr double gain(double db) { return (db + 24.0) / 36.0; }   // Input Gain
constexpr double level(double db) { return (db + 24.0) / 24.0; }  // Clean Below

using Params = std::vector<std::pair<clap_id, double>>;

template <class T = float>
std::vector<T> sine(double frequency, double peak, std::size_t frames, double rate = kRate) {
  std::vector<T> v(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[i] = static_cast<T>(peak * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  }
  return v;
}

// Factor 1 with ADAA on or off, strict ceiling off, 0 dB ceiling.
Setting unoversampled(bool adaa) {
  Setting s{kFactors[0]};
  s.adaa = adaa;
  return s;
}

// Clean Below at half the ceiling and a curve: hard (Soft Clip off) or soft
// with a Curve value; Inflate off or at 100 %.
struct Shape {
  const char* name;
  bool soft;
  double curve;
  bool inflate = false;
};
constexpr Shape kShapes[] = {{"hard", false, 0.5},
                             {"Curve 0.1", true, 0.1},
                             {"Curve 0.5", true, 0.5},
                             {"Curve 1.0", true, 1.0},
                             {"Curve 0.5, Inflate 100 %", true, 0.5, true}};

Params shaped(const Shape& shape, double input_gain_db = 0.0) {
  return {{kCleanBelow, level(-6.0)},
          {kSoftClipEnable, shape.soft ? 1.0 : 0.0},
          {kCurve, shape.curve},
          {kInflate, shape.inflate ? 1.0 : 0.0},
          {kInflateEnable, shape.inflate ? 1.0 : 0.0},
          {kInputGain, gain(input_gain_db)}};
}

// A tone driven `drive_db` above Clean Below (-6 dBFS).
struct Tone {
  double rate;
  double frequency;
  double drive_db;

  double peak() const { return 0.5 * std::pow(10.0, drive_db / 20.0); }
  std::string name() const { return fmt::format("{} Hz at {} Hz, +{} dB", frequency, rate, drive_db); }
};

template <class T>
double largest_magnitude(const std::vector<T>& samples) {
  double peak = 0.0;
  for (const T s : samples) peak = std::max(peak, std::fabs(static_cast<double>(s)));
  return peak;
}

class AudioEdges : public product_harness::DevicePlugin {
 protected:
  static std::unique_ptr<HostedPlugin> active(const Setting& setting, const Params& params = {}, double rate = kRate) {
    auto plugin = instance();
    if (!plugin) return nullptr;
    EXPECT_TRUE(plugin->load_state(state_for(setting)));
    if (!params.empty()) {
      EXPECT_TRUE(plugin->set_params(params));
    }
    EXPECT_TRUE(plugin->activate(rate, kBlock));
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

  // The ceiling holds for every sample: an input whose consecutive samples are
  // exact negatives (alternating, or tones whose period has an odd factor),
  // driven tones of every height up to Nyquist, and a constant far above the
  // ceiling, which must give the ceiling itself.
  template <class T>
  static void expect_unoversampled_adaa_within_the_ceiling() {
    constexpr std::size_t kFrames = 2048;
    std::vector<T> alternating(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) alternating[i] = i % 2 == 0 ? T(0.5) : T(-0.5);
    const std::vector<T> huge(kFrames, T(1e9));
    for (const Shape& shape : kShapes) {
      {
        SCOPED_TRACE(fmt::format("alternating +-0.5, Input Gain +12 dB, {}", shape.name));
        const auto plugin = active(unoversampled(true), shaped(shape, 12.0));
        ASSERT_TRUE(plugin);
        EXPECT_LE(largest_magnitude(play(*plugin, alternating)), 1.0);
      }
      {
        SCOPED_TRACE(fmt::format("constant 1e9, {}", shape.name));
        const auto plugin = active(unoversampled(true), shaped(shape));
        ASSERT_TRUE(plugin);
        const std::vector<T> out = play(*plugin, huge);
        const auto off = std::find_if(out.begin(), out.end(), [](T s) { return s != T(1); });
        EXPECT_EQ(off, out.end()) << "sample " << (off - out.begin()) << " is " << *off;
      }
      for (const double rate : {44100.0, 48000.0}) {
        for (const double frequency : {1244.5, 4999.0, 9800.0, 14700.0, 16000.0}) {
          for (const double drive : {6.0, 12.0, 24.0}) {
            const Tone tone{rate, frequency, drive};
            SCOPED_TRACE(fmt::format("{}, {}", tone.name(), shape.name));
            const auto plugin = active(unoversampled(true), shaped(shape), rate);
            ASSERT_TRUE(plugin);
            EXPECT_LE(largest_magnitude(play(*plugin, sine<T>(frequency, tone.peak(), kFrames, rate))), 1.0);
          }
        }
      }
    }
  }
};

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

// Loud sines and noise at the default curve, in both phase modes.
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

TEST_F(AudioEdges, WithoutOversamplingAdaaNeverExceedsTheCeilingFloat) {
  expect_unoversampled_adaa_within_the_ceiling<float>();
}

TEST_F(AudioEdges, WithoutOversamplingAdaaNeverExceedsTheCeilingDouble) {
  expect_unoversampled_adaa_within_the_ceiling<double>();
}

constexpr std::size_t kFftSize = 16384;

// The spectrum of a shaped tone through a 4-term Blackman-Harris window (side
// lobes -92 dB; main lobe +-4 bins): its aliasing, the energy of the bins up
// to 20 kHz that are no harmonic of the tone relative to the harmonics'
// energy in dB, and the bin of the fundamental, whose phase tells its timing.
struct ToneSpectrum {
  double aliasing_db;
  std::complex<double> fundamental;
};

ToneSpectrum analyse(std::span<const float> signal, const Tone& tone) {
  constexpr double a[] = {0.35875, 0.48829, 0.14128, 0.01168};
  std::vector<std::complex<double>> spectrum(kFftSize);
  for (std::size_t i = 0; i < kFftSize; ++i) {
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(kFftSize - 1);
    const double w = a[0] - a[1] * std::cos(phase) + a[2] * std::cos(2.0 * phase) - a[3] * std::cos(3.0 * phase);
    spectrum[i] = static_cast<double>(signal[i]) * w;
  }
  test_support::fft(spectrum);
  const double bin_hz = tone.rate / static_cast<double>(kFftSize);
  const double guard_hz = 5.0 * bin_hz;
  double harmonic = 0.0, other = 0.0;
  for (std::size_t b = 0; static_cast<double>(b) * bin_hz <= 20000.0; ++b) {
    const double f = static_cast<double>(b) * bin_hz;
    const double nearest = std::round(f / tone.frequency) * tone.frequency;
    (std::fabs(f - nearest) <= guard_hz ? harmonic : other) += std::norm(spectrum[b]);
  }
  const auto fundamental_bin = static_cast<std::size_t>(std::lround(tone.frequency / bin_hz));
  return {10.0 * std::log10(other / harmonic), spectrum[fundamental_bin]};
}

// Without oversampling ADAA is there to lower aliasing: in driven cells of
// every curve, at both common rates, it aliases less than the static curve,
// and adds no delay: its fundamental keeps the static curve's timing.
TEST_F(AudioEdges, WithoutOversamplingAdaaAliasesLessThanTheStaticCurve) {
  constexpr std::size_t kSettle = 2048;
  struct Cell {
    Tone tone;
    const Shape& shape;
  };
  const Cell cells[] = {
      {{48000.0, 1244.5, 18.0}, kShapes[2]},  {{44100.0, 1244.5, 12.0}, kShapes[0]},
      {{44100.0, 2489.0, 24.0}, kShapes[3]},  {{48000.0, 4978.0, 12.0}, kShapes[1]},
      {{44100.0, 4978.0, 6.0}, kShapes[3]},   {{44100.0, 9956.0, 18.0}, kShapes[2]},
      {{48000.0, 15000.0, 24.0}, kShapes[0]}, {{44100.0, 15000.0, 12.0}, kShapes[1]},
      {{48000.0, 1244.5, 18.0}, kShapes[4]},  {{44100.0, 9956.0, 6.0}, kShapes[4]},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(fmt::format("{}, {}", cell.tone.name(), cell.shape.name));
    const std::vector<float> input = sine(cell.tone.frequency, cell.tone.peak(), kSettle + kFftSize, cell.tone.rate);
    ToneSpectrum measured[2] = {};
    for (const bool adaa : {false, true}) {
      const auto plugin = active(unoversampled(adaa), shaped(cell.shape), cell.tone.rate);
      ASSERT_TRUE(plugin);
      const std::vector<float> out = play(*plugin, input);
      measured[adaa ? 1 : 0] = analyse(std::span<const float>(out).subspan(kSettle), cell.tone);
    }
    // How far the fundamental with ADAA lags the static curve's, in samples.
    const double lag = std::arg(measured[0].fundamental / measured[1].fundamental) /
                       (2.0 * std::numbers::pi * cell.tone.frequency / cell.tone.rate);
    std::printf("aliasing %s, %s: static %6.1f dB, ADAA %6.1f dB, lag %+.3f samples\n", cell.tone.name().c_str(),
                cell.shape.name, measured[0].aliasing_db, measured[1].aliasing_db, lag);
    EXPECT_LT(measured[1].aliasing_db, measured[0].aliasing_db - 1.0);
    EXPECT_LT(std::fabs(lag), 0.1);
  }
}

// At or below the knee (Clean Below, -3 dB by default) the signal comes out
// bit-identical: slow and fast tones, and samples that are exact negatives.
TEST_F(AudioEdges, WithoutOversamplingAdaaLeavesAQuietSignalBitIdentical) {
  const auto check = [&]<class T>(std::type_identity<T>) {
    std::vector<T> alternating(4800);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 == 0 ? T(0.5) : T(-0.5);
    const std::vector<T> inputs[] = {sine<T>(997.0, 0.1, 4800), sine<T>(16000.0, 0.7, 4800), alternating};
    for (const bool minimum_phase : {false, true}) {
      for (const std::vector<T>& quiet : inputs) {
        const auto plugin = active({kFactors[0], minimum_phase});
        ASSERT_TRUE(plugin);
        EXPECT_EQ(play(*plugin, quiet), quiet);
      }
    }
  };
  check(std::type_identity<float>{});
  check(std::type_identity<double>{});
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

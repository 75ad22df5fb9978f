// The shipped plug-in's audio path at its edges, as a host drives it through
// `clap_entry`: no oversampling with ADAA still clips and aliases less than
// the static curve, a reset clears the processing state, and finite input
// never comes out as NaN or infinity.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include <fmt/ranges.h>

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

// A sine of the given peak, riding on an offset of `offset` times that peak.
template <class T = float>
std::vector<T> sine(double frequency, double peak, std::size_t frames, double rate = kRate, double offset = 0.0) {
  std::vector<T> v(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[i] =
        static_cast<T>(peak * (std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate) + offset));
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
  // ceiling, which must give the ceiling itself from its first sample on
  // (the reported latency after the input's).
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
        const auto first = out.begin() + plugin->latency().value_or(0);
        const auto off = std::find_if(first, out.end(), [](T s) { return s != T(1); });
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

// A loud tone while Curve moves every few samples (events inside 32-bit
// blocks), ADAA on and off: no sample passes the 0 dB ceiling, not even by
// the rounding of the curve near the end of its knee.
TEST_F(AudioEdges, WithoutOversamplingCurveAutomationNeverPassesTheCeiling) {
  constexpr std::size_t kFrames = 48000;
  const std::vector<float> input = sine(1000.0, 2.0, kFrames);
  for (const bool adaa : {false, true}) {
    for (const std::uint32_t step : {1u, 7u}) {
      SCOPED_TRACE(fmt::format("ADAA {}, an event every {} samples", adaa, step));
      const auto plugin = active(unoversampled(adaa));
      ASSERT_TRUE(plugin);
      std::vector<float> out0(kFrames), out1(kBlock);
      for (std::size_t at = 0; at < kFrames; at += kBlock) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, kFrames - at));
        std::vector<clap_event_param_value_t> events;
        for (std::uint32_t offset = 0; offset < frames; ++offset) {
          if ((at + offset) % step != 0) continue;
          clap_event_param_value_t e{};
          e.header = {sizeof e, offset, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
          e.param_id = kCurve;
          e.note_id = -1;
          e.port_index = -1;
          e.channel = -1;
          e.key = -1;
          e.value = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * static_cast<double>(at + offset) / kRate);
          events.push_back(e);
        }
        const float* ins[2] = {input.data() + at, input.data() + at};
        float* outs[2] = {out0.data() + at, out1.data()};
        ASSERT_EQ(plugin->process(std::span<const float* const>(ins), std::span<float* const>(outs), frames,
                                  std::span<const clap_event_param_value_t>(events)),
                  CLAP_PROCESS_CONTINUE);
      }
      std::size_t past = 0;
      for (const float y : out0) past += std::fabs(y) > 1.0f ? 1 : 0;
      EXPECT_EQ(past, 0u) << "largest " << largest_magnitude(out0);
    }
  }
}

// A 32-bit ceiling whose level is no float: loud noise never comes out past
// the level the Ceiling's dB names, ADAA on and off and through the strict
// ceiling, and without oversampling a constant at the largest float within
// that level passes a plain clip untouched.
TEST_F(AudioEdges, ThirtyTwoBitOutputNeverPassesTheCeilingsOwnLevel) {
  constexpr clap_id kCeiling = 5;
  constexpr std::size_t kFrames = 4096;
  const std::vector<float> loud = noise(3.0, kFrames);
  for (const double db : {-0.1, -4.5, -9.0, -13.7, -18.0, -24.0}) {
    const double v = (db + 24.0) / 24.0;
    const double ceiling = std::pow(10.0, (24.0 * v - 24.0) / 20.0);
    float within = static_cast<float>(ceiling);
    if (static_cast<double>(within) > ceiling) within = std::nextafter(within, 0.0f);
    const std::vector<float> constant(kFrames, within);
    Setting strict{kFactors[4]};
    strict.strict_ceiling = "hard_clip";
    for (const Setting& setting : {unoversampled(false), unoversampled(true), strict}) {
      for (const bool soft : {false, true}) {
        SCOPED_TRACE(fmt::format("ceiling {} dB ({:.17g}), {}, ADAA {}, {}", db, ceiling, setting.name(), setting.adaa,
                                 soft ? "Curve 0.5" : "hard"));
        const Params params{{kCeiling, v}, {kSoftClipEnable, soft ? 1.0 : 0.0}, {kCurve, 0.5}};
        const auto plugin = active(setting, params);
        ASSERT_TRUE(plugin);
        const double largest = largest_magnitude(play(*plugin, loud));
        EXPECT_LE(largest, ceiling) << fmt::format("largest {:.17g}", largest);
        if (soft || setting.oversampling.factor != 1) continue;
        const auto fresh = active(setting, params);
        ASSERT_TRUE(fresh);
        const std::vector<float> out = play(*fresh, constant);
        const auto first = out.begin() + fresh->latency().value_or(0);
        const auto off = std::find_if(first, out.end(), [&](float s) { return s != within; });
        EXPECT_EQ(off, out.end()) << "sample " << (off - out.begin()) << " is " << fmt::format("{:.9g}", *off)
                                  << ", not " << fmt::format("{:.9g}", within);
      }
    }
  }
}

constexpr std::size_t kFftSize = 16384;

// The spectrum of a shaped tone through a 4-term Blackman-Harris window (side
// lobes -92 dB; main lobe +-4 bins): its aliasing, the energy of the bins
// from 20 Hz to 20 kHz that are no harmonic of the tone relative to the
// fundamental's in dB, the fundamental's level in dB, and its bin, whose
// phase tells its timing.
struct ToneSpectrum {
  double aliasing_db;
  double fundamental_db;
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
  double fundamental = 0.0, other = 0.0;
  for (std::size_t b = 0; static_cast<double>(b) * bin_hz <= 20000.0; ++b) {
    const double f = static_cast<double>(b) * bin_hz;
    if (f < 20.0) continue;
    const double harmonic = std::round(f / tone.frequency);
    if (std::fabs(f - harmonic * tone.frequency) > guard_hz) {
      other += std::norm(spectrum[b]);
    } else if (harmonic == 1.0) {
      fundamental += std::norm(spectrum[b]);
    }
  }
  const auto fundamental_bin = static_cast<std::size_t>(std::lround(tone.frequency / bin_hz));
  return {10.0 * std::log10(other / fundamental), 10.0 * std::log10(fundamental), spectrum[fundamental_bin]};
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

// The spectrum of a shaped coherent tone, one whose bin is odd: every
// harmonic and every harmonic folded at the Nyquist frequency lies on a bin
// of its own, never on the tone's or another harmonic's, so no window is
// needed and nothing is counted twice. Its aliasing is the energy of the
// bins from 20 Hz to 20 kHz that are no multiple of the tone's, relative to
// the fundamental's, in dB; the fundamental's level is its one bin's.
ToneSpectrum analyse_coherent(std::span<const float> signal, double rate, std::size_t bin) {
  std::vector<std::complex<double>> spectrum(signal.begin(), signal.begin() + kFftSize);
  test_support::fft(spectrum);
  const double bin_hz = rate / static_cast<double>(kFftSize);
  double other = 0.0;
  for (std::size_t b = 1; static_cast<double>(b) * bin_hz <= 20000.0; ++b) {
    if (static_cast<double>(b) * bin_hz >= 20.0 && b % bin != 0) other += std::norm(spectrum[b]);
  }
  const double fundamental = std::norm(spectrum[bin]);
  return {10.0 * std::log10(other / fundamental), 10.0 * std::log10(fundamental), spectrum[bin]};
}

// A cell of the aliasing grid: a coherent tone (a whole, odd number of
// cycles in the analysed window) whose peak is `peak_db` re the 0 dB
// ceiling, a hard curve or a soft one with a Curve value, Inflate (0 turns
// it off), Clean Below (NaN: its default, -3 dB), and an offset of `dc`
// times the tone's peak.
struct GridCell {
  double rate;
  double nominal_hz;
  double peak_db;
  bool soft;
  double curve;
  double inflate;
  double clean_below_db = std::numeric_limits<double>::quiet_NaN();
  double dc = 0.0;

  std::size_t bin() const {
    const double bin_hz = rate / static_cast<double>(kFftSize);
    return 2 * static_cast<std::size_t>(std::floor(nominal_hz / bin_hz / 2.0)) + 1;
  }
  Tone tone() const { return {rate, static_cast<double>(bin()) * rate / static_cast<double>(kFftSize), 0.0}; }
  Params params() const {
    Params p{{kSoftClipEnable, soft ? 1.0 : 0.0},
             {kCurve, curve},
             {kInflate, inflate},
             {kInflateEnable, inflate > 0.0 ? 1.0 : 0.0}};
    if (!std::isnan(clean_below_db)) p.emplace_back(kCleanBelow, level(clean_below_db));
    return p;
  }
  std::string name() const {
    std::string name = fmt::format("{} Hz at {} Hz, peak {:+} dB, {}, Inflate {:.4g} %", nominal_hz, rate, peak_db,
                                   soft ? fmt::format("Curve {}", curve) : std::string("hard"), inflate * 100.0);
    if (!std::isnan(clean_below_db)) name += fmt::format(", Clean Below {} dB", clean_below_db);
    if (dc != 0.0) name += fmt::format(", offset {} of the peak", dc);
    return name;
  }
};

// A cell's spectra with ADAA off ([0]) and on ([1]), without oversampling.
class GridMeasure : public AudioEdges {
 protected:
  static std::array<ToneSpectrum, 2> measure(const GridCell& cell) {
    constexpr std::size_t kSettle = 2048;
    const Tone tone = cell.tone();
    const std::vector<float> input =
        sine(tone.frequency, std::pow(10.0, cell.peak_db / 20.0), kSettle + kFftSize, cell.rate, cell.dc);
    std::array<ToneSpectrum, 2> measured{};
    for (const bool adaa : {false, true}) {
      const auto plugin = active(unoversampled(adaa), cell.params(), cell.rate);
      if (!plugin) {
        ADD_FAILURE() << "no instance";
        return measured;
      }
      const std::vector<float> out = play(*plugin, input);
      measured[adaa ? 1 : 0] = analyse_coherent(std::span<const float>(out).subspan(kSettle), cell.rate, cell.bin());
    }
    return measured;
  }
};

// ADAA without oversampling never makes a driven tone alias more than the
// static curve does, from where it meets the knee to above the ceiling, and
// keeps the static curve's fundamental: high tones, soft and hard curves,
// with and without Inflate, tones at a sixth of the rate whose samples sit
// just past Clean Below (the ceiling for the hard curve) for long stretches,
// the sharpest soft curve just below the ceiling, a little Inflate on a
// tone that peaks at the ceiling, wide and gentle knees, an offset tone,
// high tones driven 6 to 24 dB past the ceiling, and tones only a few
// samples to a cycle.
// Where its own aliasing is below -50 dBc a cell counts as clean.
TEST_F(GridMeasure, WithoutOversamplingAdaaNeverAliasesMoreThanTheStaticCurve) {
  const GridCell cells[] = {
      {44100.0, 16000.0, -1.0, true, 0.1, 0.0},
      {44100.0, 16000.0, 0.0, true, 0.1, 0.0},
      {48000.0, 16000.0, -1.0, true, 0.5, 0.0},
      {44100.0, 15000.0, 0.0, true, 1.0, 0.0},
      {48000.0, 14000.0, -2.0, true, 0.1, 0.0},
      {44100.0, 14000.0, 1.0, true, 0.5, 0.5},
      {48000.0, 12000.0, -1.0, true, 0.1, 1.0},
      {44100.0, 12000.0, 3.0, true, 1.0, 0.0},
      {48000.0, 15000.0, 2.0, false, 0.0, 0.0},
      {44100.0, 13000.0, 0.0, false, 0.0, 0.5},
      {44100.0, 16000.0, -3.0, true, 0.5, 1.0},
      {48000.0, 12000.0, 0.0, true, 0.5, 0.0},
      {44100.0, 10000.0, -1.0, true, 0.1, 0.0},
      {48000.0, 16000.0, 3.0, true, 1.0, 1.0},
      {48000.0, 8000.0, 2.0, false, 0.0, 0.0},
      {48000.0, 16000.0, 2.0, false, 0.0, 0.0},
      {48000.0, 8000.0, 1.0, false, 0.0, 0.0},
      {48000.0, 8000.0, -2.0, true, 1.0, 0.0},
      {48000.0, 10000.0, -2.0, true, 0.5, 0.0},
      {44100.0, 8000.0, 0.0, true, 1.0, 0.0},
      {48000.0, 14000.0, 0.0, true, 0.0, 0.0},
      {44100.0, 10000.0, -0.5, true, 0.0, 0.0},
      {44100.0, 11000.0, 0.0, false, 0.0, 0.01},
      {48000.0, 9000.0, 0.0, false, 0.0, 0.01},
      {44100.0, 11000.0, 0.1, false, 0.0, 0.05},
      // Wide knees at the higher rates, a gentle knee with Inflate well
      // below the ceiling, and a tone riding on an offset.
      {88200.0, 20000.0, 2.5, true, 0.25, 0.0, -12.0},
      {88200.0, 19000.0, 2.0, true, 0.5, 0.0, -6.0},
      {96000.0, 20000.0, 2.0, true, 0.5, 0.0, -6.0},
      {96000.0, 20000.0, 2.5, true, 0.25, 0.01, -12.0},
      {96000.0, 15500.0, -9.0, true, 1.0, 1.0, -12.0},
      {44100.0, 8000.0, -9.0, true, 1.0, 1.0, -12.0},
      {44100.0, 8000.0, 0.0, true, 0.25, 0.0, -24.0, 0.3},
      {44100.0, 8000.0, 0.5, true, 0.25, 0.0, -24.0, -0.3},
      // Driven hard, where the mean would take most off a high fundamental.
      {44100.0, 11000.0, 6.0, true, 0.5, 1.0},
      {48000.0, 12000.0, 12.0, true, 0.1, 0.5},
      {44100.0, 9000.0, 12.0, true, 0.1, 1.0},
      {44100.0, 11000.0, 24.0, false, 0.0, 0.0},
      {48000.0, 12000.0, 24.0, true, 1.0, 0.0},
      // Tones few samples to a cycle, whose largest of three samples swings
      // by dB from cycle to cycle: near the top of the band with an offset,
      // the sharpest curve and a hard one, and a gentle knee with Inflate
      // at peaks in the fade.
      {88200.0, 20000.0, 3.6, true, 0.0, 0.0, -0.5, 0.1},
      {88200.0, 20000.0, 3.5, false, 0.0, 0.0, -3.0, 0.1},
      {48000.0, 9000.0, -10.5, true, 1.0, 1.0, -12.0},
      {44100.0, 8000.0, -10.5, true, 1.0, 1.0, -12.0},
      // Inflate bends the whole range: loud inflated tones near the top of
      // the band, soft and hard, and a tone just past a gentle knee.
      {96000.0, 20000.0, -2.0, true, 0.95, 0.7, -3.0},
      {96000.0, 19000.0, -1.75, true, 1.0, 0.75},
      {88200.0, 20000.0, 3.5, false, 0.0, 0.25},
      {48000.0, 11000.0, -13.35, true, 1.0, 0.4, -13.5},
      {88200.0, 20000.0, 0.45, false, 0.0, 0.58},
      // A high tone on an offset, whose one peak passes the onset and whose
      // other does not: the gentlest curve, a hard one, and a hard one with
      // a little Inflate.
      {96000.0, 20000.0, 1.0, true, 1.0, 0.0, -3.0, 0.2},
      {88200.0, 19000.0, 3.5, false, 0.0, 0.0, -3.0, 0.15},
      {88200.0, 20000.0, 3.0, false, 0.0, 0.15, -3.0, 0.1},
  };
  for (const GridCell& cell : cells) {
    SCOPED_TRACE(cell.name());
    const auto [off, on] = measure(cell);
    std::printf("%s: static %6.1f dBc, ADAA %6.1f dBc, fundamental %+.2f dB\n", cell.name().c_str(), off.aliasing_db,
                on.aliasing_db, on.fundamental_db - off.fundamental_db);
    if (on.aliasing_db > -50.0) {
      EXPECT_LE(on.aliasing_db, off.aliasing_db + 1.0);
    }
    EXPECT_LE(std::fabs(on.fundamental_db - off.fundamental_db), 0.3);
  }
}

// The whole grid once, for the record: not part of the suite (run it with
// --gtest_also_run_disabled_tests).
TEST_F(GridMeasure, DISABLED_Sweep) {
  const double frequencies[] = {1000.0, 2000.0,  3000.0,  4000.0,  5000.0,  6000.0,  7000.0,  8000.0,
                                9000.0, 10000.0, 11000.0, 12000.0, 13000.0, 14000.0, 15000.0, 16000.0};
  const double peaks[] = {-6.0, -3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0, 6.0, 12.0, 24.0};
  struct Curve {
    bool soft;
    double curve;
  };
  const Curve curves[] = {{false, 0.0}, {true, 0.1}, {true, 0.5}, {true, 1.0}};
  for (const double peak : peaks) {
    std::vector<double> differences;
    std::size_t worse = 0;
    double worst = -1e9, worst_fundamental = 0.0;
    std::string worst_name;
    for (const double rate : {44100.0, 48000.0}) {
      for (const double f : frequencies) {
        for (const Curve& c : curves) {
          for (const double inflate : {0.0, 0.5, 1.0}) {
            const GridCell cell{rate, f, peak, c.soft, c.curve, inflate};
            const auto [off, on] = measure(cell);
            const double d = on.aliasing_db - off.aliasing_db;
            differences.push_back(d);
            std::printf("cell %s: off %.1f on %.1f diff %+.1f fund %+.3f\n", cell.name().c_str(), off.aliasing_db,
                        on.aliasing_db, d, on.fundamental_db - off.fundamental_db);
            worst_fundamental = std::max(worst_fundamental, std::fabs(on.fundamental_db - off.fundamental_db));
            if (on.aliasing_db > -50.0 && d > 1.0) ++worse;
            if (on.aliasing_db > -50.0 && d > worst) {
              worst = d;
              worst_name = cell.name();
            }
          }
        }
      }
    }
    std::ranges::sort(differences);
    std::printf(
        "peak %+.0f dB: median %+.1f dB, cells worse by > 1 dB above -50 dBc %zu of %zu, worst %+.1f (%s), "
        "largest fundamental change %.2f dB\n",
        peak, differences[differences.size() / 2], worse, differences.size(), worst, worst_name.c_str(),
        worst_fundamental);
  }
}

// `input` delayed by `latency` samples, silence before it.
template <class T>
std::vector<T> delayed(const std::vector<T>& input, std::uint32_t latency) {
  std::vector<T> out(input.size(), T(0));
  if (latency < input.size()) std::copy_n(input.begin(), input.size() - latency, out.begin() + latency);
  return out;
}

// At or below the knee (Clean Below, -3 dB by default) the signal comes out
// bit-identical, delayed by the reported latency: slow and fast tones, and
// samples that are exact negatives.
TEST_F(AudioEdges, WithoutOversamplingAdaaLeavesAQuietSignalBitIdentical) {
  const auto check = [&]<class T>(std::type_identity<T>) {
    std::vector<T> alternating(4800);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 == 0 ? T(0.5) : T(-0.5);
    const std::vector<T> inputs[] = {sine<T>(997.0, 0.1, 4800), sine<T>(16000.0, 0.7, 4800), alternating};
    for (const bool minimum_phase : {false, true}) {
      for (const std::vector<T>& quiet : inputs) {
        const auto plugin = active({kFactors[0], minimum_phase});
        ASSERT_TRUE(plugin);
        EXPECT_EQ(play(*plugin, quiet), delayed(quiet, plugin->latency().value_or(0)));
      }
    }
  };
  check(std::type_identity<float>{});
  check(std::type_identity<double>{});
}

// A reset forgets what the route held of the samples before: after a loud
// tone, a high one whose samples stay under the knee (its peak between them
// does not) plays bit for bit as on a fresh instance, x itself from the
// first sample.
TEST_F(AudioEdges, WithoutOversamplingAdaaPlaysAsAFreshInstanceAfterAReset) {
  const std::vector<float> loud = sine(997.0, 2.0, 4 * kBlock + 37);
  const std::vector<float> high = sine(16000.0, 0.8, 4 * kBlock + 37);
  for (const double inflate : {0.0, 0.5}) {
    SCOPED_TRACE(fmt::format("Inflate {} %", inflate * 100.0));
    const Params params{{kInflate, inflate}, {kInflateEnable, inflate > 0.0 ? 1.0 : 0.0}};
    const auto played = active(unoversampled(true), params);
    const auto fresh = active(unoversampled(true), params);
    ASSERT_TRUE(played && fresh);
    play(*played, loud);
    played->plugin().reset(&played->plugin());
    EXPECT_EQ(play(*played, high), play(*fresh, high));
  }
}

// Without oversampling ADAA looks one sample ahead, and the plug-in reports
// that sample with ADAA on and off alike (switching ADAA changes no latency);
// the latency-aligned bypass and the dry part of Dry/Wet keep to it.
TEST_F(AudioEdges, WithoutOversamplingTheLatencyIsTheSameWithAndWithoutAdaa) {
  constexpr clap_id kBypass = 2, kDryWet = 3;
  struct Case {
    const char* strict_ceiling;
    bool minimum_phase;
    std::uint32_t latency;  // at 48 kHz
  };
  const Case cases[] = {{"off", false, 1}, {"off", true, 1}, {"limiter", false, 25}, {"hard_clip", true, 1}};
  const std::vector<float> loud = sine(997.0, 3.0, 4 * kBlock + 37);
  const std::vector<float> quiet = sine(997.0, 0.25, 4 * kBlock + 37);
  for (const Case& c : cases) {
    for (const bool adaa : {true, false}) {
      SCOPED_TRACE(fmt::format("strict ceiling {}, {}, ADAA {}", c.strict_ceiling,
                               c.minimum_phase ? "minimum phase" : "linear phase", adaa ? "on" : "off"));
      Setting setting = unoversampled(adaa);
      setting.strict_ceiling = c.strict_ceiling;
      setting.minimum_phase = c.minimum_phase;
      const auto bypassed = active(setting, {{kBypass, 1.0}});
      ASSERT_TRUE(bypassed);
      const std::uint32_t latency = bypassed->latency().value_or(0xFFFFFFFFu);
      std::printf("strict ceiling %s, ADAA %s: latency %u\n", c.strict_ceiling, adaa ? "on" : "off", latency);
      EXPECT_EQ(latency, c.latency);
      EXPECT_EQ(play(*bypassed, loud), delayed(loud, latency));
      // Half dry, half wet, below the knee: the two halves line up.
      const auto mixed = active(setting, {{kDryWet, 0.5}});
      ASSERT_TRUE(mixed);
      EXPECT_EQ(mixed->latency(), latency);
      const std::vector<float> out = play(*mixed, quiet);
      const std::vector<float> expected = delayed(quiet, latency);
      double worst = 0.0;
      for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(double(out[i]) - expected[i]));
      EXPECT_LT(worst, 1e-5);
    }
  }
}

// The ADAA transfer without oversampling has no jump: where a sample group
// crosses the knee (or the ceiling of the hard curve) by a hair, a change of
// 2e-9 in its level changes the output by no more than a few times that.
// Groups: alternating samples, a peak, a step, a zero crossing, either sign.
TEST_F(AudioEdges, WithoutOversamplingAdaaHasNoJumpAtTheKnee) {
  constexpr int kSteps = 100;
  constexpr double kStep = 2e-9;
  constexpr std::size_t kGap = 4;
  const std::vector<std::vector<double>> groups = {{1.0, -1.0, 1.0, -1.0, 1.0},
                                                   {0.5, 1.0, 0.5},
                                                   {0.0, 1.0, 1.0, 1.0, 0.0},
                                                   {-1.0, 1.0, 0.0},
                                                   {1.0, 0.9, -1.0},
                                                   {0.2, 1.0, -0.2}};
  const double default_knee = std::pow(10.0, -3.0 / 20.0);
  const std::pair<const char*, Params> curves[] = {
      {"hard", {{kSoftClipEnable, 0.0}}},
      {"Curve 0.1", {{kCurve, 0.1}}},
      {"Curve 0.5", {}},
      {"Curve 1.0", {{kCurve, 1.0}}},
      {"Curve 0.5, Inflate 50 %", {{kInflate, 0.5}, {kInflateEnable, 1.0}}}};
  for (const auto& [name, params] : curves) {
    for (const double level : {default_knee, 1.0}) {
      for (const double sign : {1.0, -1.0}) {
        for (const auto& group : groups) {
          // One group per level a_j = level + j * kStep, apart by silence.
          std::vector<double> input;
          for (int j = -kSteps; j <= kSteps; ++j) {
            const double a = sign * (level + j * kStep);
            for (const double g : group) input.push_back(g * a);
            input.insert(input.end(), kGap, 0.0);
          }
          const auto plugin = active(unoversampled(true), params);
          ASSERT_TRUE(plugin);
          const std::uint32_t latency = plugin->latency().value_or(0);
          const std::vector<double> out = play(*plugin, input);
          const std::size_t span = group.size() + kGap;
          double largest = 0.0;
          std::size_t at = 0;
          for (std::size_t i = latency + span; i < out.size(); ++i) {
            const double change = std::fabs(out[i] - out[i - span]);
            if (change > largest) {
              largest = change;
              at = i;
            }
          }
          SCOPED_TRACE(
              fmt::format("{}, level {}{}, group {}", name, sign > 0 ? "+" : "-", level, fmt::join(group, " ")));
          EXPECT_LT(largest, 1e-6) << "at input " << (at - latency) / span << " of the groups, output "
                                   << out[at - span] << " then " << out[at];
        }
      }
    }
  }
}

// Without oversampling, Inflate leaving 0 % does not step the ADAA output:
// the Inflate route fades its averaging in as the curve bends, as the
// curve-only route does, from a base that goes to the curve at x, so the two
// meet as Inflate goes to 0.
TEST_F(AudioEdges, WithoutOversamplingAdaaHasNoJumpAsInflateLeavesZero) {
  struct Case {
    double frequency;
    double peak;
    double curve;
  };
  const Case cases[] = {{12000.0, 0.85, 1.0}, {12000.0, 1.0, 1.0}, {8000.0, 0.85, 1.0}, {12000.0, 0.85, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} Hz, peak {}, Curve {}", c.frequency, c.peak, c.curve));
    const std::vector<double> input = sine<double>(c.frequency, c.peak, 4096, 44100.0);
    std::vector<double> outs[2];
    for (const int step : {0, 1}) {
      const auto plugin =
          active(unoversampled(true), {{kCurve, c.curve}, {kInflateEnable, 1.0}, {kInflate, step * 1e-7}}, 44100.0);
      ASSERT_TRUE(plugin);
      outs[step] = play(*plugin, input);
    }
    double largest = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i) largest = std::max(largest, std::fabs(outs[1][i] - outs[0][i]));
    EXPECT_LT(largest, 1e-5);
  }
}

// Plays `input` on both channels in blocks of `block` frames; the output of channel 0.
template <class T>
std::vector<T> play_in_blocks(HostedPlugin& plugin, const std::vector<T>& input, std::size_t block) {
  std::vector<T> out0(input.size()), out1(input.size());
  for (std::size_t at = 0; at < input.size(); at += block) {
    const auto frames = static_cast<std::uint32_t>(std::min(block, input.size() - at));
    const T* ins[2] = {input.data() + at, input.data() + at};
    T* outs[2] = {out0.data() + at, out1.data() + at};
    EXPECT_EQ(plugin.process(std::span<const T* const>(ins), std::span<T* const>(outs), frames), CLAP_PROCESS_CONTINUE);
  }
  return out0;
}

// Without oversampling, how the host splits the blocks changes nothing, even
// where a NaN or an infinity arrives as the last sample of a block (the one
// the route holds back for its look-ahead): ADAA on and off, both precisions.
TEST_F(AudioEdges, WithoutOversamplingBlockSizesChangeNothingAroundNonFiniteSamples) {
  const auto check = [&]<class T>(std::type_identity<T>) {
    std::vector<T> input = sine<T>(997.0, 2.0, 600);
    for (const std::size_t at : {11u, 47u, 48u, 200u, 201u, 333u}) {
      input[at] = at % 2 == 0 ? std::numeric_limits<T>::quiet_NaN() : std::numeric_limits<T>::infinity();
    }
    const auto same = [](T a, T b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    for (const bool adaa : {true, false}) {
      const auto whole = active(unoversampled(adaa));
      ASSERT_TRUE(whole);
      const std::vector<T> expected = play_in_blocks(*whole, input, kBlock);
      for (const std::size_t block : {1u, 2u, 3u, 12u, 48u, 67u}) {
        SCOPED_TRACE(fmt::format("{} bit, ADAA {}, blocks of {}", sizeof(T) * 8, adaa ? "on" : "off", block));
        const auto split = active(unoversampled(adaa));
        ASSERT_TRUE(split);
        const std::vector<T> out = play_in_blocks(*split, input, block);
        for (std::size_t i = 0; i < out.size(); ++i) {
          ASSERT_TRUE(same(out[i], expected[i])) << "sample " << i << ": " << out[i] << " against " << expected[i];
        }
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

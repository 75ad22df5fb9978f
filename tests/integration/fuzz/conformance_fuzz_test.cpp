// The shipped plug-in under a host conformance fuzzer's treatment: random
// sample rates (1 kHz to 200 kHz), port layouts, processing settings, block
// sizes, parameter and transport events, and inputs that are sometimes
// nothing but subnormal noise. No output sample may be NaN, infinite or
// subnormal, and the host's input buffers must come back untouched.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "product_harness.hpp"

namespace {

using clap_host_tool::HostedPlugin;
using clap_host_tool::PluginLibrary;

// The value also goes into the seed, so reordering these changes which sequences each precision
// runs. Mixed picks anew for each block, so one activated instance gets float and double blocks in
// turn.
enum class Precision { F32, F64, Mixed };

// kCount must stay last: block() draws a kind from 0 to kCount - 1, so a kind added before it is
// picked up without further change, though fill() gives silence for a kind it has no case for.
enum class InputKind { Loud, Quiet, SubnormalOnly, SubnormalSprinkled, Silence, kCount };

// Every random choice of a run comes from this one generator, so the seed fixes the whole
// sequence. Adding, removing or reordering a draw shifts all later ones and turns a known failing
// seed into a different run.
class Fuzzer {
 public:
  explicit Fuzzer(std::uint64_t seed) : rng_(seed) {}

  // Both ends are included, so an index into an array of six needs between(0, 5). lo must not
  // exceed hi.
  template <class I>
  I between(I lo, I hi) {
    return std::uniform_int_distribution<I>(lo, hi)(rng_);
  }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }

  // A subnormal of T (never zero), with a random sign.
  template <class T>
  T subnormal() {
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    // With the exponent bits all zero, any non-zero mantissa is a subnormal. Drawing from 1 up to
    // the full mantissa therefore covers them all and leaves out zero; as a float, bits of 1 give
    // 2^-149, the smallest.
    constexpr Bits kMantissa = static_cast<Bits>(sizeof(T) == 4 ? 0x007FFFFFull : 0x000FFFFFFFFFFFFFull);
    Bits bits = between<Bits>(1, kMantissa);
    // The sign is the top bit: bit 31 for float, bit 63 for double.
    if (chance(0.5)) bits |= Bits{1} << (sizeof(T) * 8 - 1);
    return std::bit_cast<T>(bits);
  }

  // The channel must already hold at least `frames` samples; with zero frames nothing is written.
  template <class T>
  void fill(std::vector<T>& channel, std::uint32_t frames, InputKind kind) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      T v = T(0);
      switch (kind) {
        case InputKind::Loud: v = static_cast<T>(uniform(-4.0, 4.0)); break;
        case InputKind::Quiet: v = static_cast<T>(uniform(-0.01, 0.01)); break;
        case InputKind::SubnormalOnly: v = subnormal<T>(); break;
        case InputKind::SubnormalSprinkled: v = chance(0.3) ? subnormal<T>() : static_cast<T>(uniform(-1.0, 1.0)); break;
        default: break;
      }
      channel[i] = v;
    }
  }

  // The processing settings of a restored project.
  product_harness::Blob settings() {
    static constexpr const char* kModes[] = {"off", "balanced", "quality", "custom", "ultra", "maximum"};
    static constexpr int kCustom[] = {2, 8, 32, 64};
    static constexpr const char* kStrict[] = {"off", "hard_clip", "limiter"};
    product_harness::Blob blob{{}, {{"vantrel.state-meta", R"({"device_schema_version":4})"}}};
    // Doubled braces are fmt's escape for a literal brace, and a bool prints as true or false,
    // which is valid JSON. The custom factor is drawn whatever the mode, so it also appears next
    // to modes other than "custom".
    blob.keys["vantrel.oversampling"] = fmt::format(
        R"({{"mode":"{}","custom_factor":{},"filter_order":8,"adaa_enabled":{},"strict_ceiling":"{}"}})",
        kModes[between(0, 5)], kCustom[between(0, 3)], chance(0.7), kStrict[between(0, 2)]);
    if (chance(0.4)) blob.keys["vantrel.phase-mode"] = R"({"value":"minimum_phase"})";
    return blob;
  }

  // The -1 fields address no particular note, port, channel or key. One value in ten is drawn from
  // -0.5 to 1.5, so some fall outside 0 to 1.
  clap_event_param_value_t param_event(std::uint32_t time) {
    clap_event_param_value_t e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = between<std::uint32_t>(0, 9);
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = chance(0.1) ? uniform(-0.5, 1.5) : uniform(0.0, 1.0);
    return e;
  }

  clap_event_transport_t transport(std::uint32_t time) {
    clap_event_transport_t t{};
    t.header = {sizeof t, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    // The flags are drawn apart from the fields, so a field may be filled while its flag says it
    // is absent, and the other way round.
    t.flags = between<std::uint32_t>(0, 0xFF);
    // CLAP carries positions as fixed-point integers, hence the scaling by the factor before the
    // cast.
    t.song_pos_beats = static_cast<clap_beattime>(uniform(0.0, 500.0) * CLAP_BEATTIME_FACTOR);
    t.song_pos_seconds = static_cast<clap_sectime>(uniform(0.0, 500.0) * CLAP_SECTIME_FACTOR);
    t.tempo = chance(0.1) ? 0.0 : uniform(20.0, 300.0);
    t.loop_start_beats = 0;
    t.loop_end_beats = 16 * CLAP_BEATTIME_FACTOR;
    t.bar_number = between(0, 200);
    t.tsig_num = static_cast<std::uint16_t>(between(1, 12));
    t.tsig_denom = static_cast<std::uint16_t>(chance(0.5) ? 4 : 8);
    return t;
  }

 private:
  std::mt19937_64 rng_;
};

// Zero of either sign passes, since it is classed FP_ZERO and not FP_SUBNORMAL.
template <class T>
bool clean(T v) {
  return std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL;
}

// The library is loaded once and shared by the tests of all precisions, while the sample and event
// buffers belong to one test and are reused from block to block.
class ConformanceFuzz : public ::testing::TestWithParam<Precision> {
 protected:
  static void SetUpTestSuite() {
    // Created before the library loads and deleted after it is gone, so it spans the library's
    // whole life.
    scratch_ = new product_harness::ScratchHome("vantrel-fuzz");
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

  // One block in precision T; checks the outputs and the inputs afterwards.
  template <class T>
  void block(HostedPlugin& plugin, Fuzzer& fuzz, std::uint32_t channels, std::uint32_t frames,
             const std::string& where) {
    auto& in = inputs<T>();
    auto& out = outputs<T>();
    const auto kind = static_cast<InputKind>(fuzz.between(0, static_cast<int>(InputKind::kCount) - 1));
    std::vector<const T*> ins;
    std::vector<T*> outs;
    for (std::uint32_t c = 0; c < channels; ++c) {
      // At least one element, so that a block of zero frames still passes a real pointer for each
      // channel.
      in[c].resize(std::max<std::uint32_t>(frames, 1));
      // Starting from NaN makes a sample the plug-in never writes fail the check below, just like
      // a bad one.
      out[c].assign(std::max<std::uint32_t>(frames, 1), std::numeric_limits<T>::quiet_NaN());
      fuzz.fill(in[c], frames, kind);
      ins.push_back(in[c].data());
      outs.push_back(out[c].data());
    }
    const auto before = in;

    // Events in time order: parameter values and transport changes.
    std::vector<std::uint32_t> times(static_cast<std::size_t>(fuzz.between(0, 6)));
    // With zero frames, frames - 1 would wrap to 4294967295, so such events get time 0.
    for (auto& t : times) t = frames > 0 ? fuzz.between<std::uint32_t>(0, frames - 1) : 0;
    std::sort(times.begin(), times.end());
    params_.clear();
    transports_.clear();
    // `events` points into these vectors. Without the reserve a push_back could reallocate and
    // leave earlier pointers dangling; times.size() is enough for either, even if all events are
    // of one type.
    params_.reserve(times.size());
    transports_.reserve(times.size());
    std::vector<const clap_event_header_t*> events;
    for (const std::uint32_t t : times) {
      if (fuzz.chance(0.25)) {
        transports_.push_back(fuzz.transport(t));
        events.push_back(&transports_.back().header);
      } else {
        params_.push_back(fuzz.param_event(t));
        events.push_back(&params_.back().header);
      }
    }
    const clap_event_transport_t block_transport = fuzz.transport(0);
    const auto status = plugin.process(std::span<const T* const>(ins), std::span<T* const>(outs), frames, events,
                                       fuzz.chance(0.7) ? &block_transport : nullptr);
    ASSERT_NE(status, CLAP_PROCESS_ERROR) << where;

    for (std::uint32_t c = 0; c < channels; ++c) {
      for (std::uint32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(clean(out[c][i])) << where << fmt::format(" input kind {} channel {} sample {}: ",
                                                             static_cast<int>(kind), c, i)
                                      << out[c][i];
      }
      // Bytes are compared, not values, because == would accept 0.0 rewritten as -0.0.
      ASSERT_EQ(std::memcmp(before[c].data(), in[c].data(), frames * sizeof(T)), 0)
          << where << " channel " << c << ": the input buffer was written";
    }
  }

  template <class T>
  std::array<std::vector<T>, 2>& inputs() {
    // The two branches return different types, so this must be decided at compile time.
    if constexpr (sizeof(T) == 8) return in64_; else return in32_;
  }
  template <class T>
  std::array<std::vector<T>, 2>& outputs() {
    if constexpr (sizeof(T) == 8) return out64_; else return out32_;
  }

  std::array<std::vector<float>, 2> in32_, out32_;
  std::array<std::vector<double>, 2> in64_, out64_;
  std::vector<clap_event_param_value_t> params_;
  std::vector<clap_event_transport_t> transports_;
  static inline product_harness::ScratchHome* scratch_ = nullptr;
  static inline PluginLibrary* library_ = nullptr;
};

TEST_P(ConformanceFuzz, OutputsAreCleanAndInputsUntouched) {
  constexpr int kRuns = 24;
  constexpr int kBlocksPerRun = 24;
  static constexpr std::uint32_t kMaxBlocks[] = {1, 16, 64, 333, 512, 1024, 2048};
  const Precision precision = GetParam();
  for (int run = 0; run < kRuns; ++run) {
    // The factor 1000 keeps the precisions' seeds apart as long as kRuns stays below it: F64, run
    // 3 gives 0x5eed0000 + 1003 = 0x5eed03eb.
    const std::uint64_t seed = 0x5eed0000u + static_cast<std::uint64_t>(precision) * 1000 + run;
    Fuzzer fuzz(seed);
    // Uniform in the logarithm, so low rates are tried as often as high ones: half the draws fall
    // below about 14.1 kHz, where a plain uniform draw would put half above 100 kHz.
    const double rate = std::round(std::exp(fuzz.uniform(std::log(1000.0), std::log(200000.0))));
    const std::uint32_t max_block = kMaxBlocks[fuzz.between(0, 6)];
    const std::uint32_t channels = fuzz.chance(0.3) ? 1 : 2;
    const std::string where = fmt::format("seed {:#x} rate {} max block {} channels {}", seed, rate, max_block, channels);
    SCOPED_TRACE(where);

    auto created = HostedPlugin::create(*library_);
    ASSERT_TRUE(created) << created.error();
    HostedPlugin& plugin = **created;
    ASSERT_TRUE(plugin.load_state(product_harness::encode(fuzz.settings())));
    // The port layout may change only while the plug-in is inactive, so this has to come before
    // activate().
    if (channels == 1) {
      ASSERT_TRUE(plugin.configure_main_ports(1));
    }
    if (fuzz.chance(0.15)) {
      ASSERT_TRUE(plugin.set_render_mode(true));
    }
    ASSERT_TRUE(plugin.activate(rate, max_block));
    for (int b = 0; b < kBlocksPerRun; ++b) {
      const std::uint32_t frames = fuzz.chance(0.05) ? 0 : fuzz.between<std::uint32_t>(1, max_block);
      const bool wide = precision == Precision::F64 || (precision == Precision::Mixed && fuzz.chance(0.5));
      if (wide) {
        block<double>(plugin, fuzz, channels, frames, where);
      } else {
        block<float>(plugin, fuzz, channels, frames, where);
      }
      // A failed ASSERT inside block() leaves only block(), so the test has to stop here itself.
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Precisions, ConformanceFuzz,
                         ::testing::Values(Precision::F32, Precision::F64, Precision::Mixed),
                         [](const auto& info) {
                           return std::string(info.param == Precision::F32   ? "F32"
                                              : info.param == Precision::F64 ? "F64"
                                                                             : "Mixed");
                         });

}  // namespace

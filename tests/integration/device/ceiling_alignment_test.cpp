// Automation of the curve and the strict ceiling on the shipped plug-in,
// driven through `clap_entry`: an event takes effect on the input sample it
// names in every shaping stage, and the strict ceiling limits each sample
// with the Ceiling that sample was shaped with, at every factor and phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
namespace ceiling_alignment {

using clap_host_tool::HostedPlugin;
using product_harness::Blob;
using product_harness::encode;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;
constexpr std::int64_t kRamp = 240;  // the parameter glide, 5 ms
constexpr clap_id kCeiling = 5, kCleanBelow = 4, kCurve = 9;

struct Route {
  const char* mode;
  std::uint32_t custom_factor;
  std::uint32_t factor;
  bool minimum_phase;
  std::uint32_t order = 8;

  std::string name() const {
    return fmt::format("{}x {} phase order {}", factor, minimum_phase ? "minimum" : "linear", order);
  }
};

// Every factor at linear phase, and minimum phase at three factors and both ends of the orders.
constexpr Route kRoutes[] = {
    {"off", 8, 1, false},        {"custom", 2, 2, false},  {"balanced", 8, 4, false},    {"custom", 8, 8, false},
    {"quality", 8, 16, false},   {"ultra", 8, 32, false},  {"maximum", 8, 64, false},    {"off", 8, 1, true},
    {"balanced", 8, 4, true, 6}, {"quality", 8, 16, true}, {"maximum", 8, 64, true, 12},
};

std::vector<std::uint8_t> state_for(const Route& r, const char* strict_ceiling) {
  Blob blob;
  blob.keys["vantrel.state-meta"] = R"({"device_schema_version":4})";
  blob.keys["vantrel.oversampling"] =
      fmt::format(R"({{"mode":"{}","custom_factor":{},"filter_order":{},"adaa_enabled":true,"strict_ceiling":"{}"}})",
                  r.mode, r.custom_factor, r.order, strict_ceiling);
  blob.keys["vantrel.phase-mode"] =
      fmt::format(R"({{"value":"{}"}})", r.minimum_phase ? "minimum_phase" : "linear_phase");
  return encode(blob);
}

struct Event {
  std::uint32_t time;
  clap_id param;
  double value;
};

struct Render {
  std::vector<double> out;  // channel 0
  std::uint32_t latency = 0;
};

// Dense programme: a few partials and noise, peaking at +3 dBFS.
std::vector<double> programme(std::size_t frames) {
  std::mt19937 random(76);
  std::vector<double> v(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double s = 0.0;
    for (const auto& [f, a] : {std::pair{97.0, 1.0}, {331.0, 0.6}, {1234.0, 0.4}, {4321.0, 0.25}}) {
      s += a * std::sin(2.0 * std::numbers::pi * f * t + f);
    }
    s += 0.3 * (static_cast<double>(random()) / 4294967295.0 - 0.5);
    v[i] = s;
  }
  const double peak = std::ranges::max(v, {}, [](double x) { return std::fabs(x); });
  for (double& x : v) x *= std::pow(10.0, 3.0 / 20.0) / std::fabs(peak);
  return v;
}

// The linear ceiling of input sample k when an event at `t0` sends the
// Ceiling from 0 dB to `to_db`: the glide starts on the event's own sample.
double ceiling_at(std::int64_t k, std::int64_t t0, double to_db) {
  const double progress = k < t0 ? 0.0 : std::min(1.0, static_cast<double>(k - t0 + 1) / kRamp);
  return std::pow(10.0, progress * to_db / 20.0);
}

// dB of the energy `y` takes away from `base` over [from, to), against the energy of `base`.
double removed_db(const std::vector<double>& base, const std::vector<double>& y, std::size_t from, std::size_t to) {
  double removed = 0.0, energy = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    removed += (base[i] - y[i]) * (base[i] - y[i]);
    energy += base[i] * base[i];
  }
  return 10.0 * std::log10(std::max(removed, 1e-30) / energy);
}

// The deepest a sample of `y` lies below the same sample of `base`, in dB, over [from, to).
double cut_db(const std::vector<double>& base, const std::vector<double>& y, std::size_t from, std::size_t to) {
  double deepest = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    if (std::fabs(base[i]) < 1e-3) continue;
    deepest = std::max(deepest, 20.0 * std::log10(std::fabs(base[i]) / std::max(std::fabs(y[i]), 1e-30)));
  }
  return deepest;
}

// `r` delayed by d samples.
std::vector<double> delayed(const std::vector<double>& r, std::size_t d) {
  std::vector<double> v(r.size(), 0.0);
  std::copy(r.begin(), r.end() - static_cast<std::ptrdiff_t>(d), v.begin() + static_cast<std::ptrdiff_t>(d));
  return v;
}

class CeilingAlignment : public product_harness::DevicePlugin {
 protected:
  // Plays `input` on both channels in blocks of kBlock with `events`, from a fresh instance.
  static Render render(const Route& route, const char* strict_ceiling, const std::vector<double>& input,
                       const std::vector<Event>& events) {
    Render r;
    const auto instance = DevicePlugin::instance();
    if (!instance) return r;
    HostedPlugin& plugin = *instance;
    EXPECT_TRUE(plugin.load_state(state_for(route, strict_ceiling)));
    EXPECT_TRUE(plugin.activate(kRate, kBlock));
    r.latency = plugin.latency().value_or(0);
    r.out.assign(input.size(), 0.0);
    std::vector<double> spare(kBlock);
    for (std::size_t at = 0; at < input.size(); at += kBlock) {
      const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, input.size() - at));
      std::vector<clap_event_param_value_t> block_events;
      for (const Event& e : events) {
        if (e.time < at || e.time >= at + frames) continue;
        clap_event_param_value_t v{};
        v.header = {sizeof v, static_cast<std::uint32_t>(e.time - at), CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE,
                    0};
        v.param_id = e.param;
        v.note_id = -1;
        v.port_index = -1;
        v.channel = -1;
        v.key = -1;
        v.value = e.value;
        block_events.push_back(v);
      }
      const double* ins[2] = {input.data() + at, input.data() + at};
      double* outs[2] = {r.out.data() + at, spare.data()};
      EXPECT_EQ(plugin.process(std::span<const double* const>(ins), std::span<double* const>(outs), frames,
                               std::span<const clap_event_param_value_t>(block_events)),
                CLAP_PROCESS_CONTINUE);
    }
    plugin.deactivate();
    return r;
  }
};

// One Ceiling event on a programme the curve clips. The strict ceiling off
// gives what the curve alone leaves; the hard clip must then take away only
// what passes the ceiling of the audio it clips (the curve's ceiling, the
// route's latency earlier), and the limiter as little as its look-ahead
// needs. Neither ever lets a sample past that ceiling.
TEST_F(CeilingAlignment, AFastCeilingMoveLimitsTheAudioItWasSetFor) {
  constexpr std::uint32_t kEvent = 2400;
  constexpr std::size_t kFrames = 4800;
  const std::vector<double> input = programme(kFrames);
  for (const double to_db : {-24.0, -12.0}) {
    const std::vector<Event> events{{kEvent, kCeiling, 1.0 + to_db / 24.0}};
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(fmt::format("{}, Ceiling to {} dB", route.name(), to_db));
      const Render off = render(route, "off", input, events);
      const Render hard = render(route, "hard_clip", input, events);
      const Render limiter = render(route, "limiter", input, events);
      ASSERT_EQ(off.latency, hard.latency);
      ASSERT_GT(limiter.latency, off.latency);
      const std::size_t look_ahead = limiter.latency - off.latency;
      const std::int64_t lag = off.latency;
      const std::size_t from = kEvent, to = kEvent + kRamp + 2 * limiter.latency + 480;

      // The hard clip fed the ceiling its audio was shaped with.
      std::vector<double> aligned = off.out;
      for (std::size_t i = 0; i < aligned.size(); ++i) {
        const double c = ceiling_at(static_cast<std::int64_t>(i) - lag, kEvent, to_db);
        aligned[i] = std::clamp(aligned[i], -c, c);
      }
      double worst_hard = 0.0, past = 0.0;
      for (std::size_t i = 0; i < kFrames; ++i) {
        worst_hard = std::max(worst_hard, std::fabs(hard.out[i] - aligned[i]));
        const double c = ceiling_at(static_cast<std::int64_t>(i) - lag, kEvent, to_db);
        past = std::max(past, std::fabs(hard.out[i]) / c);
        const double cl = ceiling_at(static_cast<std::int64_t>(i) - limiter.latency, kEvent, to_db);
        past = std::max(past, std::fabs(limiter.out[i]) / cl);
      }
      const std::vector<double> off_late = delayed(off.out, look_ahead);
      const double removed_hard = removed_db(off.out, hard.out, from, to);
      const double removed_aligned = removed_db(off.out, aligned, from, to);
      const double removed_limiter = removed_db(off_late, limiter.out, from, to);
      const double cut_hard = cut_db(off.out, hard.out, from, to);
      const double cut_aligned = cut_db(off.out, aligned, from, to);
      const double cut_limiter = cut_db(off_late, limiter.out, from, to);
      std::printf(
          "%-34s to %+5.1f dB: hard clip removes %6.1f dB (aligned %6.1f), cuts %5.2f dB (aligned %5.2f); "
          "limiter removes %6.1f dB, cuts %5.2f dB\n",
          route.name().c_str(), to_db, removed_hard, removed_aligned, cut_hard, cut_aligned, removed_limiter,
          cut_limiter);
      EXPECT_LE(worst_hard, 1e-6) << "the hard clip differs from the aligned one";
      EXPECT_LE(removed_hard, removed_aligned + 0.5);
      EXPECT_LE(cut_hard, cut_aligned + 0.1);
      // The limiter spreads each gain change over its look-ahead, so it takes
      // more than the hard clip, but never cuts deeper.
      EXPECT_LE(removed_limiter, removed_aligned + 9.0);
      EXPECT_LE(cut_limiter, cut_aligned + 0.05);
      EXPECT_LE(past, 1.0 + 1e-9) << "a sample passed the ceiling of its audio";
    }
  }
}

// A curve event takes effect on the input sample it names: an impulse a few
// samples before it plays exactly as without the event (Ceiling, Clean Below,
// Curve), one a few samples after it plays differently (Ceiling), on every
// route.
TEST_F(CeilingAlignment, ACurveEventTakesEffectOnTheInputSampleItNames) {
  constexpr std::uint32_t kEvent = 1200;
  constexpr std::size_t kFrames = 1800;
  struct Case {
    const char* name;
    clap_id param;
    double value;
  };
  const Case cases[] = {{"Ceiling", kCeiling, 0.0}, {"Clean Below", kCleanBelow, 0.0}, {"Curve", kCurve, 1.0}};
  for (const Route& route : kRoutes) {
    for (const Case& c : cases) {
      // A minimum-phase filter rings on after the impulse, over the lowered knee: it starts further back.
      for (const int offset : {route.minimum_phase ? -6 : -3, 12}) {
        // Past the event only the Ceiling moves the impulse's clip enough to be
        // seen this early in the glide.
        if (offset > 0 && c.param != kCeiling) continue;
        SCOPED_TRACE(fmt::format("{}, {} event, impulse {:+} samples from it", route.name(), c.name, offset));
        std::vector<double> input(kFrames, 0.0);
        input[static_cast<std::size_t>(kEvent + offset)] = 2.0;
        const Render plain = render(route, "off", input, {});
        const Render moved = render(route, "off", input, {{kEvent, c.param, c.value}});
        double peak = 0.0, difference = 0.0;
        for (std::size_t i = 0; i < kFrames; ++i) {
          peak = std::max(peak, std::fabs(plain.out[i]));
          difference = std::max(difference, std::fabs(moved.out[i] - plain.out[i]));
        }
        ASSERT_GT(peak, 0.5);
        if (offset < 0) {
          EXPECT_LE(difference / peak, 1e-9) << "the event reached an earlier input sample";
        } else {
          EXPECT_GE(difference / peak, 1e-3) << "the event did not reach a later input sample";
        }
      }
    }
  }
}

}  // namespace ceiling_alignment

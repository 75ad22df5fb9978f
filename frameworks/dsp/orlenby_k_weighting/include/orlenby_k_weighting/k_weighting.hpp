// K-weighting, the frequency weighting of loudness measurement: a high shelf
// of about +4 dB above 1.7 kHz, then a second-order high-pass at 38 Hz. Each
// stage is an analog prototype mapped to the sample rate by the bilinear
// transform, pre-warped at the stage's own frequency; at 48 kHz this gives
// the loudness standard's published coefficients.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <string_view>

namespace orlenby_k_weighting {

inline constexpr std::string_view kLogTarget = "orlenby_k_weighting";

// Shelf prototype: (Vh s^2 + Vb s / Q + 1) / (s^2 + s / Q + 1), s scaled to
// the shelf frequency, with Vh = 10^(gain / 20) and Vb = Vh^band_exponent.
inline constexpr double kShelfFrequencyHz = 1681.974450955533;
inline constexpr double kShelfGainDb = 3.999843853973347;
inline constexpr double kShelfQ = 0.7071752369554196;
inline constexpr double kShelfBandExponent = 0.4996667741545416;
// High-pass prototype: s^2 / (s^2 + s / Q + 1). Its numerator stays
// 1, -2, 1 after the transform (the standard's form), so its pass band sits
// a few hundredths of a dB above 0 dB, depending on the rate.
inline constexpr double kHighPassFrequencyHz = 38.13547087602444;
inline constexpr double kHighPassQ = 0.5003270373238773;

// Two doubles in one SSE2 register, each lane doing the scalar operation:
// the lane type that runs two filters with one instruction per step.
struct DoublePair {
  __m128d v;
  DoublePair(double x) noexcept : v(_mm_set1_pd(x)) {}  // both lanes
  DoublePair(double lane0, double lane1) noexcept : v(_mm_set_pd(lane1, lane0)) {}
  explicit DoublePair(__m128d x) noexcept : v(x) {}
  // p[0] in lane 0, p[1] in lane 1; and back.
  static DoublePair load(const double* p) noexcept { return DoublePair(_mm_loadu_pd(p)); }
  void store(double* p) const noexcept { _mm_storeu_pd(p, v); }
  double lane0() const noexcept { return _mm_cvtsd_f64(v); }
  double lane1() const noexcept { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
  friend DoublePair operator+(DoublePair a, DoublePair b) noexcept { return DoublePair(_mm_add_pd(a.v, b.v)); }
  friend DoublePair operator-(DoublePair a, DoublePair b) noexcept { return DoublePair(_mm_sub_pd(a.v, b.v)); }
  friend DoublePair operator*(DoublePair a, DoublePair b) noexcept { return DoublePair(_mm_mul_pd(a.v, b.v)); }
};

// Direct form I biquad over a lane type V (double, or DoublePair for two
// filters at once); the feedback coefficients are normalised (a0 = 1). Every
// V does the same operations in the same order, so a lane of a DoublePair
// filter gives the bits of the double filter with that lane's coefficients.
template <class V>
struct BiquadOf {
  V b0 = V(1.0), b1 = V(0.0), b2 = V(0.0), a1 = V(0.0), a2 = V(0.0);
  V x1 = V(0.0), x2 = V(0.0), y1 = V(0.0), y2 = V(0.0);

  V process(V x) noexcept {
    const V y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  void clear() noexcept { x1 = x2 = y1 = y2 = V(0.0); }
};
using Biquad = BiquadOf<double>;

// One channel's K-weighting filter. Once a sample leaves it non-finite it
// keeps doing so until cleared.
struct KWeighting {
  Biquad shelf;
  Biquad high_pass;

  // The filter for `sample_rate` (Hz, positive), with cleared state.
  static KWeighting design(double sample_rate) noexcept;

  double process(double x) noexcept { return high_pass.process(shelf.process(x)); }
  void clear() noexcept {
    shelf.clear();
    high_pass.clear();
  }
};

// Four K-weighting filters of one design, their memory held lane by lane: element k of
// each memory array is filter k's, so neighbouring filters move into and out of one
// vector register with one move per array, and nothing is packed. Filter k alone
// gives the bits of a KWeighting with its memory.
struct KWeightingQuad {
  struct Memory {
    alignas(32) double x1[4] = {};
    alignas(32) double x2[4] = {};
    alignas(32) double y1[4] = {};
    alignas(32) double y2[4] = {};
  };

  // Four cleared filters with the coefficients of `d`.
  explicit KWeightingQuad(const KWeighting& d) noexcept : coefficients(d) { coefficients.clear(); }

  // Filter k's next output, as KWeighting::process.
  double process(std::size_t k, double x) noexcept {
    return step(coefficients.high_pass, high_pass, k, step(coefficients.shelf, shelf, k, x));
  }
  void clear(std::size_t k) noexcept {
    for (Memory* m : {&shelf, &high_pass}) m->x1[k] = m->x2[k] = m->y1[k] = m->y2[k] = 0.0;
  }

  KWeighting coefficients;  // shared by the four; its own memory stays clear
  Memory shelf;
  Memory high_pass;

 private:
  // One biquad step of lane k, by the biquad's own process().
  static double step(const Biquad& c, Memory& m, std::size_t k, double x) noexcept {
    Biquad b = c;
    b.x1 = m.x1[k];
    b.x2 = m.x2[k];
    b.y1 = m.y1[k];
    b.y2 = m.y2[k];
    const double y = b.process(x);
    m.x1[k] = b.x1;
    m.x2[k] = b.x2;
    m.y1[k] = b.y1;
    m.y2[k] = b.y2;
    return y;
  }
};

// Two K-weighting filters run as one: lane 0 is `first`, lane 1 `second`,
// coefficients and memory included. Each lane's output has the bits of its
// own filter's process(). A pair is taken from two filters and put back into
// them; while it runs, it is the filters' only state.
class KWeightingPair {
 public:
  KWeightingPair(const KWeighting& first, const KWeighting& second) noexcept
      : shelf_(pack(first.shelf, second.shelf)), high_pass_(pack(first.high_pass, second.high_pass)) {}

  // Filters `first` and first + 1 of a quad (first is 0 or 2).
  KWeightingPair(const KWeightingQuad& quad, std::size_t first) noexcept
      : shelf_(load(quad.coefficients.shelf, quad.shelf, first)),
        high_pass_(load(quad.coefficients.high_pass, quad.high_pass, first)) {}

  DoublePair process(DoublePair x) noexcept { return high_pass_.process(shelf_.process(x)); }

  // The pair's memory back into the two filters.
  void store(KWeighting& first, KWeighting& second) const noexcept {
    unpack(shelf_, first.shelf, second.shelf);
    unpack(high_pass_, first.high_pass, second.high_pass);
  }
  // The pair's memory back into filters `first` and first + 1 of a quad.
  void store(KWeightingQuad& quad, std::size_t first) const noexcept {
    unload(shelf_, quad.shelf, first);
    unload(high_pass_, quad.high_pass, first);
  }
  // Clears the memory of both lanes.
  void clear() noexcept {
    shelf_.clear();
    high_pass_.clear();
  }

 private:
  static BiquadOf<DoublePair> pack(const Biquad& a, const Biquad& b) noexcept {
    return {{a.b0, b.b0}, {a.b1, b.b1}, {a.b2, b.b2}, {a.a1, b.a1}, {a.a2, b.a2},
            {a.x1, b.x1}, {a.x2, b.x2}, {a.y1, b.y1}, {a.y2, b.y2}};
  }
  static void unpack(const BiquadOf<DoublePair>& pair, Biquad& a, Biquad& b) noexcept {
    a = {pair.b0.lane0(), pair.b1.lane0(), pair.b2.lane0(), pair.a1.lane0(), pair.a2.lane0(),
         pair.x1.lane0(), pair.x2.lane0(), pair.y1.lane0(), pair.y2.lane0()};
    b = {pair.b0.lane1(), pair.b1.lane1(), pair.b2.lane1(), pair.a1.lane1(), pair.a2.lane1(),
         pair.x1.lane1(), pair.x2.lane1(), pair.y1.lane1(), pair.y2.lane1()};
  }

  static BiquadOf<DoublePair> load(const Biquad& c, const KWeightingQuad::Memory& m, std::size_t first) noexcept {
    return {c.b0,
            c.b1,
            c.b2,
            c.a1,
            c.a2,
            DoublePair::load(m.x1 + first),
            DoublePair::load(m.x2 + first),
            DoublePair::load(m.y1 + first),
            DoublePair::load(m.y2 + first)};
  }
  static void unload(const BiquadOf<DoublePair>& pair, KWeightingQuad::Memory& m, std::size_t first) noexcept {
    pair.x1.store(m.x1 + first);
    pair.x2.store(m.x2 + first);
    pair.y1.store(m.y1 + first);
    pair.y2.store(m.y2 + first);
  }

  BiquadOf<DoublePair> shelf_;
  BiquadOf<DoublePair> high_pass_;
};

}  // namespace orlenby_k_weighting

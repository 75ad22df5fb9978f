// K-weighting, the frequency weighting of loudness measurement: a high shelf
// of about +4 dB above 1.7 kHz, then a second-order high-pass at 38 Hz. Each
// stage is an analog prototype mapped to the sample rate by the bilinear
// transform, pre-warped at the stage's own frequency; at 48 kHz this gives
// the loudness standard's published coefficients.
#pragma once

#include <emmintrin.h>

#include <cmath>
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

// Two K-weighting filters run as one: lane 0 is `first`, lane 1 `second`,
// coefficients and memory included. Each lane's output has the bits of its
// own filter's process(). A pair is taken from two filters and put back into
// them; while it runs, it is the filters' only state.
class KWeightingPair {
 public:
  KWeightingPair(const KWeighting& first, const KWeighting& second) noexcept
      : shelf_(pack(first.shelf, second.shelf)), high_pass_(pack(first.high_pass, second.high_pass)) {}

  DoublePair process(DoublePair x) noexcept { return high_pass_.process(shelf_.process(x)); }

  // The pair's memory back into the two filters.
  void store(KWeighting& first, KWeighting& second) const noexcept {
    unpack(shelf_, first.shelf, second.shelf);
    unpack(high_pass_, first.high_pass, second.high_pass);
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

  BiquadOf<DoublePair> shelf_;
  BiquadOf<DoublePair> high_pass_;
};

}  // namespace orlenby_k_weighting

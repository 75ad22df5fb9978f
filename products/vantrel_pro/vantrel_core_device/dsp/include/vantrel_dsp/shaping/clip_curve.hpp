// The clip curve, the inflator and their exact antiderivative: the
// per-sample arithmetic of the oversampled shaping kernels.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vantrel_pro_core_device::shaping {

// One clip-curve record per base-rate sample, in the sample precision.
template <typename T>
struct ClipCurveParams {
  T knee{};        // P: where the curve leaves the identity
  T ceiling{};     // O: output ceiling, linear amplitude
  T knee_width{};  // Q: input width of the soft knee, (O - P) * k
  T exponent{};    // L: k / (k - 1)
  bool hard{};     // no usable knee: a hard clip at O

  template <typename U>
  ClipCurveParams<U> cast() const {
    return {static_cast<U>(knee), static_cast<U>(ceiling), static_cast<U>(knee_width), static_cast<U>(exponent), hard};
  }
};

// One inflator record per base-rate sample: the shape polynomial and its mix
// (0 or less, or NaN, turns the inflator off).
template <typename T>
struct InflatorParams {
  T a{}, b{}, c{}, d{};
  T mix{};

  template <typename U>
  InflatorParams<U> cast() const {
    return {static_cast<U>(a), static_cast<U>(b), static_cast<U>(c), static_cast<U>(d), static_cast<U>(mix)};
  }
};

// Float equality of every field (NaN never equal).
template <typename T>
bool same_curve(const ClipCurveParams<T>& x, const ClipCurveParams<T>& y) {
  return x.hard == y.hard && x.knee == y.knee && x.ceiling == y.ceiling && x.knee_width == y.knee_width &&
         x.exponent == y.exponent;
}
template <typename T>
bool same_inflator(const InflatorParams<T>& x, const InflatorParams<T>& y) {
  return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.mix == y.mix;
}

// Clamp that never traps: NaN passes through, NaN or crossed bounds give a
// defined value instead of an assertion.
template <typename T>
inline T clamp_nan_safe(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// unit_power takes t * t for pow(t, 2) when the exact square lies within
// kSquareTieMargin ULP of it: no other double is then within 1 - 0.48 = 0.52
// ULP of the exact value. glibc bounds pow's error by 0.509 ULP (exp) plus
// |y log x| x 1.5 x 2^-68 x 2^53 (log): at most 0.5123 ULP while t >= 2^-20,
// so pow returns the same bits. Below 2^-20, or near a tie, pow answers.
inline constexpr double kSquareTieMargin = 0.48;
inline constexpr double kSquareLow = 0x1p-20;

// std::pow(t, e) for t in [0, 1], with the square of the default curve (e == 2)
// taken directly when its rounding is clear of a tie; otherwise pow answers.
inline double unit_power(double t, double e) {
  if (e == 2.0 && t >= kSquareLow && t < 1.0) {
    const double p = t * t;
    // Dekker's product: t * t == p + err exactly (no fused multiply-add here).
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double c = kSplit * t;
    const double hi = c - (c - t);
    const double lo = t - hi;
    const double err = (((hi * hi - p) + hi * lo) + hi * lo) + lo * lo;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(p);
    if ((bits & 0x000FFFFFFFFFFFFFull) != 0) {  // not a power of two: the same ULP on both sides
      const double ulp = std::bit_cast<double>(bits + 1) - p;
      if (std::fabs(err) < kSquareTieMargin * ulp) return p;
    }
  }
  return std::pow(t, e);
}

// std::pow for the curve's own precision: the double form above; in float the
// default curve's square is the float product, the correctly rounded square on
// every system (a C library's powf may miss it by a step, and not in the same
// places as another's), and powf answers for any other exponent.
inline double curve_power(double t, double e) { return unit_power(t, e); }
inline float curve_power(float t, float e) { return e == 2.0f ? t * t : std::pow(t, e); }

template <typename T>
inline bool inflator_active(const InflatorParams<T>& inf, T ceiling) {
  return ceiling > T(0) && inf.mix > T(0);
}

// f(v) for v >= 0 (NaN: O for a hard curve, NaN for a soft one).
template <typename T>
inline T curve_magnitude(T v, const ClipCurveParams<T>& r) {
  if (r.hard) return v < r.ceiling ? v : r.ceiling;
  if (v <= r.knee) return v;
  if (v >= r.knee + r.knee_width) return r.ceiling;
  const T t = clamp_nan_safe((v - r.knee) / r.knee_width, T(0), T(1));
  const T y = v - (r.knee_width / r.exponent) * curve_power(t, r.exponent);
  return y > r.ceiling ? r.ceiling : y;  // rounding near the knee's end can pass O by a few ULP
}

// sign(x) * f(|x|), the sign taken from the sign bit; NaN stays NaN.
template <typename T>
inline T curve(T x, const ClipCurveParams<T>& r) {
  if (std::isnan(x)) return x;
  return std::copysign(curve_magnitude(std::fabs(x), r), x);
}

// The inflator on a clipped value y (unchanged when it is off).
template <typename T>
inline T inflate(T y, T ceiling, const InflatorParams<T>& inf) {
  if (!inflator_active(inf, ceiling)) return y;
  const T u = clamp_nan_safe(y / ceiling, T(-1), T(1));
  const T s = std::fabs(u);
  const T q = (T(1) - s) * s;
  const T p = ((inf.c * s + inf.b) * s + inf.a) * s - inf.d * (q * q);
  const T w = clamp_nan_safe(u + inf.mix * (std::copysign(std::fabs(p), u) - u), T(-1), T(1));
  return ceiling * w;
}

// The antiderivative of the curve alone, Gc(v) for v >= 0, in 64 bits.
// Built once per record; the constants of the region above the knee are
// folded in advance.
struct CurveAntiderivative {
  bool hard{};
  double knee{}, ceiling{}, knee_width{}, exponent{};
  double k{};      // Q^2 / ((L + 1) L)
  double end{};    // P + Q
  double upper{};  // (P+Q)^2 / 2 - K te^L te - O (P+Q)

  // Inline, always: a ramp builds one for every record.
  [[gnu::always_inline]] explicit CurveAntiderivative(const ClipCurveParams<double>& r);

  double operator()(double v) const {
    if (hard) return v <= ceiling ? (v * v) / 2.0 : ceiling * v - (ceiling * ceiling) / 2.0;
    if (v <= knee) return (v * v) / 2.0;
    if (v < end) {
      const double t = clamp_nan_safe((v - knee) / knee_width, 0.0, 1.0);
      return (v * v) / 2.0 - k * unit_power(t, exponent) * t;
    }
    return ceiling * v + upper;
  }
};

[[gnu::always_inline]] inline CurveAntiderivative::CurveAntiderivative(const ClipCurveParams<double>& r)
    : hard(r.hard),
      knee(r.knee),
      ceiling(r.ceiling),
      knee_width(r.knee_width),
      exponent(r.exponent),
      end(r.knee + r.knee_width) {
  // A hard clip reads the ceiling alone: k and upper stay 0, and a ramp's
  // hard records take no division and no power here.
  if (hard) return;
  k = (r.knee_width * r.knee_width) / ((r.exponent + 1.0) * r.exponent);
  // (end - knee) / knee_width, with no division where the two are one
  // finite, non-zero value (a quotient of 1 exactly), as they are but where
  // rounding moves the knee's end.
  const double span = end - knee;
  const bool whole =
      span == knee_width && std::fabs(knee_width) > 0.0 && std::fabs(knee_width) <= std::numeric_limits<double>::max();
  const double te = whole ? 1.0 : clamp_nan_safe(span / knee_width, 0.0, 1.0);
  // te is 1 but where rounding moves the knee's end: pow(1, L) is 1 for every
  // L, so a ramping record's rebuild takes no power there.
  const double te_power = te == 1.0 ? 1.0 : unit_power(te, exponent);
  upper = ((end * end) / 2.0 - k * te_power * te) - ceiling * end;
}

// The exact antiderivative G(v) of inflate(f(z)) from 0 to v, v >= 0, with
// the inflator in its polynomial form.
struct Antiderivative {
  enum Mode : std::uint8_t { kPolynomial = 0, kSoftKnee = 1, kNotBuilt = 2 };

  std::uint8_t mode = kNotBuilt;
  // A soft knee's series (and the value past it) left to complete_knee: only
  // the polynomial below the knee and the line functions may be used then.
  bool knee_pending = false;
  std::array<double, 5> shape{};  // the inflator as a polynomial in y, h[n] y^n
  double knee{}, knee_width{}, exponent{};
  double knee_value{};
  std::array<std::array<double, 5>, 5> series{};  // series[j][i], zero where j + i > 4
  double poly_limit{};
  std::array<double, 4> poly{};  // coefficients of v^2, v^3, v^4, v^5
  double end{};
  double end_value{};
  double slope{};

  // The inflator's polynomial as if the curve were the identity, v >= 0,
  // and its antiderivative. Past the ceiling it goes on along its own
  // quadratic there up to the top of that parabola, then level: so it neither
  // bends back down nor clips where only an interval's end reaches.
  double line_end{};        // O
  double line_rise{};       // the polynomial's slope at O
  double line_bend{};       // its second derivative at O
  double line_reach{};      // how far past O it still rises (infinite when it never tops)
  double line_end_value{};  // polynomial(O)

  double line(double v) const {
    if (v <= line_end) {
      return (((5.0 * poly[3] * v + 4.0 * poly[2]) * v + 3.0 * poly[1]) * v + 2.0 * poly[0]) * v;
    }
    const double w = std::min(v - line_end, line_reach);
    return slope + (line_rise + line_bend * w / 2.0) * w;
  }
  double line_antiderivative(double v) const {
    if (v <= line_end) return polynomial(v);
    const double over = v - line_end;
    const double w = std::min(over, line_reach);
    const double risen = line_end_value + (slope + (line_rise / 2.0 + line_bend * w / 6.0) * w) * w;
    return over > w ? risen + line(v) * (over - w) : risen;
  }

  double polynomial(double v) const {
    const double v2 = v * v;
    const double v3 = v2 * v;
    const double v4 = v3 * v;
    const double v5 = v4 * v;
    return poly[0] * v2 + poly[1] * v3 + poly[2] * v4 + poly[3] * v5;
  }

  double evaluate(double v) const {
    if (v <= poly_limit) return polynomial(v);
    if (mode != kSoftKnee || v >= end) return end_value + (v - end) * slope;
    const double t = clamp_nan_safe((v - knee) / knee_width, 0.0, 1.0);
    const double g = unit_power(t, exponent);
    // sum over j of g^j * sum over i of s[j][i] t^(i+1), Horner in both,
    // written out so that the five inner sums run side by side (each step as
    // a loop from 0 would take it, the same roundings).
    const auto& s = series;
    const double z = 0.0;
    const double inner4 = (z + s[4][0]) * t;
    const double inner3 = ((z + s[3][1]) * t + s[3][0]) * t;
    const double inner2 = (((z + s[2][2]) * t + s[2][1]) * t + s[2][0]) * t;
    const double inner1 = ((((z + s[1][3]) * t + s[1][2]) * t + s[1][1]) * t + s[1][0]) * t;
    const double inner0 = (((((z + s[0][4]) * t + s[0][3]) * t + s[0][2]) * t + s[0][1]) * t + s[0][0]) * t;
    const double acc = (((((z * g + inner4) * g + inner3) * g + inner2) * g + inner1) * g) + inner0;
    return knee_value + acc;
  }
};

// When build_antiderivative works out a soft knee's series: at once, or when
// the first sample reaches the knee (complete_knee). While the records ramp,
// a new antiderivative is built for every sample, and most of the series'
// cost is saved on the samples that never reach the knee.
enum class KneeSeries : std::uint8_t { kNow, kWhenReached };

Antiderivative build_antiderivative(const ClipCurveParams<double>& curve, const InflatorParams<double>& inflator,
                                    KneeSeries when = KneeSeries::kNow);

// Works out a pending knee series; the same values as building it at once.
void complete_knee(Antiderivative& g);

// What a centred sample's share goes by: the parabola_peak of it and its
// neighbours and their own largest magnitude, each the greatest of this
// sample's and those of the kBefore samples before it. The peak of a tone
// near the top of the band then sets one share for its whole cycle (4.4
// samples for 20 kHz at 88.2 kHz). Taken from three samples alone, the share
// of such a tone on an offset rises at its one peak and falls at the other
// within each cycle, and that switching aliases more than the static curve.
// A sample's own NaN gives NaN; a NaN among the samples before counts as
// nothing. Owned by one channel's ShapingState; audio thread only.
struct HeldPeaks {
  double peak;
  double largest;
};
class RecentPeaks {
 public:
  static constexpr std::size_t kBefore = 3;

  // held[j] for the samples' own peaks[j] and largest[j], j < n; these
  // samples then count as the ones before.
  void hold(const double* peaks, const double* largest, HeldPeaks* held, std::size_t n) {
    static_assert(kBefore == 3, "the samples before are kept in three registers each");
    double p1 = peaks_[0], p2 = peaks_[1], p3 = peaks_[2];
    double l1 = largest_[0], l2 = largest_[1], l3 = largest_[2];
    for (std::size_t j = 0; j < n; ++j) {
      const double p = peaks[j];
      const double l = largest[j];
      held[j] = {own_or_before(p, own_or_before(p1, own_or_before(p2, p3))),
                 own_or_before(l, own_or_before(l1, own_or_before(l2, l3)))};
      p3 = p2;
      p2 = p1;
      p1 = std::isnan(p) ? 0.0 : p;
      l3 = l2;
      l2 = l1;
      l1 = std::isnan(l) ? 0.0 : l;
    }
    peaks_ = {p1, p2, p3};
    largest_ = {l1, l2, l3};
  }
  HeldPeaks hold(double peak, double largest) {
    HeldPeaks held;
    hold(&peak, &largest, &held, 1);
    return held;
  }
  // As if the samples before were all 0: a fresh channel, or a run that
  // did not go through the centred route.
  void clear() { *this = RecentPeaks{}; }

 private:
  // NaN if `own` is.
  static double own_or_before(double own, double before) { return before > own ? before : own; }

  std::array<double, kBefore> peaks_{};    // newest first, never NaN
  std::array<double, kBefore> largest_{};  // newest first, never NaN
};

// Per-channel memory of the full-ADAA path and the centred route; 64-bit in
// both precisions.
struct ShapingState {
  bool has_previous = false;
  double previous_x = 0.0;
  double previous_value = 0.0;
  Antiderivative antiderivative{};
  ClipCurveParams<double> cached_curve{};
  InflatorParams<double> cached_inflator{};
  RecentPeaks recent{};

  // Back to a fresh engine's state: nothing cached, nothing built.
  void clear() { *this = ShapingState{}; }
};

// One full-ADAA output sample for input x after x1, all in 64 bits.
double adaa_step(ShapingState& state, double x, double x1, const ClipCurveParams<double>& curve,
                 const InflatorParams<double>& inflator);

// adaa_step in two halves, for a run of samples that share their records:
// rebuild the cached antiderivative when the records differ from it, then the
// per-sample quotient (which assumes the cache holds these records).
void ensure_antiderivative(ShapingState& state, const ClipCurveParams<double>& curve,
                           const InflatorParams<double>& inflator, KneeSeries when = KneeSeries::kNow);
double adaa_quotient(ShapingState& state, double x, double x1, const ClipCurveParams<double>& curve,
                     const InflatorParams<double>& inflator);

// Whether [lo, hi] lies where the shaped curve is flat: both ends at or past
// `flat` (where the curve reaches the ceiling) on the same side. NaN: no.
inline bool on_flat_part(double lo, double hi, double flat) {
  return (lo >= flat && hi >= flat) || (lo <= -flat && hi <= -flat);
}

// The interval a centred ADAA sample x averages over, from the samples
// before and after it: [x - |h|, x + |h|] with h = 0.93 (next - previous) / 4,
// a little narrower than the central difference's half-width. The full width
// dulls a high tone driven far past the ceiling by up to 0.33 dB more than
// the static curve does; at 0.93 of it that stays under 0.3 dB and the mean
// still takes most of the aliasing away. A NaN among them gives NaN ends.
struct CentredInterval {
  double lo;
  double hi;
};
inline constexpr double kCentredHalfWidth = 0.93 / 4.0;  // of next - previous
inline CentredInterval centred_interval(double previous, double x, double next) {
  const double half = std::fabs((next - previous) * kCentredHalfWidth);
  return {x - half, x + half};
}

// The largest magnitude between the outer two of three samples on the
// parabola through them: their own largest, `largest`, or the vertex's
// where the vertex lies strictly between the outer two. It follows the peak
// a high tone reaches between its samples, where the samples' own largest
// swings by dB from cycle to cycle as the tone slides past them. Continuous
// in the samples: at the outer samples the vertex's value is theirs.
inline double parabola_peak(double previous, double x, double next, double largest) {
  const double slope = (next - previous) / 2.0;  // q(t) = x + slope t + bend t^2, t = -1, 0, 1
  const double bend = (next + previous) / 2.0 - x;
  if (!(std::fabs(slope) < 2.0 * std::fabs(bend))) return largest;
  return std::max(largest, std::fabs(x - slope * slope / (4.0 * bend)));
}

// The share of the centred mean a sample takes, the rest being its base
// value, for one record, from its HeldPeaks. It rises from 0 where the peak
// reaches the onset to 1 over a fade width of that level (2 dB of a hard
// curve's ceiling; 2.5 dB of a soft curve's onset). A hard curve's onset is
// its ceiling. A soft curve's is where its bend begins to tell: the knee
// moved up by its width times 0.05^(k - 1), which is the knee itself for the
// gentlest curve and near its end for a knee that bends late, so a share
// follows where the signal meets the bend, not where only an interval's end
// reaches it, and a gentle knee takes the mean early, before the curve and
// its mean part. The share is also held to how far the largest magnitude m
// has passed `identity`, in full from a tenth of a dB past it: while m is
// within it the value is x itself, and a peak seen only between the samples
// cannot pull them off it at once. Below the onset the value is the curve
// at x. With the inflator on, a share is held up to a `floor`
// (inflator_share_floor) where the peak passes `identity`, in full from
// half a dB past it, so a tone just past a gentle knee keeps the curve's own
// share and one that only reaches a hard curve's ceiling keeps the static
// composite. One pow per record; NaN gives 1.
struct CentredShare {
  double identity{};  // the curve is x itself up to here: the knee, or a hard curve's ceiling
  double onset{};
  double per_fade{};   // 1 / (the fade width times the onset)
  double per_past{};   // 1 / (a tenth of a dB of `identity`)
  double per_reach{};  // 1 / (half a dB of `identity`)

  explicit CentredShare(const ClipCurveParams<double>& r) {
    constexpr double kHardFade = 0.25892541179416728;    // 10^(2/20) - 1
    constexpr double kSoftFade = 0.33352143216332402;    // 10^(2.5/20) - 1
    constexpr double kPastFade = 0.011579454259898592;   // 10^(0.1/20) - 1
    constexpr double kReachFade = 0.059253725177288885;  // 10^(0.5/20) - 1
    constexpr double kBendOnset = 0.05;
    if (r.hard) {
      identity = onset = r.ceiling;
      per_fade = 1.0 / (kHardFade * r.ceiling);
    } else {
      identity = r.knee;
      // k - 1 = 1 / (L - 1), for the curve's exponent L = k / (k - 1).
      onset = std::min(r.ceiling, r.knee + r.knee_width * std::pow(kBendOnset, 1.0 / (r.exponent - 1.0)));
      per_fade = 1.0 / (kSoftFade * onset);
    }
    per_past = 1.0 / (kPastFade * identity);
    per_reach = 1.0 / (kReachFade * identity);
  }

  double operator()(HeldPeaks held, double floor = 0.0) const {
    double share = 0.0;
    if (!(held.largest <= identity) && !(held.peak <= onset)) {
      const double fade = (held.peak - onset) * per_fade;
      const double past = (held.largest - identity) * per_past;
      share = (fade < 1.0 ? fade : 1.0) * (past < 1.0 ? past : 1.0);
    }
    if (floor > 0.0 && !(held.peak <= identity)) {
      const double reach = (held.peak - identity) * per_reach;
      share = std::max(share, floor * (reach < 1.0 ? reach : 1.0));
    }
    return share;
  }
};

// The least share of the centred mean a sample takes with the inflator on
// (where it holds: CentredShare). The inflator bends the whole range, not
// only the curve's knee, so a share that follows the level alone leaves a
// loud inflated tone switching between its base value and the mean from
// cycle to cycle. None below an Inflate of 10 %, where the composite is
// still nearly the curve; rising to the whole mean at 40 %.
inline double inflator_share_floor(const InflatorParams<double>& inflator) {
  const double floor = (inflator.mix - 0.1) / 0.3;
  return floor <= 0.0 ? 0.0 : (floor < 1.0 ? floor : 1.0);
}

// The base value of a centred sample with the inflator on: the inflator's
// own mean over [lo, hi] as if the curve were the identity there, moved by
// the static composite's departure from that inflator at x. So it smooths
// the inflator's polynomial without taking in the curve's bend beyond the
// samples, and an interval narrower than 1e-6 gives the static composite
// itself. Bounded [lo, hi] only (the callers' share is below 1).
inline double inflator_base(const Antiderivative& g, double lo, double x, double hi, const ClipCurveParams<double>& r,
                            const InflatorParams<double>& inflator) {
  const double dx = hi - lo;
  if (!(dx >= 1e-6)) return inflate(curve(x, r), r.ceiling, inflator);
  const double mean = (g.line_antiderivative(std::fabs(hi)) - g.line_antiderivative(std::fabs(lo))) / dx;
  // Where the curve is the identity at x the static composite is the inflator
  // itself; elsewhere the composite is that polynomial of the curve's value.
  const double a = std::fabs(x);
  if (a <= (r.hard ? r.ceiling : r.knee)) return mean;
  return mean + (std::copysign(g.line(curve_magnitude(a, r)), x) - std::copysign(g.line(a), x));
}

// The centred ADAA value at x, between `previous` and `next`, all in 64
// bits: the composite's mean over the centred interval, clamped to the
// ceiling. An interval narrower than 1e-6, wider than any double or on the
// flat part takes the static composite at x. Uses the antiderivative `g` as
// built for these records.
double centred_adaa_value(const Antiderivative& g, double previous, double x, double next,
                          const ClipCurveParams<double>& curve, const InflatorParams<double>& inflator);

}  // namespace vantrel_pro_core_device::shaping

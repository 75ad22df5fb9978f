#include "vantrel_dsp/shaping/shaping_kernels.hpp"

#include <pmmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "curve_adaa_lanes.hpp"
#include "foundation/fatal.hpp"

namespace vantrel_pro_core_device::shaping {

namespace {

constexpr double kAdaaMinStep = 1e-6;

// Threshold below which an inflator-free record is the identity.
template <typename T>
T linear_limit(const ClipCurveParams<T>& r) {
  return r.hard ? r.ceiling : r.knee;
}

template <typename T>
std::uint8_t chunk_activity(T chunk_peak, const ClipCurveParams<T>& r) {
  if (r.hard) return chunk_peak >= r.ceiling - T(1e-5) ? 2 : 0;
  if (chunk_peak >= (r.knee + r.knee_width) - T(1e-5)) return 2;
  return chunk_peak > r.knee ? 1 : 0;
}

// Running peaks of one call: input and static curve (before inflator and
// ADAA). The curve is non-decreasing in |x|, so a chunk's curve peak is the
// curve of the chunk's input peak.
template <typename T>
struct Peaks {
  T in = T(0);
  T curve = T(0);
  std::uint8_t activity = 0;

  void add_chunk(T chunk_peak, const ClipCurveParams<T>& r) {
    if (chunk_peak > in) in = chunk_peak;
    // Past where the curve is the identity it never exceeds O: once the
    // curve peak has reached O, such a chunk cannot raise it.
    if (!(curve >= r.ceiling) || chunk_peak <= (r.hard ? r.ceiling : r.knee)) {
      const T c = curve_magnitude(chunk_peak, r);
      if (c > curve) curve = c;
    }
    activity = std::max(activity, chunk_activity(chunk_peak, r));
  }

  // add_chunk for a chunk whose every sample lies where r is the identity
  // (at most linear_limit(r)): its curve peak is its input peak.
  void add_linear_chunk(T chunk_peak, const ClipCurveParams<T>& r) {
    if (chunk_peak > in) in = chunk_peak;
    if (chunk_peak > curve) curve = chunk_peak;
    activity = std::max(activity, chunk_activity(chunk_peak, r));
  }

  // Once the curve peak has reached O, a chunk of record r can raise the
  // input peak and the activity alone, and both by its input peak: chunks
  // then count as one with the largest input peak among them.
  bool at_ceiling(const ClipCurveParams<T>& r) const { return curve >= r.ceiling; }

  ShapingReport report() const {
    ShapingReport out;
    out.activity = activity;
    if (in > T(0) && curve > T(0)) {
      const T db = T(20) * std::log10(in / curve);
      out.gain_reduction_db = static_cast<double>(db > T(0) ? db : T(0));
    }
    return out;
  }
};

template <typename T>
inline void track(T& peak, T x) {
  const T a = std::fabs(x);
  if (a > peak) peak = a;
}

// The ADAA delta of a piece and the peak of its input, four floats or two
// doubles at a time with the scalar operations per lane: for each j,
// d[j] = (|x[j]| <= limit && |x[j - 1]| <= limit) ? 0 : y[j] - (x[j - 1] + x[j]) / 2
// (x[-1] is readable; a NaN limit never counts as quiet), and peak takes
// |x[j]| when greater (a NaN never). `d` may be null: then the peak alone.
struct FloatLanes {
  using V = __m128;
  static constexpr std::size_t kLanes = 4;
  static V set1(float x) { return _mm_set1_ps(x); }
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V abs(V a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  static V le(V a, V b) { return _mm_cmple_ps(a, b); }
  static V bit_and(V a, V b) { return _mm_and_ps(a, b); }
  static V andnot(V a, V b) { return _mm_andnot_ps(a, b); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V max(V a, V b) { return _mm_max_ps(a, b); }  // b when either is NaN
  static int movemask(V a) { return _mm_movemask_ps(a); }
  static float horizontal_max(V v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  }
  // horizontal_max of lanes that hold neither a NaN nor -0 (magnitudes and
  // their maxima): any order of the maxima then gives its bits.
  static float max_of_magnitudes(V v) {
    const V two = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(two, _mm_shuffle_ps(two, two, 1)));
  }
};

struct DoubleLanes {
  using V = __m128d;
  static constexpr std::size_t kLanes = 2;
  static V set1(double x) { return _mm_set1_pd(x); }
  static V load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V abs(V a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
  static V le(V a, V b) { return _mm_cmple_pd(a, b); }
  static V bit_and(V a, V b) { return _mm_and_pd(a, b); }
  static V andnot(V a, V b) { return _mm_andnot_pd(a, b); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V max(V a, V b) { return _mm_max_pd(a, b); }
  static int movemask(V a) { return _mm_movemask_pd(a); }
  static double horizontal_max(V v) {
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, v);
    return std::max(lanes[0], lanes[1]);
  }
  static double max_of_magnitudes(V v) { return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v))); }
};

template <typename T>
using UintOf = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

template <typename T>
using LanesOf = std::conditional_t<sizeof(T) == 4, FloatLanes, DoubleLanes>;

template <typename T>
void adaa_delta(const T* x, const T* y, T* d, std::size_t m, T limit, T& peak) {
  using L = LanesOf<T>;
  using V = typename L::V;
  std::size_t j = 0;
  V top = L::set1(peak);
  const V bound = L::set1(limit);
  const V half = L::set1(T(0.5));  // a multiply by 0.5 gives the bits of a divide by 2
  // previous[j] is x[j - 1]: indexed from the sample before x, j never leaves
  // the array (x[j - 1] would step to x + SIZE_MAX at j == 0).
  const T* const previous = x - 1;
  for (; j + L::kLanes <= m; j += L::kLanes) {
    const V now = L::load(x + j);
    const V a = L::abs(now);
    top = L::max(a, top);
    if (d != nullptr) {
      const V before = L::load(previous + j);
      const V quiet = L::bit_and(L::le(a, bound), L::le(L::abs(before), bound));
      L::store(d + j, L::andnot(quiet, L::sub(L::load(y + j), L::mul(L::add(before, now), half))));
    }
  }
  const T lanes_peak = L::horizontal_max(top);
  if (lanes_peak > peak) peak = lanes_peak;
  for (; j < m; ++j) {
    if (d != nullptr) {
      d[j] =
          (std::fabs(x[j]) <= limit && std::fabs(previous[j]) <= limit) ? T(0) : y[j] - (previous[j] + x[j]) * T(0.5);
    }
    track(peak, x[j]);
  }
}

// Bit j set where |x[j]| <= limit, for j < m <= 64 (NaN never).
template <typename T>
std::uint64_t quiet_bits(const T* x, std::size_t m, T limit) {
  using L = LanesOf<T>;
  const typename L::V bound = L::set1(limit);
  constexpr std::size_t kW = L::kLanes;
  const auto quiet = [&](std::size_t at) { return L::movemask(L::le(L::abs(L::load(x + at)), bound)); };
  std::uint64_t bits = 0;
  std::size_t j = 0;
  for (; j + 4 * kW <= m; j += 4 * kW) {
    const int group = quiet(j) | quiet(j + kW) << kW | quiet(j + 2 * kW) << (2 * kW) | quiet(j + 3 * kW) << (3 * kW);
    bits |= static_cast<std::uint64_t>(group) << j;
  }
  for (; j + kW <= m; j += kW) bits |= static_cast<std::uint64_t>(quiet(j)) << j;
  for (; j < m; ++j) {
    if (std::fabs(x[j]) <= limit) bits |= std::uint64_t{1} << j;
  }
  return bits;
}

// quiet_bits and magnitude_peak of the same samples in one pass, which also
// sets d[j] = 0 for j < m: a chunk's zeros so take no call to fill memory,
// nor the string store a compiler makes of a loop of zeros alone (its
// start-up costs more than a chunk's few stores). Fixed is the count of
// whole groups when the caller knows it (unrolled), 0 otherwise; the
// groups and the peak's order of maxima are the same either way.
template <std::size_t Fixed, typename T>
[[gnu::always_inline]] inline std::uint64_t quiet_bits_and_peak_in(const T* x, std::size_t m, T limit, T& peak, T* d) {
  using L = LanesOf<T>;
  const typename L::V bound = L::set1(limit);
  const typename L::V zero = L::set1(T(0));
  constexpr std::size_t kW = L::kLanes;
  typename L::V top = L::set1(T(0));
  std::uint64_t bits = 0;
  // One group: its peak taken, its deltas set to 0, its comparison returned.
  const auto compare = [&](std::size_t j) {
    const typename L::V a = L::abs(L::load(x + j));
    top = L::max(a, top);
    L::store(d + j, zero);
    return L::le(a, bound);
  };
  const auto group = [&](std::size_t j) { bits |= static_cast<std::uint64_t>(L::movemask(compare(j))) << j; };
  std::size_t j = 0;
  if constexpr (Fixed > 0 && std::is_same_v<T, float> && Fixed % 2 == 0) {
    // The comparisons of four groups packed to bytes (two and zeros for a
    // chunk of eight): one mask move for sixteen samples.
    const auto quiet = [&](std::size_t at) { return _mm_castps_si128(compare(at)); };
#pragma GCC unroll 8
    for (std::size_t g = 0; g < Fixed; g += 4) {
      const std::size_t at = g * kW;
      const __m128i first = _mm_packs_epi32(quiet(at), quiet(at + kW));
      const __m128i second =
          Fixed - g >= 4 ? _mm_packs_epi32(quiet(at + 2 * kW), quiet(at + 3 * kW)) : _mm_setzero_si128();
      bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(first, second))))
              << at;
    }
    j = Fixed * kW;
    peak = L::max_of_magnitudes(top);
  } else if constexpr (Fixed > 0) {
#pragma GCC unroll 32
    for (std::size_t g = 0; g < Fixed; ++g) group(g * kW);
    j = Fixed * kW;
    peak = L::max_of_magnitudes(top);  // each lane a magnitude or the 0 it started from
  } else {
    for (; j + kW <= m; j += kW) group(j);
    peak = L::horizontal_max(top);
  }
  for (; j < m; ++j) {
    if (std::fabs(x[j]) <= limit) bits |= std::uint64_t{1} << j;
    track(peak, x[j]);
    d[j] = T(0);
  }
  return bits;
}

// The common chunk lengths of a ramp (the oversampling factors 8, 16 and
// 32) unrolled, any other m in a loop.
template <typename T>
std::uint64_t quiet_bits_and_peak(const T* x, std::size_t m, T limit, T& peak, T* d) {
  constexpr std::size_t kW = LanesOf<T>::kLanes;
  switch (m) {
    case 8:
      return quiet_bits_and_peak_in<8 / kW>(x, m, limit, peak, d);
    case 16:
      return quiet_bits_and_peak_in<16 / kW>(x, m, limit, peak, d);
    case 32:
      return quiet_bits_and_peak_in<32 / kW>(x, m, limit, peak, d);
    default:
      return quiet_bits_and_peak_in<0>(x, m, limit, peak, d);
  }
}

// The largest |x[j]| for j < m, 0 when there is none (a NaN never counts).
template <typename T>
T magnitude_peak(const T* x, std::size_t m) {
  using L = LanesOf<T>;
  typename L::V top = L::set1(T(0));
  std::size_t j = 0;
  for (; j + L::kLanes <= m; j += L::kLanes) top = L::max(L::abs(L::load(x + j)), top);
  T peak = L::horizontal_max(top);
  for (; j < m; ++j) track(peak, x[j]);
  return peak;
}

// curve_magnitude of four input peaks at once, each lane doing the scalar
// arithmetic and taking the scalar branch's value, for a float record that
// keeps the identity up to O or below and whose knee is the square (the
// default exponent 2); `fits` says whether a record is such.
class CurveMagnitudeLanes {
 public:
  static bool fits(const ClipCurveParams<float>& r) {
    if (!std::isfinite(r.ceiling)) return false;
    if (r.hard) return true;
    return std::isfinite(r.knee) && std::isfinite(r.knee_width) && r.knee <= r.ceiling && r.knee_width > 0.0f &&
           r.exponent == 2.0f;
  }

  explicit CurveMagnitudeLanes(const ClipCurveParams<float>& r)
      : hard_(r.hard),
        ceiling_(_mm_set1_ps(r.ceiling)),
        knee_(_mm_set1_ps(r.knee)),
        upper_(_mm_set1_ps(r.knee + r.knee_width)),
        width_(_mm_set1_ps(r.knee_width)),
        scale_(_mm_set1_ps(r.knee_width / r.exponent)) {}

  // For v >= 0, no NaN among them.
  __m128 operator()(__m128 v) const {
    if (hard_) return select(_mm_cmplt_ps(v, ceiling_), v, ceiling_);
    const __m128 q = _mm_div_ps(_mm_sub_ps(v, knee_), width_);
    const __m128 t = select(_mm_cmplt_ps(q, _mm_setzero_ps()), _mm_setzero_ps(),
                            select(_mm_cmpgt_ps(q, _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f), q));
    const __m128 y = _mm_sub_ps(v, _mm_mul_ps(scale_, _mm_mul_ps(t, t)));
    const __m128 knee_part = select(_mm_cmpgt_ps(y, ceiling_), ceiling_, y);
    return select(_mm_cmple_ps(v, knee_), v, select(_mm_cmpge_ps(v, upper_), ceiling_, knee_part));
  }

 private:
  // a where the mask is set, b elsewhere.
  static __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
  }

  bool hard_;
  __m128 ceiling_, knee_, upper_, width_, scale_;
};

// The chunks of a run of record r over x, `chunk` samples each, into peaks
// as add_chunk takes them one by one, all but the last, whose input peak is
// returned for the caller to add; once the curve peak has reached O the rest
// counts as one chunk (at_ceiling). Where the record keeps the identity up
// to O or below, a chunk's curve peak is at most O and the activity rises
// with the input peak, so neither the order of the chunks nor their merging
// once O is reached changes what peaks holds: float chunks then go four at a
// time, their curve peaks in CurveMagnitudeLanes.
template <typename T>
T add_run_peaks(Peaks<T>& peaks, const T* x, std::size_t length, std::size_t chunk, const ClipCurveParams<T>& r) {
  std::size_t from = 0;
  if constexpr (sizeof(T) == 4) {
    if (chunk > 0 && chunk % 4 == 0 && length / chunk > 4 && !peaks.at_ceiling(r) && CurveMagnitudeLanes::fits(r)) {
      const CurveMagnitudeLanes magnitude(r);
      const __m128 sign = _mm_set1_ps(-0.0f);
      const __m128 ceiling = _mm_set1_ps(r.ceiling);
      __m128 in = _mm_set1_ps(peaks.in);
      __m128 curve = _mm_set1_ps(peaks.curve);
      __m128 top = _mm_setzero_ps();
      // Four whole chunks with more of the run after them, while below O:
      // lane g of each sum the largest magnitude of chunk g (a NaN never
      // counts: the maximum keeps its second operand then).
      while (length - from > 4 * chunk) {
        std::array<__m128, 4> lanes;
        for (std::size_t g = 0; g < 4; ++g) {
          const float* c = x + from + g * chunk;
          __m128 m = _mm_setzero_ps();
          for (std::size_t j = 0; j < chunk; j += 4) m = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(c + j)), m);
          lanes[g] = m;
        }
        _MM_TRANSPOSE4_PS(lanes[0], lanes[1], lanes[2], lanes[3]);
        const __m128 chunk_peaks = _mm_max_ps(_mm_max_ps(lanes[0], lanes[1]), _mm_max_ps(lanes[2], lanes[3]));
        const __m128 shaped = magnitude(chunk_peaks);
        top = _mm_max_ps(chunk_peaks, top);
        curve = _mm_max_ps(shaped, curve);
        from += 4 * chunk;
        if (_mm_movemask_ps(_mm_cmpge_ps(shaped, ceiling)) != 0) break;
      }
      const auto largest = [](__m128 v) {
        alignas(16) std::array<float, 4> f;
        _mm_store_ps(f.data(), v);
        return std::max(std::max(f[0], f[1]), std::max(f[2], f[3]));
      };
      const float group_top = largest(top);
      peaks.in = std::max(peaks.in, largest(_mm_max_ps(top, in)));
      peaks.curve = largest(curve);
      peaks.activity = std::max(peaks.activity, chunk_activity(group_top, r));
    }
  }
  for (;;) {
    const std::size_t to = peaks.at_ceiling(r) ? length : std::min(from + chunk, length);
    const T last = magnitude_peak(x + from, to - from);
    if (to == length) return last;
    peaks.add_chunk(last, r);
    from = to;
  }
}

// x[j] as a double in xs[j] and its magnitude in magnitudes[j], for j < m: four
// floats or two doubles at a time. Widening a float is exact, so every width
// gives the scalar bits.
inline void widen(const float* x, double* xs, double* magnitudes, std::size_t m) {
  const __m128d sign = _mm_set1_pd(-0.0);
  std::size_t j = 0;
  for (; j + 4 <= m; j += 4) {
    const __m128 v = _mm_loadu_ps(x + j);
    const __m128d low = _mm_cvtps_pd(v);
    const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    _mm_storeu_pd(xs + j, low);
    _mm_storeu_pd(xs + j + 2, high);
    _mm_storeu_pd(magnitudes + j, _mm_andnot_pd(sign, low));
    _mm_storeu_pd(magnitudes + j + 2, _mm_andnot_pd(sign, high));
  }
  for (; j < m; ++j) {
    xs[j] = static_cast<double>(x[j]);
    magnitudes[j] = std::fabs(xs[j]);
  }
}
inline void widen(const double* x, double* xs, double* magnitudes, std::size_t m) {
  const __m128d sign = _mm_set1_pd(-0.0);
  std::size_t j = 0;
  for (; j + 2 <= m; j += 2) {
    const __m128d v = _mm_loadu_pd(x + j);
    _mm_storeu_pd(xs + j, v);
    _mm_storeu_pd(magnitudes + j, _mm_andnot_pd(sign, v));
  }
  for (; j < m; ++j) {
    xs[j] = x[j];
    magnitudes[j] = std::fabs(x[j]);
  }
}

// y[j] = q[j] in T wherever step[j] is set, for j < m, four floats or two
// doubles at a time (narrowing rounds as static_cast does, to nearest).
// Returns false at the first group holding a step that is not set, leaving
// `done` at that group: the caller finishes from there a sample at a time.
inline bool narrow_steps(const double* q, const std::uint8_t* step, float* y, std::size_t m, std::size_t& done) {
  for (; done + 4 <= m; done += 4) {
    std::uint32_t steps;
    std::memcpy(&steps, step + done, sizeof steps);
    if (steps != 0x01010101u) return false;
    const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(q + done));
    const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(q + done + 2));
    _mm_storeu_ps(y + done, _mm_movelh_ps(low, high));
  }
  return done == m;
}
inline bool narrow_steps(const double* q, const std::uint8_t* step, double* y, std::size_t m, std::size_t& done) {
  for (; done + 2 <= m; done += 2) {
    if (step[done] == 0 || step[done + 1] == 0) return false;
    _mm_storeu_pd(y + done, _mm_loadu_pd(q + done));
  }
  return done == m;
}

// Curve-only ADAA across the chunks of one call. The antiderivative is built
// once per run of equal records, and a chunk that continues such a run starts
// from the value the last one ended with (the same function of the same x1).
// Samples go through in pieces: G of every sample, then the quotients, in
// vector lanes that each do the scalar arithmetic (curve_adaa_lanes.hpp); a
// step below kAdaaMinStep takes the curve itself.
template <typename T>
class CurveOnlyAdaa {
 public:
  // Forget the run (another kind of chunk ran in between).
  void interrupt() { continued_ = false; }

  // Writes y over one chunk, a piece at a time, and calls sink(begin, x, y, m)
  // for each piece with its m inputs x (x[-1] the one before) and outputs y.
  template <typename Sink>
  void chunk(std::span<T> block, const ClipCurveParams<T>& r, T& adaa_previous, Sink&& sink) {
    start(r);
    const double o = static_cast<double>(r.ceiling);
    const lanes::CurveAdaaKernels& kernels = lanes::curve_adaa_kernels();

    T x1 = adaa_previous;
    for (std::size_t begin = 0; begin < block.size(); begin += kPiece) {
      const std::size_t m = std::min(kPiece, block.size() - begin);
      // xs[j + 1] is sample j of the piece as a double, xs[0] the one before it; gs likewise.
      xs_[0] = static_cast<double>(x1);
      inputs_[0] = x1;
      std::copy_n(block.data() + begin, m, inputs_.data() + 1);
      widen(block.data() + begin, xs_.data() + 1, magnitudes_.data(), m);
      T* const y = block.data() + begin;
      gs_[0] = previous_antiderivative(x1);
      kernels.antiderivative(*gc_, magnitudes_.data(), gs_.data() + 1, m);
      quotients(kernels, o, r, y, 0, m);
      g_previous_ = gs_[m];
      sink(begin, inputs_.data() + 1, y, m);
      x1 = inputs_[m];
    }
    adaa_previous = x1;
  }

  // The delta alone over a run of chunks, the samples left as they came:
  // d[j] = 0 where x[j] and the sample before are both at or below `quiet`
  // (adaa_delta's limit), and no antiderivative is taken there; elsewhere
  // what chunk and adaa_delta give, the runs of such samples in one pass each
  // (lanes::trailing_deltas).
  void deltas(std::span<const T> x, T* d, const ClipCurveParams<T>& r, T& adaa_previous, T quiet) {
    start(r);
    const std::size_t n = x.size();
    if (n == 0) return;
    const T x1 = adaa_previous;
    bool quiet_before = std::fabs(x1) <= quiet;
    RunEnd end;
    for (std::size_t begin = 0; begin < n; begin += kPiece) {
      const std::size_t m = std::min(kPiece, n - begin);
      const std::uint64_t quiet_now = quiet_bits(x.data() + begin, m, quiet);
      const std::uint64_t all = m == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1;
      // Bit j set where sample j's delta is taken.
      std::uint64_t loud = ~(quiet_now & ((quiet_now << 1) | (quiet_before ? 1 : 0))) & all;
      quiet_before = ((quiet_now >> (m - 1)) & 1) != 0;
      std::size_t j = 0;
      while (loud != 0) {
        const std::size_t from = static_cast<std::size_t>(std::countr_zero(loud));
        const std::size_t to = from + static_cast<std::size_t>(std::countr_one(loud >> from));
        std::fill(d + begin + j, d + begin + from, T(0));
        run(x, d, r, x1, begin + from, begin + to, end);
        loud = to == 64 ? 0 : loud & (~std::uint64_t{0} << to);
        j = to;
      }
      std::fill(d + begin + j, d + begin + m, T(0));
    }
    if (end.at == n) {
      g_previous_ = end.g;
    } else {
      g_previous_.reset();
    }
    adaa_previous = x[n - 1];
  }

  // The centred form over one chunk: each sample's interval is the
  // centred_interval between the sample before it and ahead[i] (the one
  // after), both ends' antiderivatives taken in one pass, the means in vector
  // lanes as above; an interval narrower than kAdaaMinStep, wider than any
  // double or on the flat part of the curve takes the curve at x instead. A
  // sample stays x itself while the curve is the identity up to its held
  // largest magnitude; otherwise the value goes from the curve at x towards
  // the mean by its CentredShare of the way (HeldPeaks; `recent` carries them
  // from chunk to chunk). sink as for chunk.
  template <typename Sink>
  void centred_chunk(std::span<T> block, LookAhead<T> ahead, const ClipCurveParams<T>& r, T& adaa_previous,
                     RecentPeaks& recent, Sink&& sink) {
    build(r);
    continued_ = false;
    const double o = static_cast<double>(r.ceiling);
    const double flat = r.hard ? o : gc_->end;
    if (!shares_) shares_.emplace(r.template cast<double>());
    const CentredShare& shares = *shares_;
    const lanes::CurveAdaaKernels& kernels = lanes::curve_adaa_kernels();

    T x1 = adaa_previous;
    for (std::size_t begin = 0; begin < block.size(); begin += kPiece) {
      const std::size_t m = std::min(kPiece, block.size() - begin);
      // ends[j] is the low end of sample j's interval, ends[m + j] its high end; gs likewise.
      inputs_[0] = x1;
      for (std::size_t j = 0; j < m; ++j) {
        const T x = block[begin + j];
        inputs_[j + 1] = x;
        const double previous = static_cast<double>(inputs_[j]);
        const double xd = static_cast<double>(x);
        const double next = static_cast<double>(ahead[begin + j]);
        const CentredInterval interval = centred_interval(previous, xd, next);
        ends_[j] = interval.lo;
        ends_[m + j] = interval.hi;
        largest_[j] = std::max(std::max(std::fabs(previous), std::fabs(next)), std::fabs(xd));
        peaks_[j] = parabola_peak(previous, xd, next, largest_[j]);
        magnitudes_[j] = std::fabs(interval.lo);
        magnitudes_[m + j] = std::fabs(interval.hi);
      }
      recent.hold(peaks_.data(), largest_.data(), held_.data(), m);
      kernels.antiderivative(*gc_, magnitudes_.data(), end_gs_.data(), 2 * m);
      kernels.interval_quotients(ends_.data(), ends_.data() + m, end_gs_.data(), end_gs_.data() + m, o, kAdaaMinStep,
                                 quotients_.data(), steps_.data(), m);

      for (std::size_t j = 0; j < m; ++j) {
        const T x = inputs_[j + 1];
        const double share = shares(held_[j]);
        T y;
        if (held_[j].largest <= shares.identity) {
          y = x;
        } else if (share == 0.0 || steps_[j] == 0 || on_flat_part(ends_[j], ends_[m + j], flat)) {
          y = curve(x, r);  // the mean and the curve at x are then one value
        } else if (share == 1.0) {
          y = static_cast<T>(quotients_[j]);
        } else {
          const double shaped = static_cast<double>(curve(x, r));
          y = static_cast<T>(clamp_nan_safe(shaped + share * (quotients_[j] - shaped), -o, o));
        }
        block[begin + j] = y;
      }
      sink(begin, inputs_.data() + 1, block.data() + begin, m);
      x1 = inputs_[m];
    }
    adaa_previous = x1;
  }

 private:
  static constexpr std::size_t kPiece = 64;

  // Where the last run of deltas ended, and Gc(|x|) of its last sample.
  struct RunEnd {
    std::size_t at = 0;
    double g = 0.0;
  };

  // Takes up a run of equal records (or starts one).
  void start(const ClipCurveParams<T>& r) {
    build(r);
    if (!continued_) {
      g_previous_.reset();
      continued_ = true;
    }
  }

  // The deltas of samples from <= j < to of x (x[-1] is x1); `end` carries
  // the antiderivative from one run to the next that follows on at once.
  void run(std::span<const T> x, T* d, const ClipCurveParams<T>& r, T x1, std::size_t from, std::size_t to,
           RunEnd& end) {
    const double o = static_cast<double>(r.ceiling);
    double g_before;
    std::size_t first = from;
    if (from == 0) {
      // The sample before is not in x: this sample alone, as chunk does it.
      const double before = previous_antiderivative(x1);
      const double now = static_cast<double>(x[0]);
      const double g = lanes::antiderivative_at(*gc_, std::fabs(now));
      const double dx = now - static_cast<double>(x1);
      const T mean = (x1 + x[0]) * T(0.5);
      const T y = (dx >= kAdaaMinStep || dx <= -kAdaaMinStep)
                      ? static_cast<T>(lanes::clamped_quotient(g - before, dx, o))
                      : curve(mean, r);
      d[0] = y - mean;
      g_before = g;
      first = 1;
    } else if (end.at == from) {
      g_before = end.g;
    } else {
      g_before = lanes::antiderivative_at(*gc_, std::fabs(static_cast<double>(x[from - 1])));
    }
    end = {to, g_before};
    if (first == to) return;
    const lanes::CurveAdaaKernels& kernels = lanes::curve_adaa_kernels();
    std::uint64_t small;
    if constexpr (sizeof(T) == 4) {
      small =
          kernels.trailing_deltas_f32(*gc_, x.data() + first, g_before, o, kAdaaMinStep, d + first, to - first, end.g);
    } else {
      small =
          kernels.trailing_deltas_f64(*gc_, x.data() + first, g_before, o, kAdaaMinStep, d + first, to - first, end.g);
    }
    // A step below kAdaaMinStep takes the curve at the mean of its ends.
    for (; small != 0; small &= small - 1) {
      const std::size_t i = first + static_cast<std::size_t>(std::countr_zero(small));
      const T mean = (x[i - 1] + x[i]) * T(0.5);
      d[i] = curve(mean, r) - mean;
    }
  }

  // Gc(|x1|) for the sample before a piece: carried over when known.
  double previous_antiderivative(T x1) const {
    return g_previous_ ? *g_previous_ : (*gc_)(std::fabs(static_cast<double>(x1)));
  }

  // y[j] for samples from <= j < to of the piece from gs[from..to]: the
  // quotients, whole groups first (steps below kAdaaMinStep are rare and
  // take the curve itself).
  void quotients(const lanes::CurveAdaaKernels& kernels, double o, const ClipCurveParams<T>& r, T* y, std::size_t from,
                 std::size_t to) {
    kernels.quotients(xs_.data() + from, gs_.data() + from, o, kAdaaMinStep, quotients_.data() + from,
                      steps_.data() + from, to - from);
    std::size_t j = from;
    if (!narrow_steps(quotients_.data(), steps_.data(), y, to, j)) {
      for (; j < to; ++j) {
        y[j] = steps_[j] != 0 ? static_cast<T>(quotients_[j]) : curve((inputs_[j] + inputs_[j + 1]) * T(0.5), r);
      }
    }
  }

  // The antiderivative of record r, built again only when r differs.
  void build(const ClipCurveParams<T>& r) {
    if (!built_ || !same_curve(r, record_)) {
      gc_.emplace(r.template cast<double>());
      shares_.reset();  // made by the first centred chunk of the record
      record_ = r;
      built_ = true;
      continued_ = false;
    }
  }

  std::optional<CurveAntiderivative> gc_;
  std::optional<CentredShare> shares_;
  ClipCurveParams<T> record_{};
  std::optional<double> g_previous_;  // Gc(|x1|) while continued_, when taken
  bool built_ = false;
  bool continued_ = false;
  // Working space of one piece: each element is written before it is read,
  // so none is cleared when a kernel call makes its CurveOnlyAdaa.
  std::array<T, kPiece + 1> inputs_;
  std::array<double, kPiece + 1> xs_;
  std::array<double, kPiece> largest_;  // the largest magnitude of each sample and its neighbours
  std::array<double, kPiece> peaks_;    // their parabola_peak
  std::array<HeldPeaks, kPiece> held_;
  std::array<double, kPiece + 1> gs_;
  std::array<double, 2 * kPiece> magnitudes_;
  std::array<double, 2 * kPiece> ends_;
  std::array<double, 2 * kPiece> end_gs_;
  std::array<double, kPiece> quotients_;
  std::array<std::uint8_t, kPiece> steps_;
};

// The trailing deltas of one chunk whose record neither the chunk before nor
// the one after shares (a ramp gives every chunk its own), as
// CurveOnlyAdaa::deltas gives them: 0 where a sample and the one before are
// both within `quiet`; from the first other sample to the last, one kernel
// pass with the antiderivative of the chunk's record, taken afresh at the
// sample before the pass (x[-1], where `before_in_place`, is read and taken
// in place when it is x1, as it is but where a chunk with the inflator
// shaped its samples in place). Each delta
// is a function of its two samples and the record alone, so the values are
// those of the run-by-run route. n is at most 64; Fixed as for
// quiet_bits_and_peak_in (n is then that many groups). InPlace: the caller
// knows that x[-1] is x1, bit for bit.
// Returns the chunk's magnitude_peak; `linear` tells whether every sample of
// the chunk, and x1, lay within `quiet` (no delta written but 0).
template <std::size_t Fixed, bool InPlace = false, typename T>
[[gnu::always_inline]] inline T record_deltas_in(const T* x, T x1, bool before_in_place, std::size_t n, T* d,
                                                 const ClipCurveParams<T>& r, T quiet, bool& linear) {
  const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  T peak;
  // Every delta 0 first; the pass then writes those from its first loud sample to its last.
  const std::uint64_t quiet_now =
      Fixed > 0 ? quiet_bits_and_peak_in<Fixed>(x, n, quiet, peak, d) : quiet_bits_and_peak(x, n, quiet, peak, d);
  const bool quiet_before = std::fabs(x1) <= quiet;
  const std::uint64_t loud = ~(quiet_now & ((quiet_now << 1) | (quiet_before ? 1 : 0))) & all;
  linear = loud == 0;
  if (loud == 0) return peak;
  const std::size_t from = static_cast<std::size_t>(std::countr_zero(loud));
  // The pass goes on past the last loud sample in whole groups of four,
  // as far as the chunk has samples: vector lanes take them for less than
  // the scalar steps of a ragged end would, and their deltas are set to 0
  // again below with the quiet ones inside.
  const std::size_t last = 64 - static_cast<std::size_t>(std::countl_zero(loud));
  const std::size_t to = std::min(n, from + ((last - from + 3) & ~std::size_t{3}));
  std::array<T, 65> copy;
  const T* in = x;
  if (!InPlace && from == 0 && !(before_in_place && std::bit_cast<UintOf<T>>(x[-1]) == std::bit_cast<UintOf<T>>(x1))) {
    copy[0] = x1;
    std::copy_n(x, to, copy.data() + 1);
    in = copy.data() + 1;
  }
  const CurveAntiderivative gc(r.template cast<double>());
  const double o = static_cast<double>(r.ceiling);
  // A quiet sample before (every one before a later first loud sample) lies
  // where gc is v^2 / 2: at most the knee, or the ceiling of a hard curve.
  const double before = std::fabs(static_cast<double>(from == 0 ? x1 : x[from - 1]));
  const double g_before = from > 0 || quiet_before ? (before * before) / 2.0 : gc(before);
  const lanes::CurveAdaaKernels& kernels = lanes::curve_adaa_kernels();
  double g_last;
  std::uint64_t small;
  if constexpr (sizeof(T) == 4) {
    small = kernels.trailing_deltas_f32(gc, in + from, g_before, o, kAdaaMinStep, d + from, to - from, g_last);
  } else {
    small = kernels.trailing_deltas_f64(gc, in + from, g_before, o, kAdaaMinStep, d + from, to - from, g_last);
  }
  // A step below kAdaaMinStep takes the curve at the mean of its ends (at a
  // loud sample: the others' deltas are 0).
  for (small &= loud >> from; small != 0; small &= small - 1) {
    // Signed: the first sample's step takes the one before it, in[-1].
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(from) + std::countr_zero(small);
    const T mean = (in[i - 1] + in[i]) * T(0.5);
    d[i] = curve(mean, r) - mean;
  }
  const std::uint64_t below_to = to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  for (std::uint64_t still = ~loud & below_to & (~std::uint64_t{0} << from); still != 0; still &= still - 1) {
    d[std::countr_zero(still)] = T(0);
  }
  return peak;
}
template <typename T>
T record_deltas(const T* x, T x1, bool before_in_place, std::size_t n, T* d, const ClipCurveParams<T>& r, T quiet,
                bool& linear) {
  return record_deltas_in<0>(x, x1, before_in_place, n, d, r, quiet, linear);
}

// Bit-for-bit equality of every field, so that records taken as one also
// widen to the same 64-bit records (a signed zero included). The knee's
// width, which moves with each of the knee, the ceiling and the curve, is
// compared first: on a ramp it tells two records apart on its own.
template <typename T>
bool identical_curve(const ClipCurveParams<T>& x, const ClipCurveParams<T>& y) {
  const auto differ = [](T a, T b) { return std::bit_cast<UintOf<T>>(a) ^ std::bit_cast<UintOf<T>>(b); };
  if (differ(x.knee_width, y.knee_width) != 0) return false;
  return x.hard == y.hard &&
         (differ(x.knee, y.knee) | differ(x.ceiling, y.ceiling) | differ(x.exponent, y.exponent)) == 0;
}
template <typename T>
bool identical_inflator(const InflatorParams<T>& x, const InflatorParams<T>& y) {
  return std::bit_cast<UintOf<T>>(x.a) == std::bit_cast<UintOf<T>>(y.a) &&
         std::bit_cast<UintOf<T>>(x.b) == std::bit_cast<UintOf<T>>(y.b) &&
         std::bit_cast<UintOf<T>>(x.c) == std::bit_cast<UintOf<T>>(y.c) &&
         std::bit_cast<UintOf<T>>(x.d) == std::bit_cast<UintOf<T>>(y.d) &&
         std::bit_cast<UintOf<T>>(x.mix) == std::bit_cast<UintOf<T>>(y.mix);
}

// A sample of the centred route with the inflator whose share of the mean
// is below 1: the rest from the inflator's base value (inflator_base), within
// the ceiling; the mean is not taken at all where the share is 0.
double faded_in(const Antiderivative& g, double share, double previous, double x, double next,
                const ClipCurveParams<double>& r, const InflatorParams<double>& inf) {
  const auto [lo, hi] = centred_interval(previous, x, next);
  const double base = inflator_base(g, lo, x, hi, r, inf);
  // Where the whole interval lies where the curve is the identity, the mean is the base.
  const double linear = linear_limit(r);
  const bool within = std::fabs(lo) <= linear && std::fabs(hi) <= linear;
  const double mixed =
      share > 0.0 && !within ? base + share * (centred_adaa_value(g, previous, x, next, r, inf) - base) : base;
  return clamp_nan_safe(mixed, -r.ceiling, r.ceiling);
}

// The shaped sample minus x over one piece, and the peak of x.
template <typename T>
void centred_delta(const T* x, const T* y, T* d, std::size_t m, T& peak) {
  for (std::size_t j = 0; j < m; ++j) {
    if (d != nullptr) d[j] = y[j] - x[j];
    track(peak, x[j]);
  }
}

// The deltas of chunk m, whose record neither the chunk before nor the one
// after shares, each in one pass (record_deltas), and of the chunks after it
// that clip_kernel would take so too (a ramp gives every chunk its own
// record), one after another without the steps of another kind of chunk:
// no inflator, at most 64 samples, a record the next chunk does not share.
// Each adds its own peak with its record. Returns the last chunk taken.
// Fixed: the groups of lanes of a whole chunk when the caller knows them
// (record_deltas_in), 0 otherwise.
template <std::size_t Fixed, typename T>
std::size_t ramp_deltas_in(std::span<T> samples, T* d, const Clip<T>& settings, std::size_t chunk, std::size_t chunks,
                           std::size_t m, T& adaa_previous, Peaks<T>& peaks) {
  constexpr std::size_t kWhole = Fixed * LanesOf<T>::kLanes;
  const std::size_t len = samples.size();
  const ClipCurveParams<T>* const curves = settings.curves.data();
  const InflatorParams<T>* const inflators = settings.inflators.data();
  std::size_t from = m * chunk;
  std::size_t to = std::min(from + chunk, len);
  // Whether the chunk after the one being taken has the inflator.
  bool next_inflated = m + 1 < chunks && inflators[m + 1].mix > T(0);
  // Adds the peak of chunk `at`, which ends at `to`; moves on to the next
  // chunk where it is one of the ramp's too: no inflator, and not the first
  // of a run of records (the one after it sharing its record, without the
  // inflator).
  const auto took = [&](std::size_t at, T peak, bool linear) {
    const ClipCurveParams<T>& record = curves[at];
    adaa_previous = samples[to - 1];
    if (linear) {
      peaks.add_linear_chunk(peak, record);
    } else {
      peaks.add_chunk(peak, record);
    }
    const std::size_t next = at + 1;
    const std::size_t next_end = std::min(to + chunk, len);
    if (next >= chunks || next_inflated || next_end - to > 64) return false;
    next_inflated = next + 1 < chunks && inflators[next + 1].mix > T(0);
    if (next + 1 < chunks && !next_inflated && identical_curve(curves[next + 1], curves[next])) return false;
    from = to;
    to = next_end;
    return true;
  };
  // Only the first chunk's sample before may be other than x1 in place (a
  // chunk before it with the inflator shaped its samples in place): every
  // chunk after it follows on from the one before, whose last sample x1 is.
  bool linear;
  T peak = record_deltas(samples.data() + from, adaa_previous, from > 0, to - from, d + from, curves[m],
                         linear_limit(curves[m]), linear);
  std::size_t at = m;
  while (took(at, peak, linear)) {
    ++at;
    const ClipCurveParams<T>& record = curves[at];
    peak = Fixed > 0 && to - from == kWhole
               ? record_deltas_in<Fixed, true>(samples.data() + from, adaa_previous, true, kWhole, d + from, record,
                                               linear_limit(record), linear)
               : record_deltas(samples.data() + from, adaa_previous, true, to - from, d + from, record,
                               linear_limit(record), linear);
  }
  return at;
}

// ramp_deltas_in for the chunk lengths a ramp commonly has (the oversampling
// factors 8, 16 and 32) with their lengths known, any other in general.
template <typename T>
std::size_t ramp_deltas(std::span<T> samples, T* d, const Clip<T>& settings, std::size_t chunk, std::size_t chunks,
                        std::size_t m, T& adaa_previous, Peaks<T>& peaks) {
  constexpr std::size_t kW = LanesOf<T>::kLanes;
  switch (chunk) {
    case 8:
      return ramp_deltas_in<8 / kW>(samples, d, settings, chunk, chunks, m, adaa_previous, peaks);
    case 16:
      return ramp_deltas_in<16 / kW>(samples, d, settings, chunk, chunks, m, adaa_previous, peaks);
    case 32:
      return ramp_deltas_in<32 / kW>(samples, d, settings, chunk, chunks, m, adaa_previous, peaks);
    default:
      return ramp_deltas_in<0>(samples, d, settings, chunk, chunks, m, adaa_previous, peaks);
  }
}

}  // namespace

template <typename T>
std::size_t shaping_chunk(const ShapingSettings<T>& settings, std::uint32_t factor, std::size_t n, bool plain) {
  if (factor != 1 || plain || n < 2) return std::max<std::size_t>(factor, 1);
  std::span<const ClipCurveParams<T>> curves;
  // Held records answer as their first one does.
  std::size_t scan = n;
  if (const auto* clip = std::get_if<Clip<T>>(&settings)) {
    if (clip->held) scan = 1;
    const std::size_t count = std::min(scan, clip->inflators.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (clip->inflators[i].mix > T(0)) return 1;
    }
    curves = clip->curves;
  } else if (const auto* delta = std::get_if<ClipDelta<T>>(&settings)) {
    if (delta->held) scan = 1;
    curves = delta->curves;
  } else {
    return 1;
  }
  if (curves.size() < n) return 1;
  for (std::size_t i = 0; i < scan; ++i) {
    if (!same_curve(curves[i], curves[0])) return 1;
  }
  return n;
}

template <typename T>
ShapingReport clip_kernel(std::span<T> samples, std::optional<std::span<T>> delta, const Clip<T>& settings,
                          std::size_t chunk, T& adaa_previous, ShapingState& state, LookAhead<T> ahead, bool shaped) {
  FOUNDATION_ASSERT(chunk > 0);
  const std::size_t len = samples.size();
  const std::size_t records = std::min(settings.curves.size(), settings.inflators.size());
  const std::size_t chunks = std::min((len + chunk - 1) / chunk, records);
  T* const delta_out = delta ? delta->data() : nullptr;
  Peaks<T> peaks;
  CurveOnlyAdaa<T> curve_only;
  // Only the centred route holds peaks over the samples before.
  if (settings.plain || ahead.empty()) state.recent.clear();

  for (std::size_t m = 0; m < chunks; ++m) {
    const std::size_t begin = m * chunk;
    const std::size_t end = std::min(begin + chunk, len);
    const std::span<T> block = samples.subspan(begin, end - begin);
    T* const d = delta_out ? delta_out + begin : nullptr;
    const ClipCurveParams<T>& r = settings.curves[m];
    const InflatorParams<T>& inf = settings.inflators[m];
    const bool inflator_on = inf.mix > T(0);
    const T limit = linear_limit(r);
    T chunk_peak = T(0);

    if (settings.plain) {
      curve_only.interrupt();
      state.has_previous = false;
      for (std::size_t i = 0; i < block.size(); ++i) {
        const T x = block[i];
        const T y = inflate(curve(x, r), r.ceiling, inf);
        block[i] = y;
        if (d) d[i] = (!inflator_on && std::fabs(x) <= limit) ? T(0) : y - x;
        track(chunk_peak, x);
        adaa_previous = x;
      }
    } else if (!inflator_on && !ahead.empty()) {
      state.has_previous = false;
      curve_only.centred_chunk(block, ahead.subspan(begin, block.size()), r, adaa_previous, state.recent,
                               [&](std::size_t begin, const T* x, const T* y, std::size_t m) {
                                 centred_delta(x, y, d != nullptr ? d + begin : nullptr, m, chunk_peak);
                               });
    } else if (!inflator_on) {
      state.has_previous = false;
      // The chunks after this one with the very same curve (and no inflator)
      // go through in one call: the values are a function of each sample and
      // the one before alone, and each chunk still adds its own peak.
      std::size_t last = m;
      while (last + 1 < chunks && identical_curve(settings.curves[last + 1], r) &&
             !(settings.inflators[last + 1].mix > T(0))) {
        ++last;
      }
      const std::size_t run_end = std::min((last + 1) * chunk, len);
      // From where the curve peak has reached O, the rest of the run counts as one chunk (Peaks::at_ceiling).
      const std::size_t run_length = run_end - begin;
      const auto next_chunk_end = [&](std::size_t chunk_end) {
        return peaks.at_ceiling(r) ? run_length : std::min(chunk_end + chunk, run_length);
      };
      if (!shaped && d != nullptr && last == m && block.size() <= 64) {
        // A chunk of its own record: only the delta is wanted, in one pass.
        curve_only.interrupt();
        m = ramp_deltas(samples, delta_out, settings, chunk, chunks, m, adaa_previous, peaks);
        continue;
      } else if (!shaped && d != nullptr) {
        // Only the delta is wanted: the samples stay as they came.
        curve_only.deltas(samples.subspan(begin, run_length), d, r, adaa_previous, limit);
        chunk_peak = add_run_peaks(peaks, samples.data() + begin, run_length, chunk, r);
      } else {
        std::size_t chunk_end = next_chunk_end(0);  // relative to the run
        curve_only.chunk(samples.subspan(begin, run_length), r, adaa_previous,
                         [&](std::size_t from, const T* x, const T* y, std::size_t count) {
                           // Split the piece where chunks end, so each chunk's peak stays its own.
                           for (std::size_t j = 0; j < count;) {
                             const std::size_t upto = std::min(count, chunk_end - from);
                             adaa_delta(x + j, y + j, d != nullptr ? d + from + j : nullptr, upto - j, limit,
                                        chunk_peak);
                             if (from + upto == chunk_end && from + upto < run_length) {
                               peaks.add_chunk(chunk_peak, r);
                               chunk_peak = T(0);
                               chunk_end = next_chunk_end(chunk_end);
                             }
                             j = upto;
                           }
                         });
      }
      m = last;
    } else if (!ahead.empty()) {
      curve_only.interrupt();
      const ClipCurveParams<double> r64 = r.template cast<double>();
      const InflatorParams<double> inf64 = inf.template cast<double>();
      // A sample whose share is 0 takes only its base value, which needs no
      // knee series: it is worked out at the first sample with a share.
      ensure_antiderivative(state, r64, inf64, KneeSeries::kWhenReached);
      const CentredShare shares(r64);
      const double floor = inflator_share_floor(inf64);
      state.has_previous = false;  // no antiderivative value is carried to the next sample
      // The chunks after this one that carry the very same records go through
      // in the same pass, each still adding its own peak.
      std::size_t last = m;
      while (last + 1 < chunks && identical_curve(settings.curves[last + 1], r) &&
             identical_inflator(settings.inflators[last + 1], inf)) {
        ++last;
      }
      const std::size_t run_end = std::min((last + 1) * chunk, len);
      // As Inflate goes to 0 this meets the curve-only route: the base value
      // goes to the curve at x (x itself where the curve is the identity).
      T x1 = adaa_previous;
      std::size_t chunk_end = end;
      for (std::size_t i = begin; i < run_end; ++i) {
        if (i == chunk_end) {
          peaks.add_chunk(chunk_peak, r);
          chunk_peak = T(0);
          chunk_end = std::min(chunk_end + chunk, len);
        }
        const T x = samples[i];
        const double previous = static_cast<double>(x1);
        const double xd = static_cast<double>(x);
        const double next = static_cast<double>(ahead[i]);
        const double largest = std::max(std::max(std::fabs(previous), std::fabs(next)), std::fabs(xd));
        const double share = shares(state.recent.hold(parabola_peak(previous, xd, next, largest), largest), floor);
        if (!(share == 0.0)) complete_knee(state.antiderivative);
        const T y =
            static_cast<T>(share >= 1.0 ? centred_adaa_value(state.antiderivative, previous, xd, next, r64, inf64)
                                        : faded_in(state.antiderivative, share, previous, xd, next, r64, inf64));
        samples[i] = y;
        if (delta_out) delta_out[i] = y - x;
        track(chunk_peak, x);
        x1 = x;
      }
      adaa_previous = x1;
      m = last;
    } else {
      curve_only.interrupt();
      const ClipCurveParams<double> r64 = r.template cast<double>();
      const InflatorParams<double> inf64 = inf.template cast<double>();
      ensure_antiderivative(state, r64, inf64);
      T x1 = adaa_previous;
      for (std::size_t i = 0; i < block.size(); ++i) {
        const T x = block[i];
        const T y = static_cast<T>(adaa_quotient(state, static_cast<double>(x), static_cast<double>(x1), r64, inf64));
        block[i] = y;
        if (d) d[i] = y - (x1 + x) / T(2);
        track(chunk_peak, x);
        x1 = x;
      }
      adaa_previous = x1;
    }
    peaks.add_chunk(chunk_peak, r);
  }
  return peaks.report();
}

template <typename T>
void clip_delta_kernel(std::span<T> samples, std::span<const ClipCurveParams<T>> curves, std::size_t chunk, bool plain,
                       T& adaa_previous, RecentPeaks& recent, LookAhead<T> ahead) {
  FOUNDATION_ASSERT(chunk > 0);
  const std::size_t len = samples.size();
  const std::size_t chunks = std::min((len + chunk - 1) / chunk, curves.size());
  CurveOnlyAdaa<T> curve_only;
  if (plain || ahead.empty()) recent.clear();  // as the clip kernel
  for (std::size_t m = 0; m < chunks; ++m) {
    const std::size_t begin = m * chunk;
    const std::size_t end = std::min(begin + chunk, len);
    const std::span<T> block = samples.subspan(begin, end - begin);
    const ClipCurveParams<T>& r = curves[m];
    if (plain) {
      for (T& s : block) {
        const T x = s;
        s = curve(x, r) - x;
        adaa_previous = x;
      }
    } else if (!ahead.empty()) {
      // The clip kernel's own values: where it keeps x the delta is exactly 0.
      T unused_peak = T(0);
      curve_only.centred_chunk(block, ahead.subspan(begin, block.size()), r, adaa_previous, recent,
                               [&](std::size_t begin, const T* x, const T* y, std::size_t m) {
                                 centred_delta(x, y, block.data() + begin, m, unused_peak);
                               });
    } else {
      // A limit no sample is within: the delta everywhere.
      T unused_peak = T(0);
      curve_only.chunk(block, r, adaa_previous, [&](std::size_t begin, const T* x, const T* y, std::size_t m) {
        adaa_delta(x, y, block.data() + begin, m, -std::numeric_limits<T>::infinity(), unused_peak);
      });
    }
  }
}

#define VANTREL_SHAPING_INSTANTIATE(T)                                                                              \
  template std::size_t shaping_chunk<T>(const ShapingSettings<T>&, std::uint32_t, std::size_t, bool);               \
  template ShapingReport clip_kernel<T>(std::span<T>, std::optional<std::span<T>>, const Clip<T>&, std::size_t, T&, \
                                        ShapingState&, LookAhead<T>, bool);                                         \
  template void clip_delta_kernel<T>(std::span<T>, std::span<const ClipCurveParams<T>>, std::size_t, bool, T&,      \
                                     RecentPeaks&, LookAhead<T>);

VANTREL_SHAPING_INSTANTIATE(float)
VANTREL_SHAPING_INSTANTIATE(double)

}  // namespace vantrel_pro_core_device::shaping

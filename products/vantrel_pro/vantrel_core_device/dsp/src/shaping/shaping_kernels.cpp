#include "vantrel_dsp/shaping/shaping_kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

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
    const T c = curve_magnitude(chunk_peak, r);
    if (c > curve) curve = c;
    activity = std::max(activity, chunk_activity(chunk_peak, r));
  }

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
  void interrupt() { built_ = false; }

  // Writes y over one chunk (and calls sink(i, x, x1, y)).
  template <typename Sink>
  void chunk(std::span<T> block, const ClipCurveParams<T>& r, T& adaa_previous, Sink&& sink) {
    if (!built_ || !same_curve(r, record_)) {
      gc_.emplace(r.template cast<double>());
      record_ = r;
      built_ = true;
      g_previous_ = (*gc_)(std::fabs(static_cast<double>(adaa_previous)));
    }
    const double o = static_cast<double>(r.ceiling);
    const lanes::CurveAdaaKernels& kernels = lanes::curve_adaa_kernels();

    T x1 = adaa_previous;
    for (std::size_t begin = 0; begin < block.size(); begin += kPiece) {
      const std::size_t m = std::min(kPiece, block.size() - begin);
      // xs[j + 1] is sample j of the piece as a double, xs[0] the one before it; gs likewise.
      xs_[0] = static_cast<double>(x1);
      gs_[0] = g_previous_;
      for (std::size_t j = 0; j < m; ++j) {
        xs_[j + 1] = static_cast<double>(block[begin + j]);
        magnitudes_[j] = std::fabs(xs_[j + 1]);
      }
      kernels.antiderivative(*gc_, magnitudes_.data(), gs_.data() + 1, m);
      kernels.quotients(xs_.data(), gs_.data(), o, kAdaaMinStep, quotients_.data(), steps_.data(), m);

      for (std::size_t jj = 0; jj < m; ++jj) {
        const T x = block[begin + jj];
        const T y = steps_[jj] != 0 ? static_cast<T>(quotients_[jj]) : curve((x1 + x) / T(2), r);
        block[begin + jj] = y;
        sink(begin + jj, x, x1, y);
        x1 = x;
      }
      g_previous_ = gs_[m];
    }
    adaa_previous = x1;
  }

 private:
  static constexpr std::size_t kPiece = 64;

  std::optional<CurveAntiderivative> gc_;
  ClipCurveParams<T> record_{};
  double g_previous_ = 0.0;
  bool built_ = false;
  std::array<double, kPiece + 1> xs_{};
  std::array<double, kPiece + 1> gs_{};
  std::array<double, kPiece> magnitudes_{};
  std::array<double, kPiece> quotients_{};
  std::array<std::uint8_t, kPiece> steps_{};
};

}  // namespace

template <typename T>
std::size_t shaping_chunk(const ShapingSettings<T>& settings, std::uint32_t factor, std::size_t n,
                          bool plain) {
  if (factor != 1 || plain || n < 2) return std::max<std::size_t>(factor, 1);
  std::span<const ClipCurveParams<T>> curves;
  if (const auto* clip = std::get_if<Clip<T>>(&settings)) {
    const std::size_t count = std::min(n, clip->inflators.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (clip->inflators[i].mix > T(0)) return 1;
    }
    curves = clip->curves;
  } else if (const auto* delta = std::get_if<ClipDelta<T>>(&settings)) {
    curves = delta->curves;
  } else {
    return 1;
  }
  if (curves.size() < n) return 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (!same_curve(curves[i], curves[0])) return 1;
  }
  return n;
}

template <typename T>
ShapingReport clip_kernel(std::span<T> samples, std::optional<std::span<T>> delta,
                          const Clip<T>& settings, std::size_t chunk, T& adaa_previous,
                          ShapingState& state) {
  FOUNDATION_ASSERT(chunk > 0);
  const std::size_t len = samples.size();
  const std::size_t records = std::min(settings.curves.size(), settings.inflators.size());
  const std::size_t chunks = std::min((len + chunk - 1) / chunk, records);
  T* const delta_out = delta ? delta->data() : nullptr;
  Peaks<T> peaks;
  CurveOnlyAdaa<T> curve_only;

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
    } else if (!inflator_on) {
      state.has_previous = false;
      curve_only.chunk(block, r, adaa_previous, [&](std::size_t i, T x, T x1, T y) {
        if (d) {
          d[i] = (std::fabs(x) <= limit && std::fabs(x1) <= limit) ? T(0) : y - (x1 + x) / T(2);
        }
        track(chunk_peak, x);
      });
    } else {
      curve_only.interrupt();
      const ClipCurveParams<double> r64 = r.template cast<double>();
      const InflatorParams<double> inf64 = inf.template cast<double>();
      ensure_antiderivative(state, r64, inf64);
      T x1 = adaa_previous;
      for (std::size_t i = 0; i < block.size(); ++i) {
        const T x = block[i];
        const T y = static_cast<T>(
            adaa_quotient(state, static_cast<double>(x), static_cast<double>(x1), r64, inf64));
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
void clip_delta_kernel(std::span<T> samples, std::span<const ClipCurveParams<T>> curves,
                       std::size_t chunk, bool plain, T& adaa_previous) {
  FOUNDATION_ASSERT(chunk > 0);
  const std::size_t len = samples.size();
  const std::size_t chunks = std::min((len + chunk - 1) / chunk, curves.size());
  CurveOnlyAdaa<T> curve_only;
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
    } else {
      curve_only.chunk(block, r, adaa_previous,
                       [&](std::size_t i, T x, T x1, T y) { block[i] = y - (x1 + x) / T(2); });
    }
  }
}

#define VANTREL_SHAPING_INSTANTIATE(T)                                                         \
  template std::size_t shaping_chunk<T>(const ShapingSettings<T>&, std::uint32_t, std::size_t, \
                                        bool);                                                 \
  template ShapingReport clip_kernel<T>(std::span<T>, std::optional<std::span<T>>,            \
                                        const Clip<T>&, std::size_t, T&, ShapingState&);       \
  template void clip_delta_kernel<T>(std::span<T>, std::span<const ClipCurveParams<T>>,       \
                                     std::size_t, bool, T&);

VANTREL_SHAPING_INSTANTIATE(float)
VANTREL_SHAPING_INSTANTIATE(double)

}  // namespace vantrel_pro_core_device::shaping

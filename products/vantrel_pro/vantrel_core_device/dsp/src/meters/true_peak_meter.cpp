#include "vantrel_dsp/meters/true_peak_meter.hpp"

#include <pmmintrin.h>

#include <algorithm>

#include "true_peak_lanes.hpp"

namespace vantrel_pro_core_device::true_peak {

// ITU-R BS.1770-4 Annex 2: y_k[n] = sum_i h_k[i] x[n - i].
const std::array<std::array<float, 12>, 4> kInterpolationPhases{{
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
     0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
     0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
     0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
     0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f},
}};

namespace {

// lanes[i]: tap i of the four phases; broadcast[k][i]: tap i of phase k in every lane.
struct TapLanes {
  alignas(16) float lanes[12][4];
  alignas(16) float broadcast[4][12][4];
  TapLanes() {
    for (int i = 0; i < 12; ++i) {
      for (int k = 0; k < 4; ++k) {
        lanes[i][k] = kInterpolationPhases[k][i];
        for (int l = 0; l < 4; ++l) broadcast[k][i][l] = kInterpolationPhases[k][i];
      }
    }
  }
};
const TapLanes kTaps;

// Four phases of the sample whose newest input is at `newest`; each lane sums
// its taps in tap order, as a scalar sum would.
inline __m128 interpolate(const float* newest) noexcept {
  __m128 acc = _mm_mul_ps(_mm_load_ps(kTaps.lanes[0]), _mm_set1_ps(newest[0]));
  for (int i = 1; i < 12; ++i) {
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(kTaps.lanes[i]), _mm_set1_ps(newest[-i])));
  }
  return acc;
}

inline __m128 abs_ps(__m128 v) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

const WidePeaks kAvx = avx_peaks();

}  // namespace

void TruePeakMeter::process() noexcept {
  if (pending_ == 0) return;
  // maxps(a, b) answers b when either is NaN, so a NaN value never enters.
  __m128 best = _mm_setzero_ps();
  std::uint64_t j = 0;
  if (width_ == Width::Widest && kAvx != nullptr) {
    alignas(16) float wide[8];
    j = kAvx(buffer_.data() + kHistory, pending_, wide);
    best = _mm_max_ps(_mm_load_ps(wide), _mm_load_ps(wide + 4));
  }
  for (; j + 8 <= pending_; j += 8) {
    // Lanes hold eight consecutive samples (two vectors of four); each phase
    // sums its taps in tap order, exactly as interpolate() does per lane.
    const float* base = buffer_.data() + kHistory + j;
    for (int k = 0; k < 4; ++k) {
      __m128 lo = _mm_mul_ps(_mm_load_ps(kTaps.broadcast[k][0]), _mm_loadu_ps(base));
      __m128 hi = _mm_mul_ps(_mm_load_ps(kTaps.broadcast[k][0]), _mm_loadu_ps(base + 4));
      for (int i = 1; i < 12; ++i) {
        const __m128 h = _mm_load_ps(kTaps.broadcast[k][i]);
        lo = _mm_add_ps(lo, _mm_mul_ps(h, _mm_loadu_ps(base - i)));
        hi = _mm_add_ps(hi, _mm_mul_ps(h, _mm_loadu_ps(base + 4 - i)));
      }
      best = _mm_max_ps(abs_ps(lo), best);
      best = _mm_max_ps(abs_ps(hi), best);
    }
  }
  for (; j < pending_; ++j) best = _mm_max_ps(abs_ps(interpolate(buffer_.data() + kHistory + j)), best);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, best);
  for (const float v : lanes) raise(v);

  std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(pending_), kHistory, buffer_.begin());
  pending_ = 0;
}

}  // namespace vantrel_pro_core_device::true_peak

// The loops that run the four K-weighting filters over a range of both
// channels, one per vector width. This header declares them only: the
// 128-bit loops live in loudness_match.cpp, the 256-bit ones in
// loudness_match_avx.cpp, and neither calls an inline function of the other.
#pragma once

#include <cstdint>

#include "orlenby_k_weighting/k_weighting.hpp"

namespace orlenby_loudness_match {

// A range of both channels: x holds A0, A1, B0, B1, the order of the filters.
template <class T>
struct StereoRange {
  const T* x[4];
  double* energy_a;
  double* energy_b;
  std::uint64_t count;
};

// Runs the four filters (lanes 0 to 3 of `filters`) over frames `i` to
// range.count - 1, adding each frame's energies to the range's, channel 0
// first, until a frame leaves a filter non-finite. Returns that frame's index
// with its four outputs in y and its energies not added, or range.count.
template <class T>
using StereoRun = std::uint64_t (*)(orlenby_k_weighting::KWeightingQuad& filters, const StereoRange<T>& range,
                                    std::uint64_t i, double* y);

struct StereoKernels {
  StereoRun<float> f32;
  StereoRun<double> f64;
};

// The four filters as one 256-bit quad; null unless the processor and its
// system run AVX.
const StereoKernels* avx_stereo_kernels() noexcept;

}  // namespace orlenby_loudness_match

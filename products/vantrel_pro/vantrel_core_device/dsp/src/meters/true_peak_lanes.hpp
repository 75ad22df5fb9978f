// The true-peak meter's wider kernel, chosen at run time.
#pragma once

#include <cstdint>

namespace vantrel_pro_core_device::true_peak {

// Interpolates the samples from `first` on (with the 11 before it as history)
// eight at a time while eight remain, keeping each lane's largest magnitude in
// `lanes` (eight floats, never NaN); answers how many samples it took.
using WidePeaks = std::uint64_t (*)(const float* first, std::uint64_t count, float* lanes) noexcept;

// The AVX kernel where the processor and its system run AVX, else null.
WidePeaks avx_peaks() noexcept;

}  // namespace vantrel_pro_core_device::true_peak

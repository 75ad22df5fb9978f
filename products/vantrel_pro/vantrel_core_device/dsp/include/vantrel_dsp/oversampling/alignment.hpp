// Top-rate delay that makes a linear-phase cascade last a whole number of base-rate samples.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace vantrel_pro_core_device {

inline constexpr std::size_t kAlignmentHistoryLen = 64;

template <class T>
using AlignmentHistory = std::array<T, kAlignmentHistoryLen>;

using AlignmentPads = std::array<std::size_t, 6>;

// Entry s - 1: pad samples at the top rate of an s-stage linear-phase cascade
// (0, 2, 6, 14, 14, 14).
AlignmentPads alignment_pad_table();

// Delays `block` by pads[count - 1] samples through `history`, continuously across blocks of
// any length. `count` must be 1 to 6.
template <class T>
void apply_alignment_delay(AlignmentHistory<T>& history, const AlignmentPads& pads, std::size_t count,
                           std::span<T> block);

extern template void apply_alignment_delay<float>(AlignmentHistory<float>&, const AlignmentPads&, std::size_t,
                                                  std::span<float>);
extern template void apply_alignment_delay<double>(AlignmentHistory<double>&, const AlignmentPads&, std::size_t,
                                                   std::span<double>);

}  // namespace vantrel_pro_core_device

/*
 * Delays an oversampled block so that the linear-phase cascade's delay ends on a whole number of
 * base-rate samples. The pad for each stage count comes from cascade_latency and is worked out
 * once per process. Samples still held back wait in a history the caller owns, so consecutive
 * blocks need the same history, pads and stage count.
 */
#include "vantrel_dsp/oversampling/alignment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "foundation/fatal.hpp"
#include "vantrel_dsp/oversampling/stage_bank.hpp"

namespace vantrel_pro_core_device {
namespace {

AlignmentPads compute_pads() {
  AlignmentPads pads{};
  for (std::size_t s = 1; s <= pads.size(); ++s) {
    const double latency = cascade_latency(false, 0, s).value_or(0.0);
    // The 0.0001 keeps a latency barely above a whole number from costing another sample. Pads
    // count samples at 2^s times the base rate: latency 60.25 at s = 2 gives target 61 and pad
    // 0.75 * 4 = 3.
    const double target = std::trunc(std::clamp(std::ceil(latency - 0.0001), 0.0, 4294967295.0));
    const double pad = std::round((target - latency) * static_cast<double>(std::size_t{1} << s));
    if (!(pad > 0.0)) {
      pads[s - 1] = 0;
    } else if (pad >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
      pads[s - 1] = std::numeric_limits<std::size_t>::max();
    } else {
      pads[s - 1] = static_cast<std::size_t>(pad);
    }
  }
  return pads;
}

}  // namespace

AlignmentPads alignment_pad_table() {
  static const AlignmentPads pads = compute_pads();
  return pads;
}

template <class T>
void apply_alignment_delay(AlignmentHistory<T>& history, const AlignmentPads& pads, std::size_t count,
                           std::span<T> block) {
  if (count < 1 || count > pads.size()) foundation::fatal("alignment delay: stage count out of range");
  const std::size_t d = pads[count - 1];
  if (d == 0) return;
  if (d > history.size()) foundation::fatal("alignment delay: pad longer than its history");
  const std::size_t n = block.size();
  std::array<T, kAlignmentHistoryLen> set_aside;
  if (n >= d) {
    // The tail is saved before the shift overwrites it. With d = 3, block a b c d e and history x
    // y z become x y z a b and c d e.
    std::copy_n(block.data() + (n - d), d, set_aside.data());
    std::memmove(block.data() + d, block.data(), (n - d) * sizeof(T));
    std::copy_n(history.data(), d, block.data());
    std::copy_n(set_aside.data(), d, history.data());
  } else {
    // A block shorter than the pad takes the oldest n entries: with d = 3, block a b becomes x y
    // and history x y z becomes z a b.
    std::copy_n(block.data(), n, set_aside.data());
    std::copy_n(history.data(), n, block.data());
    std::memmove(history.data(), history.data() + n, (d - n) * sizeof(T));
    std::copy_n(set_aside.data(), n, history.data() + (d - n));
  }
}

template void apply_alignment_delay<float>(AlignmentHistory<float>&, const AlignmentPads&, std::size_t,
                                           std::span<float>);
template void apply_alignment_delay<double>(AlignmentHistory<double>&, const AlignmentPads&, std::size_t,
                                            std::span<double>);

}  // namespace vantrel_pro_core_device

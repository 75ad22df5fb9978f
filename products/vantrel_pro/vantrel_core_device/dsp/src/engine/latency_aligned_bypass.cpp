/*
 * Delays each of two channels by the whole-sample latency of an oversampling configuration, so a
 * bypassed signal stays in step with the processed one. Tables built once per process give that
 * latency by phase, stage count and filter order, and size the two delay rings. process() takes
 * the configurations, the switch index and the fade gains from the engine, so the engine must
 * already be configured for the same block. The rings run on across a switch: the read distance
 * changes, the stored input does not.
 */
#include "vantrel_dsp/engine/latency_aligned_bypass.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "foundation/fatal.hpp"
#include "vantrel_parameters/modes.hpp"

namespace vantrel_pro_core_device {

namespace {

constexpr const auto& kOrders = params::IIR_FILTER_ORDERS;

std::uint32_t saturate_u32(double v) {
  // The negated test sends NaN to 0 along with zero and negatives; both range tests come before
  // the cast, which is undefined for values outside the target range.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

LatencyTable build_table(bool minimum_phase) {
  LatencyTable table{};
  table[0].fill(kDirectLookAhead);
  for (std::size_t s = 1; s < table.size(); ++s) {
    for (std::size_t column = 0; column < kOrders.size(); ++column) {
      const double latency = cascade_latency(minimum_phase, kOrders[column], s).value_or(0.0);
      // Taking off 1e-4 stops rounding noise from costing a whole sample: 32.00005 gives 32, while
      // 32.3 still gives 33.
      table[s][column] = saturate_u32(minimum_phase ? std::round(latency) : std::ceil(latency - 1e-4));
    }
  }
  return table;
}

// The shaping delays of one phase by stage count and order column (see shaping_table).
LatencyTable build_shaping_table(bool minimum_phase) {
  const AlignmentPads pads = alignment_pad_table();
  LatencyTable table{};
  table[0].fill(kDirectLookAhead);
  for (std::size_t s = 1; s < table.size(); ++s) {
    const double factor = static_cast<double>(std::size_t{1} << s);
    for (std::size_t column = 0; column < kOrders.size(); ++column) {
      // Every stage filters up and down with the same delay, so the way up is half the pair's.
      double up = cascade_latency(minimum_phase, kOrders[column], s).value_or(0.0) / 2.0;
      // The pad counts samples at the top rate, hence the division: with three stages the factor
      // is 8, so a pad of 4 adds half a base-rate sample.
      if (!minimum_phase) up += static_cast<double>(pads[s - 1]) / factor;
      table[s][column] = saturate_u32(std::floor(up + 1e-6));
    }
  }
  return table;
}

std::size_t order_column(std::uint32_t order) {
  const auto* it = std::find(kOrders.begin(), kOrders.end(), order);
  return it == kOrders.end() ? 0 : static_cast<std::size_t>(it - kOrders.begin());
}

// Copies `source` into the ring starting at `position`, wrapping at its end.
template <class T>
void write_wrapped(std::span<T> ring, std::size_t position, std::span<const T> source) {
  // Needs a position inside the ring and a source no longer than it: with 8 slots, position 6 and
  // 5 samples, 2 go to the end and 3 to the start.
  const std::size_t first = std::min(source.size(), ring.size() - position);
  std::copy_n(source.begin(), first, ring.begin() + static_cast<std::ptrdiff_t>(position));
  std::copy(source.begin() + static_cast<std::ptrdiff_t>(first), source.end(), ring.begin());
}

// Reads `dest.size()` samples of the ring starting at `position`, wrapping at its end.
template <class T>
void read_wrapped(std::span<const T> ring, std::size_t position, std::span<T> dest) {
  const std::size_t first = std::min(dest.size(), ring.size() - position);
  std::copy_n(ring.begin() + static_cast<std::ptrdiff_t>(position), first, dest.begin());
  std::copy_n(ring.begin(), dest.size() - first, dest.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

LatencyTable latency_table(std::size_t phase_index) {
  // The values depend on fixed designs only: built once per process.
  static const std::array<LatencyTable, 2> tables{build_table(false), build_table(true)};
  if (phase_index > 1) foundation::fatal("latency table: phase index out of range");
  return tables[phase_index];
}

std::uint32_t max_latency_samples(const std::array<LatencyTable, 2>& tables) {
  std::uint32_t largest = 0;
  for (const auto& table : tables) {
    for (const auto& row : table) largest = std::max(largest, *std::max_element(row.begin(), row.end()));
  }
  return largest;
}

std::uint32_t configuration_latency(const std::array<LatencyTable, 2>& tables, const OversamplingConfig& config) {
  // Or-ing in 64 caps the row at 6 whatever the factor holds: 8 gives row 3, and 0 gives 6 rather
  // than the 32 of a bare count.
  const std::size_t row = static_cast<std::size_t>(std::countr_zero(config.factor | 64u));
  return tables[config.minimum_phase ? 1 : 0][row][order_column(config.order)];
}

LatencyTable shaping_table(std::size_t phase_index) {
  // Built once per process, as the latency tables.
  static const std::array<LatencyTable, 2> tables{build_shaping_table(false), build_shaping_table(true)};
  if (phase_index > 1) foundation::fatal("shaping table: phase index out of range");
  return tables[phase_index];
}

template <class T>
LatencyAlignedBypass<T>::LatencyAlignedBypass()
    : latency_tables_{latency_table(0), latency_table(1)}, shaping_tables_{shaping_table(0), shaping_table(1)} {
  // The extra slot keeps the ring non-empty for the modulo in delay() and keeps d below e, so e +
  // f - d cannot wrap below zero.
  const std::size_t length = static_cast<std::size_t>(max_latency_samples(latency_tables_)) + 1;
  for (auto& line : delay_lines_) line.assign(length, T(0));
}

template <class T>
void LatencyAlignedBypass<T>::process(const OversamplingEngine<T>& engine, std::size_t channel,
                                      std::span<const T> input, std::span<T> output, Fade fade) {
  if (channel > 1) foundation::fatal("latency-aligned bypass: channel out of range");
  const std::size_t n = std::min(input.size(), output.size());
  const std::size_t split = std::min(engine.switch_index().value_or(0), n);
  if (split > 0) {
    delay(channel, configuration_latency(latency_tables_, engine.previous_active()), input.first(split),
          output.first(split));
  }
  delay(channel, configuration_latency(latency_tables_, engine.active()), input.subspan(split, n - split),
        output.subspan(split, n - split));
  if (fade == Fade::Ignore || !engine.fading()) return;

  const std::span<const T> gains = engine.fade_gains();
  const std::size_t faded = std::min(n, gains.size());
  for (std::size_t i = 0; i < faded; ++i) {
    if (gains[i] != T(1)) output[i] *= gains[i];
  }
}

template <class T>
void LatencyAlignedBypass<T>::clear() {
  // The write positions can stay where they are, since a ring of zeros reads the same from any of
  // them.
  for (auto& line : delay_lines_) std::ranges::fill(line, T(0));
}

// Reads the d samples before this block, then the block's own start, and stores the input last.
// With 5 slots, write position 1, d = 3 and 4 samples, it reads slots 3, 4 and 0, then input[0],
// fills slots 1 to 4 and moves the position to 0. As the input is read again after output is
// written, the two must not overlap when d is above zero.
template <class T>
void LatencyAlignedBypass<T>::delay(std::size_t channel, std::size_t d, std::span<const T> input, std::span<T> output) {
  std::span<T> ring = delay_lines_[channel];
  const std::size_t e = ring.size();
  const std::size_t f = write_positions_[channel];
  const std::size_t n = input.size();

  const std::size_t from_ring = std::min(d, n);
  read_wrapped(std::span<const T>(ring), (e + f - d) % e, output.first(from_ring));
  std::copy_n(input.begin(), n - from_ring, output.begin() + static_cast<std::ptrdiff_t>(from_ring));

  // Of a block longer than the ring just the last e samples are stored, at the slots a
  // sample-by-sample write would have left them in.
  const std::size_t kept = std::min(n, e);
  write_wrapped(ring, (f + n - kept) % e, input.subspan(n - kept, kept));
  write_positions_[channel] = (f + n) % e;
}

template <class T>
template <class S>
void LatencyAlignedBypass<T>::take_running_state(const LatencyAlignedBypass<S>& source) {
  for (std::size_t ch = 0; ch < 2; ++ch) {
    // Unchecked copy: it relies on both precisions sizing their rings from the same tables.
    std::ranges::transform(source.delay_lines_[ch], delay_lines_[ch].begin(), [](S v) { return static_cast<T>(v); });
    write_positions_[ch] = source.write_positions_[ch];
  }
}

template class LatencyAlignedBypass<float>;
template class LatencyAlignedBypass<double>;
template void LatencyAlignedBypass<float>::take_running_state(const LatencyAlignedBypass<double>&);
template void LatencyAlignedBypass<double>::take_running_state(const LatencyAlignedBypass<float>&);

}  // namespace vantrel_pro_core_device

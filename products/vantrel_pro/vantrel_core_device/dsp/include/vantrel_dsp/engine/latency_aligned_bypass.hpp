// Delays a dry signal by exactly the latency of the configuration an
// oversampling engine runs, and fades with that engine where asked to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel_dsp/engine/oversampling_engine.hpp"

namespace vantrel_pro_core_device {

// Rows: stage count 0 to 6; columns: IIR order 6, 8, 10, 12. Base-rate samples.
// Row 0 (factor 1) is kDirectLookAhead in both phase modes.
using LatencyTable = std::array<std::array<std::uint32_t, 4>, 7>;

// Index 0: linear phase, ceil(latency - 1e-4); index 1: minimum phase, the
// latency rounded (halves away from zero). Saturated to u32.
LatencyTable latency_table(std::size_t phase_index);
// The largest entry of the two tables.
std::uint32_t max_latency_samples(const std::array<LatencyTable, 2>& tables);
// The latency of an engine's configuration (unknown orders read column 0).
std::uint32_t configuration_latency(const std::array<LatencyTable, 2>& tables, const OversamplingConfig& config);

// The shaping delays, in the layout of a latency table (configuration_latency
// reads them): base-rate samples by which the oversampled block a
// configuration shapes lags its input, the upsampling half of the cascade
// (with the alignment pad at linear phase) rounded down, so that the shaping
// of base-rate slot m covers input sample m minus this delay. Row 0 (factor
// 1) is kDirectLookAhead. Never above the latency of the same entry.
LatencyTable shaping_table(std::size_t phase_index);

template <class T>
class LatencyAlignedBypass {
 public:
  LatencyAlignedBypass();

  // Whether the delayed signal follows the engine's fade.
  enum class Fade : std::uint8_t { Follow, Ignore };

  // output = input delayed by the latency of engine's active configuration,
  // times the engine's fade gains unless `fade` is Ignore. Channel 0 or 1.
  // When the engine switched inside this range, the samples before the
  // switch keep the old latency.
  void process(const OversamplingEngine<T>& engine, std::size_t channel, std::span<const T> input, std::span<T> output,
               Fade fade = Fade::Follow);

  // Silences both delay lines. No allocation.
  void clear();

  const std::array<LatencyTable, 2>& latency_tables() const { return latency_tables_; }
  const std::array<LatencyTable, 2>& shaping_tables() const { return shaping_tables_; }
  std::size_t write_position(std::size_t channel) const { return write_positions_.at(channel); }
  std::span<const T> delay_line(std::size_t channel) const { return delay_lines_.at(channel); }

  // Copies the delay lines and positions of the twin of the other precision.
  template <class S>
  void take_running_state(const LatencyAlignedBypass<S>& source);

 private:
  template <class>
  friend class LatencyAlignedBypass;

  void delay(std::size_t channel, std::size_t latency, std::span<const T> input, std::span<T> output);

  std::array<std::vector<T>, 2> delay_lines_;
  std::array<LatencyTable, 2> latency_tables_;
  std::array<LatencyTable, 2> shaping_tables_;
  std::array<std::size_t, 2> write_positions_{};
};

extern template class LatencyAlignedBypass<float>;
extern template class LatencyAlignedBypass<double>;
extern template void LatencyAlignedBypass<float>::take_running_state(const LatencyAlignedBypass<double>&);
extern template void LatencyAlignedBypass<double>::take_running_state(const LatencyAlignedBypass<float>&);

}  // namespace vantrel_pro_core_device

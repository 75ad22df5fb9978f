// Input and output loudness meters with the transport-driven restarts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "drovik_event/transport.hpp"
#include "vantrel_dsp/meters/loudness_meter.hpp"

namespace vantrel_pro_core_device::processor {

using drovik_event::Transport;

// A monotonic clock reading.
struct ClockReading {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// The six values handed to the telemetry after every block, in the order
// input momentary, short-term, integrated, output momentary, short-term,
// integrated; `generation` is the reset request they belong to.
struct LoudnessReadings {
  std::array<LoudnessValue, 6> values{};
  std::uint64_t generation = 0;
};

enum class TransportContinuity : std::uint8_t { Continuous = 0, LoopWrap = 1, Jump = 2, Undecided = 3 };

// How `current` follows `prior` advanced by `samples`, within `tolerance` seconds.
// Positions and tempi that are not finite, and tempi that are not positive, count as unknown.
TransportContinuity compare_transports(const Transport& prior, std::uint64_t samples, const Transport& current,
                                       double tolerance, double sample_rate) noexcept;

class LoudnessStage {
 public:
  LoudnessStage(double sample_rate, std::uint64_t max_block_length);

  // Decides at the start of a block whether measurement continues. Answers
  // false exactly when playback is seen to start (the caller then also
  // resets its held maxima).
  bool begin_block(const std::optional<Transport>& transport, std::uint64_t n, std::uint64_t reset_request,
                   std::optional<ClockReading> now) noexcept;

  // Output-side samples of the current range, filled by the chain.
  std::span<double> output_samples(unsigned channel) noexcept { return output_samples_[channel & 1]; }

  // Measures a range: the input side from `input`, the output side from output_samples.
  template <class T>
  void process_block(std::array<std::span<const T>, 2> input, std::uint64_t channel_count, std::uint64_t n) noexcept {
    if (channel_count == 0 || n == 0) return;
    const std::uint64_t c = channel_count > 2 ? 2 : channel_count;
    std::array<std::span<const T>, 2> in{};
    std::array<std::span<const double>, 2> out{};
    for (std::uint64_t ch = 0; ch < c; ++ch) {
      in[ch] = input[ch].first(std::min<std::size_t>(input[ch].size(), n));
      out[ch] =
          std::span<const double>(output_samples_[ch]).first(std::min<std::size_t>(output_samples_[ch].size(), n));
    }
    input_meter_.process(in, c, measure_integrated_);
    output_meter_.process(out, c, measure_integrated_);
  }

  LoudnessReadings publish() const noexcept;

  const loudness::LoudnessMeter& input_meter() const noexcept { return input_meter_; }
  const loudness::LoudnessMeter& output_meter() const noexcept { return output_meter_; }
  bool measure_integrated() const noexcept { return measure_integrated_; }

 private:
  void gap_reset() noexcept;

  std::optional<Transport> previous_transport_;
  std::uint64_t previous_length_ = 0;
  std::array<std::vector<double>, 2> output_samples_;
  loudness::LoudnessMeter input_meter_;
  loudness::LoudnessMeter output_meter_;
  std::optional<ClockReading> previous_clock_;
  double sample_rate_;
  std::uint64_t reset_generation_ = 0;
  bool measure_integrated_ = false;
};

}  // namespace vantrel_pro_core_device::processor

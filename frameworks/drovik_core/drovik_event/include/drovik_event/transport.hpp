// The device's view of the host transport.
#pragma once

#include <cstdint>
#include <optional>

namespace drovik_event {

struct TransportPosition {
  bool valid = false;
  double value = 0.0;
};

struct TransportLoop {
  bool valid = false;
  double start = 0.0;
  double end = 0.0;
};

struct TransportPositions {
  TransportPosition beats;
  TransportPosition seconds;
};

struct Transport {
  TransportPosition beats;    // beats
  TransportPosition seconds;  // seconds
  TransportPosition tempo;    // beats per minute
  TransportLoop beat_loop;
  TransportLoop seconds_loop;
  double bar_start = 0.0;  // beats
  // Absent when the bar start is unknown; otherwise the framework's not-VST3 flag.
  std::optional<bool> bar_start_state;
  std::int32_t bar_number = 0;
  bool time_signature_valid = false;
  std::uint16_t time_signature_numerator = 0;
  std::uint16_t time_signature_denominator = 0;
  bool loop_active = false;
  double tempo_increment = 0.0;  // tempo change per sample
  bool playing = false;
  bool recording = false;
  bool within_pre_roll = false;

  // The beats and seconds positions `n` samples later at `sample_rate`.
  TransportPositions advance(std::uint64_t n, double sample_rate) const noexcept;
};

}  // namespace drovik_event

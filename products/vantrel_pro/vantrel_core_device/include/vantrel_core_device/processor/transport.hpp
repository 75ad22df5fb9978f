// The host transport of one block, as far as the loudness stage reads it.
// Stand-in until the core device framework provides its transport record;
// the field names and the advance rule are the framework's.
#pragma once

#include <cstdint>

namespace vantrel_pro_core_device::processor {

struct TransportPosition {
  bool has_beats = false;
  double beats = 0.0;
  bool has_seconds = false;
  double seconds = 0.0;
};

struct Transport {
  bool has_beats = false;
  double beats = 0.0;
  bool has_seconds = false;
  double seconds = 0.0;
  bool has_tempo = false;
  double tempo = 0.0;            // beats per minute
  double tempo_increment = 0.0;  // per sample
  bool beats_loop_valid = false;
  double beats_loop_start = 0.0;
  double beats_loop_end = 0.0;
  bool seconds_loop_valid = false;
  double seconds_loop_start = 0.0;
  double seconds_loop_end = 0.0;
  bool loop_inactive = false;
  bool stopped = false;

  // Position n samples later, assuming playback went on at the tempo.
  TransportPosition advance(std::uint64_t n, double sample_rate) const noexcept {
    TransportPosition p{has_beats, beats, has_seconds, seconds};
    if (n == 0 || stopped) return p;
    const double samples = static_cast<double>(n);
    p.seconds = seconds + samples / sample_rate;
    if (has_beats && has_tempo) {
      p.beats = beats + (tempo * samples + tempo_increment * samples * (samples - 1.0) / 2.0) / (sample_rate * 60.0);
      p.has_beats = true;
    } else {
      p.has_beats = false;
    }
    return p;
  }
};

}  // namespace vantrel_pro_core_device::processor

// The host's transport of one block, in floating-point units.
#pragma once

#include <cstdint>

struct clap_event_transport;

namespace jelt_clap_adapter::plugin_interface {

struct TransportInfo {
  double tempo = 0.0;
  double tempo_increment = 0.0;
  double song_pos_beats = 0.0;
  double song_pos_seconds = 0.0;
  double loop_start_beats = 0.0;
  double loop_end_beats = 0.0;
  double loop_start_seconds = 0.0;
  double loop_end_seconds = 0.0;
  double bar_start = 0.0;   // beats
  std::uint32_t time = 0;   // sample offset of the transport event
  std::uint32_t flags = 0;  // CLAP transport flags, unchanged
  std::int32_t bar_number = 0;
  std::uint16_t tsig_num = 0;
  std::uint16_t tsig_denom = 0;

  friend bool operator==(const TransportInfo&, const TransportInfo&) = default;
};

// Fixed-point beat and second times (2^31 per unit) become f64 units.
TransportInfo transport_from_clap(const clap_event_transport& event) noexcept;

}  // namespace jelt_clap_adapter::plugin_interface

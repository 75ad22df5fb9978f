/*
 * Implements kind and time access over the event variant, and the transport's projection of its
 * positions a number of samples ahead.
 */
#include "drovik_event/events.hpp"
#include "drovik_event/transport.hpp"

namespace drovik_event {

DeviceEventKind DeviceEvent::kind() const noexcept {
  // The cast relies on both enums giving the note kinds the same codes, 0 to 3.
  if (const auto* note = std::get_if<DeviceNoteEvent>(&body)) return static_cast<DeviceEventKind>(note->kind);
  if (std::holds_alternative<DeviceMidiEvent>(body)) return DeviceEventKind::Midi;
  return DeviceEventKind::Param;
}

std::uint32_t DeviceEvent::time() const noexcept {
  return std::visit([](const auto& event) { return event.time; }, body);
}

void DeviceEvent::set_time(std::uint32_t time) noexcept {
  std::visit([time](auto& event) { event.time = time; }, body);
}

TransportPositions Transport::advance(std::uint64_t n, double sample_rate) const noexcept {
  if (n == 0 || !playing) return {beats, seconds};
  const double samples = static_cast<double>(n);
  TransportPositions result;
  result.seconds = {seconds.valid, seconds.value + samples / sample_rate};
  if (beats.valid && tempo.valid) {
    // Sample k runs at tempo + k * increment, and k from 0 to n - 1 sums to n(n - 1)/2; 4 samples
    // at 120 with 0.001 give 480.006, divided by sample_rate * 60 to get beats.
    const double beat_span = tempo.value * samples + tempo_increment * samples * (samples - 1.0) * 0.5;
    result.beats = {true, beats.value + beat_span / (sample_rate * 60.0)};
  } else {
    result.beats = {false, beats.value};
  }
  return result;
}

}  // namespace drovik_event

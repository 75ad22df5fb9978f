/*
 * Converts the device's note records one by one into CLAP output events and pushes them in order.
 * The record's kind selects the event type, and all times are shifted by the sub-block's offset.
 */
#include "jelt_drovik_common/note_output.hpp"

#include "jelt_log/rt_log.hpp"

namespace jelt_drovik_common::note_output {

namespace iface = jelt_clap_adapter::plugin_interface;
using drovik_event::NoteOutputKind;

namespace {

// Serves the four note events that share the same fields. Choke and end pass false, so their
// velocity is 0 whatever the record's value holds.
template <typename Note>
Note note_of(const drovik_event::NoteOutputEvent& event, std::uint32_t time, bool with_velocity) {
  Note note;
  note.time = time;
  note.note_id = event.note_id;
  note.port_index = event.port_index;
  note.channel = event.channel;
  note.key = event.key;
  note.velocity = with_velocity ? event.value : 0.0;
  return note;
}

}  // namespace

iface::PluginStatus push_note_output(const iface::OutputEvents& output,
                                     std::span<const drovik_event::NoteOutputEvent> events,
                                     std::uint32_t time_offset) noexcept {
  for (const auto& event : events) {
    // Record times count from the start of the sub-block: time 10 with offset 64 becomes 74.
    const std::uint32_t time = event.time + time_offset;
    iface::ClapOutputEvent converted;
    switch (event.kind) {
      case NoteOutputKind::NoteOn:
        converted = note_of<iface::NoteOn>(event, time, true);
        break;
      case NoteOutputKind::NoteOff:
        converted = note_of<iface::NoteOff>(event, time, true);
        break;
      case NoteOutputKind::NoteChoke:
        converted = note_of<iface::NoteChoke>(event, time, false);
        break;
      case NoteOutputKind::NoteEnd:
        converted = note_of<iface::NoteEnd>(event, time, false);
        break;
      case NoteOutputKind::NoteExpression:
        converted = iface::NoteExpression{time,          event.expression_id, event.note_id, event.port_index,
                                          event.channel, event.key,           event.value};
        break;
      case NoteOutputKind::Midi:
        converted = iface::Midi{time, event.midi_port_index, event.midi};
        break;
      case NoteOutputKind::RawSysEx:
        JRT_LOG(jelt_log::Level::Warn, kLogTarget,
                "sync_device::Device RawSysEx note output was skipped because sync_device::Device does not "
                "carry SysEx payload bytes");
        // Continues the outer loop, skipping the push below; converted holds nothing from this
        // record.
        continue;
    }
    if (!output.try_push(std::move(converted))) {
      // Records pushed before the refused one stay in the host's list, and later ones are not
      // tried.
      return std::unexpected(iface::PluginError::static_message("failed to push note output event"));
    }
  }
  return {};
}

}  // namespace jelt_drovik_common::note_output

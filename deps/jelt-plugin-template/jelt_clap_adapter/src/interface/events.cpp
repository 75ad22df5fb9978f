/*
 * Translates between the host's CLAP event structs and the ClapEvent variants used by the adapter,
 * in both directions. On the way in, InputEvents asks the host list for a header and convert_into
 * checks its space, type and size before copying the body out; SysEx payloads are copied into a
 * SysexStore. On the way out, OutputEvents::try_push rebuilds the raw struct on the stack and
 * passes its header to the host callback. Trouble with the host's lists is logged and shows up as
 * an empty result or false.
 */
#include "jelt_clap_adapter/interface/events.hpp"

#include <cstring>
#include <type_traits>

#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::plugin_interface {

// CLAP beat and second positions are fixed-point integers with 31 fractional bits, so 3221225472
// becomes 1.5. All fields are converted whether or not the flags mark them valid, so readers must
// consult info.flags first.
TransportInfo transport_from_clap(const clap_event_transport& event) noexcept {
  // Integers become f64 first, then scale by 2^-31.
  constexpr double kScale = 1.0 / 2147483648.0;
  TransportInfo info;
  info.tempo = event.tempo;
  info.tempo_increment = event.tempo_inc;
  info.song_pos_beats = static_cast<double>(event.song_pos_beats) * kScale;
  info.song_pos_seconds = static_cast<double>(event.song_pos_seconds) * kScale;
  info.loop_start_beats = static_cast<double>(event.loop_start_beats) * kScale;
  info.loop_end_beats = static_cast<double>(event.loop_end_beats) * kScale;
  info.loop_start_seconds = static_cast<double>(event.loop_start_seconds) * kScale;
  info.loop_end_seconds = static_cast<double>(event.loop_end_seconds) * kScale;
  info.bar_start = static_cast<double>(event.bar_start) * kScale;
  info.time = event.header.time;
  info.flags = event.flags;
  info.bar_number = event.bar_number;
  info.tsig_num = event.tsig_num;
  info.tsig_denom = event.tsig_denom;
  return info;
}

namespace {

using events::kLogTarget;
using jelt_log::Level;

// Reads an event body of type T. The header's declared size was checked
// against sizeof(T) by the caller; memcpy keeps unaligned host data safe.
template <typename T>
T read_event(const clap_event_header_t& header) noexcept {
  T event;
  // The header is the first member of every event, so its address is that of the whole event. The
  // reference must therefore point into the host's event, not at a copied header.
  std::memcpy(&event, &header, sizeof(T));
  return event;
}

// Keeps time, space and type, so an event that can't be decoded can still be placed and
// identified.
Unsupported unsupported(const clap_event_header_t& header) noexcept {
  return Unsupported{header.time, header.space_id, header.type};
}

// Serves all four note events, which share one raw struct. Values pass through unchecked,
// including the -1 that CLAP uses as a wildcard for id, port, channel or key.
template <typename Kind>
Kind note_from(const clap_event_note_t& note) noexcept {
  Kind kind;
  kind.time = note.header.time;
  kind.note_id = note.note_id;
  kind.port_index = note.port_index;
  kind.channel = note.channel;
  kind.key = note.key;
  kind.velocity = note.velocity;
  return kind;
}

// The value is a separate argument because the raw field is called `value` in one struct and
// `amount` in the other. The raw cookie is not carried over.
template <typename Kind, typename Event>
Kind param_from(const Event& event, double value) noexcept {
  Kind kind;
  kind.time = event.header.time;
  kind.param_id = event.param_id;
  kind.note_id = event.note_id;
  kind.port_index = event.port_index;
  kind.channel = event.channel;
  kind.key = event.key;
  kind.value = value;
  return kind;
}

// Turns MIDI note messages into the same NoteOn and NoteOff events that native CLAP notes produce;
// other messages stay Midi with their three bytes. The upper half of the status byte selects the
// message and the lower half the channel, so 0x93 is a note-on for channel 3, counted from 0.
void midi_into(const clap_event_midi_t& midi, std::optional<ClapEvent>& out) noexcept {
  const std::uint8_t status = midi.data[0];
  const std::uint8_t high = status & 0xF0;
  if (high == 0x80 || high == 0x90) {
    NoteFields note;
    note.time = midi.header.time;
    // MIDI carries no note id, and -1 means unspecified in CLAP.
    note.note_id = -1;
    note.port_index = static_cast<std::int16_t>(midi.port_index);
    note.channel = static_cast<std::int16_t>(status & 0x0F);
    note.key = static_cast<std::int16_t>(midi.data[1]);
    // MIDI defines a note-on with velocity 0 as a note-off, so 0x90 60 0 becomes a NoteOff for key
    // 60 with velocity 0.0. A real note-off keeps its release velocity: 0x80 60 127 gives 1.0.
    const bool on = high == 0x90 && midi.data[2] > 0;
    note.velocity = on || high == 0x80 ? static_cast<double>(midi.data[2]) / 127.0 : 0.0;
    if (on) {
      out.emplace(NoteOn{note});
    } else {
      out.emplace(NoteOff{note});
    }
    return;
  }
  out.emplace(Midi{midi.header.time, midi.port_index, {midi.data[0], midi.data[1], midi.data[2]}});
}

void sysex_into(const clap_event_midi_sysex_t& event, SysexStore* store, std::optional<ClapEvent>& out) noexcept {
  // The event is created before the payload is looked at, so a dropped payload still yields a
  // MidiSysex with time and port, only without bytes.
  MidiSysex& sysex = std::get<MidiSysex>(out.emplace(std::in_place_type<MidiSysex>));
  sysex.time = event.header.time;
  sysex.port_index = event.port_index;
  if (event.buffer == nullptr || event.size == 0) return;
  if (store == nullptr) {
    JRT_LOG(Level::Warn, kLogTarget, "input_events.get: no SysEx storage prepared; payload dropped size={}",
            event.size);
    return;
  }
  // The copy frees the event from the host's buffer, but the bytes then live in the store, which
  // must outlast them. Copying is all or nothing: with 1000 of 1024 bytes used by payloads still
  // held, a 100-byte message is dropped.
  auto copied = store->copy({event.buffer, event.size});
  if (!copied.ok) {
    JRT_LOG(Level::Warn, kLogTarget, "input_events.get: SysEx storage full; payload dropped size={} capacity={}",
            event.size, store->capacity());
    return;
  }
  sysex.bytes = std::move(copied.bytes);
}

// Minimum declared size of each core event type.
constexpr std::uint32_t kMinimumSize[] = {
    sizeof(clap_event_note_t),
    sizeof(clap_event_note_t),
    sizeof(clap_event_note_t),
    sizeof(clap_event_note_t),
    sizeof(clap_event_note_expression_t),
    sizeof(clap_event_param_value_t),
    sizeof(clap_event_param_mod_t),
    sizeof(clap_event_param_gesture_t),
    sizeof(clap_event_param_gesture_t),
    sizeof(clap_event_transport_t),
    sizeof(clap_event_midi_t),
    sizeof(clap_event_midi_sysex_t),
    sizeof(clap_event_midi2_t),
};
// The size table above is indexed by event type, so its rows must stay in the order of the
// CLAP_EVENT_ constants. These sizes assume 8-byte pointers; a differing layout stops the build
// instead of quietly shifting the minimum sizes.
static_assert(sizeof(clap_event_note_t) == 40 && sizeof(clap_event_param_value_t) == 56 &&
              sizeof(clap_event_param_gesture_t) == 20 && sizeof(clap_event_transport_t) == 104 &&
              sizeof(clap_event_midi_t) == 24 && sizeof(clap_event_midi_sysex_t) == 40 &&
              sizeof(clap_event_midi2_t) == 36 && sizeof(clap_event_note_expression_t) == 40);

// An empty result means the list can't be queried, as opposed to a list holding zero events. A
// missing list is logged only at debug level, a missing callback as a warning.
std::optional<std::uint32_t> list_size(const clap_input_events_t* list) noexcept {
  if (list == nullptr) {
    JRT_LOG(Level::Debug, kLogTarget, "input_events.len: null input event list");
    return std::nullopt;
  }
  if (list->size == nullptr) {
    JRT_LOG(Level::Warn, kLogTarget, "input_events.len: event list has no size callback");
    return std::nullopt;
  }
  return list->size(list);
}

template <typename T>
void write_header(T& event, std::uint16_t type, std::uint32_t time) noexcept {
  // The size covers the whole event, not just the header; a reader that checks it, as convert_into
  // does, would refuse the event otherwise.
  event.header.size = sizeof(T);
  event.header.time = time;
  event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  event.header.type = type;
  event.header.flags = 0;
}

// Reverse of note_from; the caller picks the type, since the four note kinds differ in nothing
// else.
template <typename Fields>
clap_event_note_t note_to(const Fields& note, std::uint16_t type) noexcept {
  clap_event_note_t event{};
  write_header(event, type, note.time);
  event.note_id = note.note_id;
  event.port_index = note.port_index;
  event.channel = note.channel;
  event.key = note.key;
  event.velocity = note.velocity;
  return event;
}

// Leaves the value or amount at zero for the caller to set, because the two raw structs name that
// field differently.
template <typename Event>
Event param_to(const ParamFields& param, std::uint16_t type) noexcept {
  Event event{};
  write_header(event, type, param.time);
  event.param_id = param.param_id;
  // A null cookie is allowed in CLAP; the receiver then finds the parameter by its id.
  event.cookie = nullptr;
  event.note_id = param.note_id;
  event.port_index = param.port_index;
  event.channel = param.channel;
  event.key = param.key;
  return event;
}

// The caller must have checked the list and its callback. The header has to be the one inside the
// full event, as the host reads on past it. CLAP hosts copy the event during the call, so a struct
// on the stack is enough.
bool push_raw(const clap_output_events_t* list, const clap_event_header_t& header) noexcept {
  if (!list->try_push(list, &header)) {
    JRT_LOG(Level::Warn, kLogTarget, "output_events.try_push: host rejected event");
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t time_of(const ClapEvent& event) noexcept {
  return std::visit(
      [](const auto& e) -> std::uint32_t {
        // The transport event keeps its time inside the nested TransportInfo instead of in a field
        // of its own.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, TransportEvent>) {
          return e.transport.time;
        } else {
          return e.time;
        }
      },
      event);
}

// Builds the event in place in `out`: no variant is moved on the way.
void convert_into(const clap_event_header_t& header, SysexStore* sysex, std::optional<ClapEvent>& out) noexcept {
  // The order of the tests matters: type numbers have this meaning only in the core space, and the
  // type must be within range before it indexes the size table. A MIDI event declaring 20 bytes
  // falls short of 24 and becomes Unsupported, so read_event never copies more than was declared.
  // Larger sizes pass, and only the known leading part is read.
  if (header.space_id != CLAP_CORE_EVENT_SPACE_ID || header.type > CLAP_EVENT_MIDI2 ||
      header.size < kMinimumSize[header.type]) {
    out.emplace(unsupported(header));
    return;
  }
  switch (header.type) {
    case CLAP_EVENT_NOTE_ON:
      out.emplace(note_from<NoteOn>(read_event<clap_event_note_t>(header)));
      return;
    case CLAP_EVENT_NOTE_OFF:
      out.emplace(note_from<NoteOff>(read_event<clap_event_note_t>(header)));
      return;
    case CLAP_EVENT_NOTE_CHOKE:
      out.emplace(note_from<NoteChoke>(read_event<clap_event_note_t>(header)));
      return;
    case CLAP_EVENT_NOTE_END:
      out.emplace(note_from<NoteEnd>(read_event<clap_event_note_t>(header)));
      return;
    case CLAP_EVENT_NOTE_EXPRESSION: {
      const auto e = read_event<clap_event_note_expression_t>(header);
      out.emplace(NoteExpression{e.header.time, e.expression_id, e.note_id, e.port_index, e.channel, e.key, e.value});
      return;
    }
    case CLAP_EVENT_PARAM_VALUE: {
      const auto e = read_event<clap_event_param_value_t>(header);
      out.emplace(param_from<ParamValue>(e, e.value));
      return;
    }
    case CLAP_EVENT_PARAM_MOD: {
      const auto e = read_event<clap_event_param_mod_t>(header);
      out.emplace(param_from<ParamMod>(e, e.amount));
      return;
    }
    case CLAP_EVENT_PARAM_GESTURE_BEGIN: {
      const auto e = read_event<clap_event_param_gesture_t>(header);
      out.emplace(ParamGestureBegin{{e.header.time, e.param_id}});
      return;
    }
    case CLAP_EVENT_PARAM_GESTURE_END: {
      const auto e = read_event<clap_event_param_gesture_t>(header);
      out.emplace(ParamGestureEnd{{e.header.time, e.param_id}});
      return;
    }
    case CLAP_EVENT_TRANSPORT:
      out.emplace(TransportEvent{transport_from_clap(read_event<clap_event_transport_t>(header))});
      return;
    case CLAP_EVENT_MIDI:
      midi_into(read_event<clap_event_midi_t>(header), out);
      return;
    case CLAP_EVENT_MIDI_SYSEX:
      sysex_into(read_event<clap_event_midi_sysex_t>(header), sysex, out);
      return;
    case CLAP_EVENT_MIDI2: {
      const auto e = read_event<clap_event_midi2_t>(header);
      out.emplace(Midi2{e.header.time, e.port_index, {e.data[0], e.data[1], e.data[2], e.data[3]}});
      return;
    }
    // Each type up to CLAP_EVENT_MIDI2 has its own case, so the range test above already keeps
    // other values away from here.
    default:
      out.emplace(unsupported(header));
      return;
  }
}

// Borrows both pointers, which must stay valid while the object is used. The count is taken once
// here, and a null list or missing size callback makes it 0.
InputEvents InputEvents::from_raw(const clap_input_events_t* list, SysexStore* sysex) noexcept {
  InputEvents events;
  events.list_ = list;
  events.sysex_ = sysex;
  events.count_ = list_size(list).value_or(0);
  return events;
}

const clap_event_header_t* InputEvents::header(std::uint32_t index) const noexcept {
  // The size is asked for again on each call, so the bound follows the host's current answer and
  // not the stored count. An empty answer also covers a null list, which makes the uses of list_
  // below possible. The returned header still belongs to the host.
  const auto size = list_size(list_);
  if (!size) return nullptr;
  if (index >= *size) {
    JRT_LOG(Level::Warn, kLogTarget, "input_events.get: invalid index={}", index);
    return nullptr;
  }
  if (list_->get == nullptr) {
    JRT_LOG(Level::Warn, kLogTarget, "input_events.get: event list has no get callback index={}", index);
    return nullptr;
  }
  const clap_event_header_t* header = list_->get(list_, index);
  if (header == nullptr) {
    JRT_LOG(Level::Warn, kLogTarget, "input_events.get: host returned null event header index={}", index);
  }
  return header;
}

// On false `out` keeps what it held before; on true it has been replaced, possibly by an
// Unsupported event.
bool InputEvents::fetch(std::uint32_t index, std::optional<ClapEvent>& out) const noexcept {
  const clap_event_header_t* header = this->header(index);
  if (header == nullptr) return false;
  convert_into(*header, sysex_, out);
  return true;
}

// Peeks at the type without copying the body or using SysEx storage. The declared size is not
// considered, so convert_into may still answer Unsupported for the same event.
std::optional<std::uint16_t> InputEvents::core_type(std::uint32_t index) const noexcept {
  const clap_event_header_t* header = this->header(index);
  if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID) return std::nullopt;
  return header->type;
}

std::optional<ClapEvent> InputEvents::get(std::uint32_t index) const noexcept {
  std::optional<ClapEvent> event;
  // The result can be ignored: a failed fetch leaves the event empty, which is what the caller
  // then gets.
  fetch(index, event);
  return event;
}

InputEventIter InputEvents::iter() const noexcept { return InputEventIter(*this); }

std::optional<ClapEvent> InputEventIter::next() noexcept {
  std::optional<ClapEvent> event;
  // The index advances even when a fetch fails, so an unreadable event is skipped instead of
  // ending the iteration or being retried. With three events and a null header at index 1, the
  // calls return events 0 and 2, then nothing.
  while (next_ < events_.len() && !events_.fetch(next_++, event)) {
  }
  return event;
}

// Takes the event by value, so a SysEx payload belongs to this call and is given up whether or not
// the host accepts it.
bool OutputEvents::try_push(const clap_output_events_t* list, ClapOutputEvent event) noexcept {
  if (list == nullptr) {
    JRT_LOG(Level::Debug, kLogTarget, "output_events.try_push_raw: null output event list");
    JRT_LOG(Level::Warn, kLogTarget, "output_events.try_push: output event queue is unavailable");
    return false;
  }
  if (list->try_push == nullptr) {
    JRT_LOG(Level::Warn, kLogTarget, "output_events.try_push_raw: event list has no try_push callback");
    JRT_LOG(Level::Warn, kLogTarget, "output_events.try_push: output event queue is unavailable");
    return false;
  }
  return std::visit(
      [list](auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NoteOn>) {
          const auto raw = note_to(e, CLAP_EVENT_NOTE_ON);
          return push_raw(list, raw.header);
        } else if constexpr (std::is_same_v<E, NoteOff>) {
          const auto raw = note_to(e, CLAP_EVENT_NOTE_OFF);
          return push_raw(list, raw.header);
        } else if constexpr (std::is_same_v<E, NoteChoke>) {
          const auto raw = note_to(e, CLAP_EVENT_NOTE_CHOKE);
          return push_raw(list, raw.header);
        } else if constexpr (std::is_same_v<E, NoteEnd>) {
          const auto raw = note_to(e, CLAP_EVENT_NOTE_END);
          return push_raw(list, raw.header);
        } else if constexpr (std::is_same_v<E, NoteExpression>) {
          clap_event_note_expression_t raw{};
          write_header(raw, CLAP_EVENT_NOTE_EXPRESSION, e.time);
          raw.expression_id = e.expression_id;
          raw.note_id = e.note_id;
          raw.port_index = e.port_index;
          raw.channel = e.channel;
          raw.key = e.key;
          raw.value = e.value;
          return push_raw(list, raw.header);
        } else if constexpr (std::is_same_v<E, Midi>) {
          clap_event_midi_t raw{};
          write_header(raw, CLAP_EVENT_MIDI, e.time);
          raw.port_index = e.port_index;
          raw.data[0] = e.data[0];
          raw.data[1] = e.data[1];
          raw.data[2] = e.data[2];
          return push_raw(list, raw.header);
        } else if constexpr (std::is_same_v<E, MidiSysex>) {
          clap_event_midi_sysex_t raw{};
          write_header(raw, CLAP_EVENT_MIDI_SYSEX, e.time);
          raw.port_index = e.port_index;
          raw.buffer = e.bytes.data();
          raw.size = e.bytes.size();
          // The raw event points straight at the payload bytes, so the push has to finish before
          // they are released, and its result is kept across that step.
          const bool pushed = push_raw(list, raw.header);
          e.bytes = SysexBytes();  // the payload is released right after the call
          return pushed;
        } else if constexpr (std::is_same_v<E, Midi2>) {
          clap_event_midi2_t raw{};
          write_header(raw, CLAP_EVENT_MIDI2, e.time);
          raw.port_index = e.port_index;
          for (std::size_t i = 0; i < 4; ++i) raw.data[i] = e.data[i];
          return push_raw(list, raw.header);
        } else if constexpr (std::is_same_v<E, ParamValue>) {
          auto raw = param_to<clap_event_param_value_t>(e, CLAP_EVENT_PARAM_VALUE);
          raw.value = e.value;
          return push_raw(list, raw.header);
        } else if constexpr (std::is_same_v<E, ParamMod>) {
          auto raw = param_to<clap_event_param_mod_t>(e, CLAP_EVENT_PARAM_MOD);
          raw.amount = e.value;
          return push_raw(list, raw.header);
        } else if constexpr (std::is_same_v<E, ParamGestureBegin>) {
          clap_event_param_gesture_t raw{};
          write_header(raw, CLAP_EVENT_PARAM_GESTURE_BEGIN, e.time);
          raw.param_id = e.param_id;
          return push_raw(list, raw.header);
        } else {
          // A new variant alternative without a branch above stops the build here instead of being
          // sent as a gesture end.
          static_assert(std::is_same_v<E, ParamGestureEnd>);
          clap_event_param_gesture_t raw{};
          write_header(raw, CLAP_EVENT_PARAM_GESTURE_END, e.time);
          raw.param_id = e.param_id;
          return push_raw(list, raw.header);
        }
      },
      event);
}

}  // namespace jelt_clap_adapter::plugin_interface

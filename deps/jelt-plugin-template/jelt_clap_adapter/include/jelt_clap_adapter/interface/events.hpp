// Owned forms of the host's events, and views of the host's event lists.
//
// Everything here runs on the audio thread: nothing allocates (SysEx payloads
// go into a `SysexStore` reserved in advance) and logging goes only to the
// real-time ring.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "clap_abi/events.hpp"
#include "jelt_clap_adapter/interface/sysex_store.hpp"
#include "jelt_clap_adapter/interface/transport.hpp"

namespace jelt_clap_adapter::plugin_interface {

namespace events {
inline constexpr std::string_view kLogTarget = "jelt_clap_adapter::plugin_interface::events";
}

struct NoteFields {
  std::uint32_t time = 0;
  std::int32_t note_id = -1;
  std::int16_t port_index = 0;
  std::int16_t channel = 0;
  std::int16_t key = 0;
  double velocity = 0.0;
  friend bool operator==(const NoteFields&, const NoteFields&) = default;
};
struct NoteOn : NoteFields {};
struct NoteOff : NoteFields {};
struct NoteChoke : NoteFields {};
struct NoteEnd : NoteFields {};

struct NoteExpression {
  std::uint32_t time = 0;
  std::int32_t expression_id = 0;
  std::int32_t note_id = -1;
  std::int16_t port_index = 0;
  std::int16_t channel = 0;
  std::int16_t key = 0;
  double value = 0.0;
  friend bool operator==(const NoteExpression&, const NoteExpression&) = default;
};

struct Midi {
  std::uint32_t time = 0;
  std::uint16_t port_index = 0;
  std::array<std::uint8_t, 3> data{};
  friend bool operator==(const Midi&, const Midi&) = default;
};

struct MidiSysex {
  std::uint32_t time = 0;
  std::uint16_t port_index = 0;
  SysexBytes bytes;
};

struct Midi2 {
  std::uint32_t time = 0;
  std::uint16_t port_index = 0;
  std::array<std::uint32_t, 4> data{};
  friend bool operator==(const Midi2&, const Midi2&) = default;
};

struct ParamFields {
  std::uint32_t time = 0;
  std::uint32_t param_id = 0;
  std::int32_t note_id = -1;
  std::int16_t port_index = -1;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  double value = 0.0;  // the modulation amount for ParamMod
  friend bool operator==(const ParamFields&, const ParamFields&) = default;
};
struct ParamValue : ParamFields {};
struct ParamMod : ParamFields {};

struct ParamGesture {
  std::uint32_t time = 0;
  std::uint32_t param_id = 0;
  friend bool operator==(const ParamGesture&, const ParamGesture&) = default;
};
struct ParamGestureBegin : ParamGesture {};
struct ParamGestureEnd : ParamGesture {};

struct TransportEvent {
  TransportInfo transport;  // transport.time is the event's time
  friend bool operator==(const TransportEvent&, const TransportEvent&) = default;
};

// An event of another space, an unknown type, or one declaring too small a size.
struct Unsupported {
  std::uint32_t time = 0;
  std::uint16_t space_id = 0;
  std::uint16_t event_type = 0;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};

// The variant index is the event kind (NoteOn 0 .. Unsupported 13).
using ClapEvent = std::variant<NoteOn, NoteOff, NoteChoke, NoteEnd, NoteExpression, Midi, MidiSysex, Midi2, ParamValue,
                               ParamMod, ParamGestureBegin, ParamGestureEnd, TransportEvent, Unsupported>;

// Events the plug-in sends to the host: the first twelve kinds, same order.
using ClapOutputEvent = std::variant<NoteOn, NoteOff, NoteChoke, NoteEnd, NoteExpression, Midi, MidiSysex, Midi2,
                                     ParamValue, ParamMod, ParamGestureBegin, ParamGestureEnd>;

enum class ClapEventKind : std::uint8_t {
  NoteOn = 0,
  NoteOff,
  NoteChoke,
  NoteEnd,
  NoteExpression,
  Midi,
  MidiSysex,
  Midi2,
  ParamValue,
  ParamMod,
  ParamGestureBegin,
  ParamGestureEnd,
  TransportEvent,
  Unsupported,
};

inline ClapEventKind kind_of(const ClapEvent& event) noexcept { return static_cast<ClapEventKind>(event.index()); }
inline ClapEventKind kind_of(const ClapOutputEvent& event) noexcept {
  return static_cast<ClapEventKind>(event.index());
}

// Header time of any event.
std::uint32_t time_of(const ClapEvent& event) noexcept;

class InputEventIter;

// View of the host's input list for one callback. Holds no events itself.
class InputEvents {
 public:
  InputEvents() noexcept = default;
  // SysEx bytes are copied into `sysex` (when given and it has room); otherwise
  // the payload arrives empty and a warning is logged.
  static InputEvents from_raw(const clap_input_events_t* list, SysexStore* sysex = nullptr) noexcept;

  std::uint32_t len() const noexcept { return count_; }
  bool is_empty() const noexcept { return count_ == 0; }
  const clap_input_events_t* raw() const noexcept { return list_; }
  SysexStore* sysex_store() const noexcept { return sysex_; }

  // The event at `index`, asking the host for its size again; nothing when the
  // host cannot deliver it (logged).
  std::optional<ClapEvent> get(std::uint32_t index) const noexcept;
  // The type of the event at `index` when it is in the core event space, read
  // from its header alone, as `get` reaches it; nothing otherwise.
  std::optional<std::uint16_t> core_type(std::uint32_t index) const noexcept;

  // Iteration bounded by the count read in `from_raw`; failed fetches are skipped.
  InputEventIter iter() const noexcept;

 private:
  friend class InputEventIter;
  bool fetch(std::uint32_t index, std::optional<ClapEvent>& out) const noexcept;
  const clap_event_header_t* header(std::uint32_t index) const noexcept;

  const clap_input_events_t* list_ = nullptr;
  SysexStore* sysex_ = nullptr;
  std::uint32_t count_ = 0;
};

class InputEventIter {
 public:
  explicit InputEventIter(const InputEvents& events) noexcept : events_(events) {}
  std::optional<ClapEvent> next() noexcept;

 private:
  InputEvents events_;
  std::uint32_t next_ = 0;
};

// View of the host's output list for one callback.
class OutputEvents {
 public:
  OutputEvents() noexcept = default;
  explicit OutputEvents(const clap_output_events_t* list) noexcept : list_(list) {}
  const clap_output_events_t* raw() const noexcept { return list_; }

  // Converts and pushes one event; true only when the host accepted it. The
  // event (and a SysEx payload it owns) is consumed in every case.
  bool try_push(ClapOutputEvent event) const noexcept { return try_push(list_, std::move(event)); }
  static bool try_push(const clap_output_events_t* list, ClapOutputEvent event) noexcept;

 private:
  const clap_output_events_t* list_ = nullptr;
};

}  // namespace jelt_clap_adapter::plugin_interface

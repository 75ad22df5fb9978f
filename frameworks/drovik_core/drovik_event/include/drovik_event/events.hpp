// Event records exchanged between the plug-in framework and a device on the
// audio thread, and the fixed-capacity queues that carry them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace drovik_event {

inline constexpr std::string_view kLogTarget = "drovik_event";

// Capacity of every audio-thread event queue, reserved at activation.
inline constexpr std::size_t kEventQueueCapacity = 4096;

enum class NoteEventKind : std::uint8_t { On = 0, Off = 1, Choke = 2, End = 3 };

// Note on/off/choke/end for the device; choke and end carry no velocity (0).
struct DeviceNoteEvent {
  NoteEventKind kind = NoteEventKind::On;
  std::uint8_t channel = 0;
  std::uint8_t key = 0;
  std::int16_t port_index = 0;
  std::int32_t note_id = -1;
  double velocity = 0.0;
  std::uint32_t time = 0;
};

struct DeviceMidiEvent {
  std::array<std::uint8_t, 3> data{};  // status first
  std::uint16_t port_index = 0;
  std::uint32_t time = 0;
};

enum class ParamEventKind : std::uint32_t { Value = 0, Modulation = 1 };

// A parameter value or modulation in device units (0..1).
struct DeviceParamEvent {
  ParamEventKind kind = ParamEventKind::Value;
  std::uint32_t param_id = 0;
  double value = 0.0;
  std::uint32_t time = 0;
};

// The kind an input event is stored as (the note kinds keep their codes).
enum class DeviceEventKind : std::uint8_t { NoteOn = 0, NoteOff = 1, NoteChoke = 2, NoteEnd = 3, Midi = 5, Param = 7 };

// One input event of a sub-block; `time` is relative to the sub-block.
struct DeviceEvent {
  std::variant<DeviceNoteEvent, DeviceMidiEvent, DeviceParamEvent> body;

  DeviceEventKind kind() const noexcept;
  std::uint32_t time() const noexcept;
  void set_time(std::uint32_t time) noexcept;
};

enum class NoteOutputKind : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  NoteChoke = 2,
  NoteEnd = 3,
  NoteExpression = 4,
  Midi = 5,
  RawSysEx = 6,
};

// A note or MIDI event the device emits; `time` is relative to the sub-block.
struct NoteOutputEvent {
  NoteOutputKind kind = NoteOutputKind::NoteOn;
  std::int16_t port_index = 0;
  std::uint8_t channel = 0;
  std::uint8_t key = 0;
  std::int32_t note_id = -1;
  double value = 0.0;  // velocity, or the expression value
  std::uint8_t expression_id = 0;
  std::array<std::uint8_t, 3> midi{};
  std::uint16_t midi_port_index = 0;
  std::uint32_t time = 0;
};

// Fixed-capacity queue: storage reserved once, slots reused across blocks,
// a push never allocates.
template <typename T>
class EventQueue {
 public:
  EventQueue() { slots_.reserve(kEventQueueCapacity); }
  EventQueue(EventQueue&&) noexcept = default;
  EventQueue& operator=(EventQueue&&) noexcept = default;

  // Empties the queue; the records hold_back() set aside become its first ones.
  void clear() noexcept {
    std::move(slots_.begin() + static_cast<std::ptrdiff_t>(used_),
              slots_.begin() + static_cast<std::ptrdiff_t>(used_ + held_), slots_.begin());
    used_ = std::exchange(held_, 0);
  }

  // Sets the last `count` records aside: they leave records() and come back,
  // in their order, at the front of the queue the next clear() leaves.
  void hold_back(std::size_t count) noexcept {
    held_ = std::min(count, used_);
    used_ -= held_;
  }

  // Keeps, in their order, the records for which `keep` answers true; the
  // ones hold_back() set aside stay after them.
  template <class Keep>
  void retain(Keep keep) noexcept {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < used_; ++i) {
      if (!keep(std::as_const(slots_[i]))) continue;
      if (kept != i) slots_[kept] = std::move(slots_[i]);
      ++kept;
    }
    std::move(slots_.begin() + static_cast<std::ptrdiff_t>(used_),
              slots_.begin() + static_cast<std::ptrdiff_t>(used_ + held_),
              slots_.begin() + static_cast<std::ptrdiff_t>(kept));
    used_ = kept;
  }

  // False on overflow (the queue holds kEventQueueCapacity records).
  [[nodiscard]] bool push(const T& record) noexcept {
    if (used_ < slots_.size()) {
      slots_[used_] = record;
    } else if (slots_.size() >= kEventQueueCapacity) {
      return false;
    } else {
      slots_.push_back(record);  // within the reserved capacity
    }
    ++used_;
    return true;
  }

  std::size_t size() const noexcept { return used_; }
  bool empty() const noexcept { return used_ == 0; }
  std::size_t capacity() const noexcept { return slots_.capacity(); }
  std::span<T> records() noexcept { return {slots_.data(), used_}; }
  std::span<const T> records() const noexcept { return {slots_.data(), used_}; }
  T* begin() noexcept { return slots_.data(); }
  T* end() noexcept { return slots_.data() + used_; }
  const T* begin() const noexcept { return slots_.data(); }
  const T* end() const noexcept { return slots_.data() + used_; }

 private:
  std::vector<T> slots_;
  std::size_t used_ = 0;
  std::size_t held_ = 0;  // records set aside after the used ones
};

}  // namespace drovik_event

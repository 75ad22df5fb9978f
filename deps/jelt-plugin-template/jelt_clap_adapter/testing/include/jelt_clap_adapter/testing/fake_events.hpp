// Host event lists and streams for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "clap_abi/clap.hpp"

namespace jelt_clap_adapter::testing {

// Builders of host events (header size, time and type filled in).
clap_event_note_t note_event(std::uint16_t type, std::uint32_t time, std::int16_t key, double velocity = 1.0,
                             std::int16_t channel = 0, std::int16_t port = 0, std::int32_t note_id = -1);
clap_event_param_value_t param_value_event(std::uint32_t time, clap_id id, double value);
clap_event_param_mod_t param_mod_event(std::uint32_t time, clap_id id, double amount);
clap_event_param_gesture_t gesture_event(std::uint16_t type, std::uint32_t time, clap_id id);
clap_event_midi_t midi_event(std::uint32_t time, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                             std::uint16_t port = 0);
// The buffer pointer refers to `bytes`, which must outlive the event's use.
clap_event_midi_sysex_t sysex_event(std::uint32_t time, std::span<const std::uint8_t> bytes);
clap_event_midi2_t midi2_event(std::uint32_t time, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2,
                               std::uint32_t w3);
// Playing at `tempo`, beats and seconds timelines valid, 4/4.
clap_event_transport_t transport_event(std::uint32_t time, double tempo, double beats, double seconds);

// An input event list owning copies of its events.
class FakeInputEvents {
 public:
  FakeInputEvents();
  FakeInputEvents(const FakeInputEvents&) = delete;
  FakeInputEvents& operator=(const FakeInputEvents&) = delete;

  template <typename Event>
  FakeInputEvents& add(const Event& event) {
    return add_bytes(&event, sizeof(Event));
  }
  FakeInputEvents& add_bytes(const void* event, std::size_t size);
  void clear();

  // The host's get answers null for this index.
  void null_at(std::uint32_t index) { null_indexes_.insert(index); }
  void remove_size_callback() { list_.size = nullptr; }
  void remove_get_callback() { list_.get = nullptr; }

  const clap_input_events_t* list() const noexcept { return &list_; }
  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(events_.size()); }
  std::size_t get_calls() const noexcept { return get_calls_; }

 private:
  static std::uint32_t size_of(const clap_input_events_t* list);
  static const clap_event_header_t* get(const clap_input_events_t* list, std::uint32_t index);

  clap_input_events_t list_{};
  std::vector<std::unique_ptr<std::uint64_t[]>> events_;  // 8-byte aligned copies
  std::set<std::uint32_t> null_indexes_;
  mutable std::size_t get_calls_ = 0;
};

// An output event list recording every accepted event's bytes. Reserve
// before a no-allocation test: recording then allocates nothing.
class FakeOutputEvents {
 public:
  explicit FakeOutputEvents(std::size_t reserve_events = 64, std::size_t reserve_bytes = 64 * 1024);
  FakeOutputEvents(const FakeOutputEvents&) = delete;
  FakeOutputEvents& operator=(const FakeOutputEvents&) = delete;

  const clap_output_events_t* list() const noexcept { return &list_; }
  void remove_try_push_callback() { list_.try_push = nullptr; }
  // Accepts this many more events, then rejects (no limit when unset).
  void accept_only(std::optional<std::size_t> count) { accept_left_ = count; }
  void clear();

  std::size_t size() const noexcept { return offsets_.size(); }
  std::size_t attempts() const noexcept { return attempts_; }
  const clap_event_header_t& header(std::size_t index) const;
  template <typename Event>
  Event at(std::size_t index) const {
    Event event;
    std::memcpy(&event, &header(index), sizeof(Event));
    return event;
  }
  // Payload of a recorded SysEx event (copied when it was pushed).
  std::span<const std::uint8_t> sysex_payload(std::size_t index) const;

 private:
  static bool try_push(const clap_output_events_t* list, const clap_event_header_t* event);

  clap_output_events_t list_{};
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> offsets_;
  std::vector<std::pair<std::size_t, std::size_t>> payloads_;  // offset, size per event
  std::optional<std::size_t> accept_left_;
  std::size_t attempts_ = 0;
};

// Input stream over fixed bytes, delivering at most `max_chunk` per read.
class FakeInputStream {
 public:
  explicit FakeInputStream(std::vector<std::uint8_t> bytes, std::size_t max_chunk = SIZE_MAX);
  const clap_istream_t* stream() const noexcept { return &stream_; }
  void remove_read_callback() { stream_.read = nullptr; }
  // The read call with this number (0-based) answers `result` instead.
  void fail_read(std::size_t call, std::int64_t result) { fail_call_ = call, fail_result_ = result; }
  std::size_t reads() const noexcept { return reads_; }
  // Pretends the stream holds this many bytes (zeros) without storing them.
  void set_virtual_length(std::uint64_t length) { virtual_length_ = length; }

 private:
  static std::int64_t read(const clap_istream_t* stream, void* buffer, std::uint64_t size);
  clap_istream_t stream_{};
  std::vector<std::uint8_t> bytes_;
  std::size_t max_chunk_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
  std::optional<std::size_t> fail_call_;
  std::int64_t fail_result_ = -1;
  std::optional<std::uint64_t> virtual_length_;
};

// Output stream accepting at most `max_chunk` bytes per write.
class FakeOutputStream {
 public:
  explicit FakeOutputStream(std::size_t max_chunk = SIZE_MAX);
  const clap_ostream_t* stream() const noexcept { return &stream_; }
  void remove_write_callback() { stream_.write = nullptr; }
  // The write call with this number (0-based) answers `result` instead.
  void fail_write(std::size_t call, std::int64_t result) { fail_call_ = call, fail_result_ = result; }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  std::size_t writes() const noexcept { return writes_; }

 private:
  static std::int64_t write(const clap_ostream_t* stream, const void* buffer, std::uint64_t size);
  clap_ostream_t stream_{};
  std::vector<std::uint8_t> bytes_;
  std::size_t max_chunk_;
  std::size_t writes_ = 0;
  std::optional<std::size_t> fail_call_;
  std::int64_t fail_result_ = -1;
};

}  // namespace jelt_clap_adapter::testing

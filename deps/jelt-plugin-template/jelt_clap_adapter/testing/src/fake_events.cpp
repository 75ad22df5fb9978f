/*
 * Supplies events and byte streams in CLAP's C form. The builder functions return filled event
 * structs, FakeInputEvents keeps copies of them for a plug-in to read, and FakeOutputEvents copies
 * what a plug-in pushes so that a test can inspect it afterwards. The two streams move bytes in
 * limited chunks and can fail on a chosen call. Each list or stream puts its own address in ctx
 * and its static callbacks cast that back, so the object must stay where it is while the C struct
 * is in use.
 */
#include "jelt_clap_adapter/testing/fake_events.hpp"

#include <algorithm>
#include <cmath>

namespace jelt_clap_adapter::testing {

namespace {
template <typename Event>
void fill_header(Event& event, std::uint16_t type, std::uint32_t time) {
  event.header.size = sizeof(Event);
  event.header.time = time;
  event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  event.header.type = type;
  event.header.flags = 0;
}
// CLAP's fixed-point time has 31 fractional bits, hence the factor 2^31: 1.5 beats become
// 3221225472. Rounding rather than truncating keeps the error within half a step.
std::int64_t fixed(double value) { return static_cast<std::int64_t>(std::llround(value * 2147483648.0)); }
}  // namespace

clap_event_note_t note_event(std::uint16_t type, std::uint32_t time, std::int16_t key, double velocity,
                             std::int16_t channel, std::int16_t port, std::int32_t note_id) {
  clap_event_note_t event{};
  fill_header(event, type, time);
  event.note_id = note_id;
  event.port_index = port;
  event.channel = channel;
  event.key = key;
  event.velocity = velocity;
  return event;
}

clap_event_param_value_t param_value_event(std::uint32_t time, clap_id id, double value) {
  clap_event_param_value_t event{};
  fill_header(event, CLAP_EVENT_PARAM_VALUE, time);
  event.param_id = id;
  event.cookie = nullptr;
  // In CLAP, -1 in note, port, channel and key is a wildcard, so the value applies to the
  // parameter as a whole and not to one voice.
  event.note_id = -1;
  event.port_index = -1;
  event.channel = -1;
  event.key = -1;
  event.value = value;
  return event;
}

clap_event_param_mod_t param_mod_event(std::uint32_t time, clap_id id, double amount) {
  clap_event_param_mod_t event{};
  fill_header(event, CLAP_EVENT_PARAM_MOD, time);
  event.param_id = id;
  event.note_id = -1;
  event.port_index = -1;
  event.channel = -1;
  event.key = -1;
  event.amount = amount;
  return event;
}

clap_event_param_gesture_t gesture_event(std::uint16_t type, std::uint32_t time, clap_id id) {
  clap_event_param_gesture_t event{};
  fill_header(event, type, time);
  event.param_id = id;
  return event;
}

clap_event_midi_t midi_event(std::uint32_t time, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                             std::uint16_t port) {
  clap_event_midi_t event{};
  fill_header(event, CLAP_EVENT_MIDI, time);
  event.port_index = port;
  event.data[0] = b0;
  event.data[1] = b1;
  event.data[2] = b2;
  return event;
}

clap_event_midi_sysex_t sysex_event(std::uint32_t time, std::span<const std::uint8_t> bytes) {
  clap_event_midi_sysex_t event{};
  fill_header(event, CLAP_EVENT_MIDI_SYSEX, time);
  // Only the pointer is stored, here and in the copy made by add_bytes, so the caller's bytes must
  // outlive every read of the event.
  event.buffer = bytes.data();
  event.size = static_cast<std::uint32_t>(bytes.size());
  return event;
}

clap_event_midi2_t midi2_event(std::uint32_t time, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2,
                               std::uint32_t w3) {
  clap_event_midi2_t event{};
  fill_header(event, CLAP_EVENT_MIDI2, time);
  event.data[0] = w0;
  event.data[1] = w1;
  event.data[2] = w2;
  event.data[3] = w3;
  return event;
}

clap_event_transport_t transport_event(std::uint32_t time, double tempo, double beats, double seconds) {
  clap_event_transport_t event{};
  fill_header(event, CLAP_EVENT_TRANSPORT, time);
  event.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE |
                CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING;
  event.song_pos_beats = fixed(beats);
  event.song_pos_seconds = fixed(seconds);
  event.tempo = tempo;
  event.tempo_inc = 0.0;
  // Bars are four beats long, matching the 4/4 signature below, and are counted from 0: beats 6.5
  // gives a bar start of 4.0 and bar number 1.
  event.bar_start = fixed(std::floor(beats / 4.0) * 4.0);
  event.bar_number = static_cast<std::int32_t>(beats / 4.0);
  event.tsig_num = 4;
  event.tsig_denom = 4;
  return event;
}

// ---- input list ----

FakeInputEvents::FakeInputEvents() {
  list_.ctx = this;
  list_.size = &FakeInputEvents::size_of;
  list_.get = &FakeInputEvents::get;
}

FakeInputEvents& FakeInputEvents::add_bytes(const void* event, std::size_t size) {
  // Rounds the size up to whole 64-bit words, so 41 bytes take 6 words. The word type gives the
  // copy the 8-byte alignment that get() relies on when it casts the bytes to an event header.
  // Each event has its own allocation, so adding more events doesn't move earlier ones.
  auto copy = std::make_unique<std::uint64_t[]>((size + 7) / 8);
  std::memcpy(copy.get(), event, size);
  events_.push_back(std::move(copy));
  return *this;
}

void FakeInputEvents::clear() {
  events_.clear();
  null_indexes_.clear();
}

std::uint32_t FakeInputEvents::size_of(const clap_input_events_t* list) {
  return static_cast<const FakeInputEvents*>(list->ctx)->size();
}

const clap_event_header_t* FakeInputEvents::get(const clap_input_events_t* list, std::uint32_t index) {
  auto* self = static_cast<const FakeInputEvents*>(list->ctx);
  // Counted before the checks, so requests that are answered with null are included.
  ++self->get_calls_;
  if (index >= self->events_.size() || self->null_indexes_.contains(index)) return nullptr;
  return reinterpret_cast<const clap_event_header_t*>(self->events_[index].get());
}

// ---- output list ----

FakeOutputEvents::FakeOutputEvents(std::size_t reserve_events, std::size_t reserve_bytes) {
  list_.ctx = this;
  list_.try_push = &FakeOutputEvents::try_push;
  // Reserving here lets try_push run without allocating as long as the events and their padded
  // bytes stay within the two limits. clear() empties the vectors but keeps their capacity.
  bytes_.reserve(reserve_bytes);
  offsets_.reserve(reserve_events);
  payloads_.reserve(reserve_events);
}

void FakeOutputEvents::clear() {
  bytes_.clear();
  offsets_.clear();
  payloads_.clear();
  attempts_ = 0;
}

bool FakeOutputEvents::try_push(const clap_output_events_t* list, const clap_event_header_t* event) {
  auto* self = static_cast<FakeOutputEvents*>(list->ctx);
  ++self->attempts_;
  // An unset accept_left_ means no limit. With 2, two pushes succeed and the third returns false,
  // stores nothing and still counts as an attempt.
  if (self->accept_left_) {
    if (*self->accept_left_ == 0) return false;
    --*self->accept_left_;
  }
  auto append = [self](const void* data, std::size_t size) {
    // Starts each record on a multiple of 8 for the header cast: after 41 bytes the next offset is
    // 48. An offset is returned instead of a pointer because a later resize may move bytes_.
    const std::size_t offset = (self->bytes_.size() + 7) / 8 * 8;
    self->bytes_.resize(offset + size);
    std::memcpy(self->bytes_.data() + offset, data, size);
    return offset;
  };
  self->offsets_.push_back(append(event, event->size));
  std::pair<std::size_t, std::size_t> payload{0, 0};
  // The sysex buffer belongs to the sender and need not survive this call, so its bytes are copied
  // as well. The buffer pointer in the stored event still refers to the sender's memory; read the
  // data through sysex_payload(). Other events and empty sysex keep the pair {0, 0}.
  if (event->type == CLAP_EVENT_MIDI_SYSEX && event->size >= sizeof(clap_event_midi_sysex_t)) {
    clap_event_midi_sysex_t sysex;
    std::memcpy(&sysex, event, sizeof sysex);
    if (sysex.buffer != nullptr && sysex.size != 0) payload = {append(sysex.buffer, sysex.size), sysex.size};
  }
  // Pushed for every accepted event, so that offsets_ and payloads_ share the same index.
  self->payloads_.push_back(payload);
  return true;
}

const clap_event_header_t& FakeOutputEvents::header(std::size_t index) const {
  // The reference points into bytes_, so a later push that makes the vector grow invalidates it.
  // An index out of range throws from at().
  return *reinterpret_cast<const clap_event_header_t*>(bytes_.data() + offsets_.at(index));
}

std::span<const std::uint8_t> FakeOutputEvents::sysex_payload(std::size_t index) const {
  const auto [offset, size] = payloads_.at(index);
  return size == 0 ? std::span<const std::uint8_t>() : std::span(bytes_.data() + offset, size);
}

// ---- streams ----

FakeInputStream::FakeInputStream(std::vector<std::uint8_t> bytes, std::size_t max_chunk)
    : bytes_(std::move(bytes)), max_chunk_(max_chunk) {
  stream_.ctx = this;
  stream_.read = &FakeInputStream::read;
}

std::int64_t FakeInputStream::read(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
  auto* self = static_cast<FakeInputStream*>(stream->ctx);
  const std::size_t call = self->reads_++;
  // Calls are numbered from 0, so a fail_call_ of 0 hits the first read. The offset stays put, and
  // a repeated read continues with the same bytes.
  if (self->fail_call_ && *self->fail_call_ == call) return self->fail_result_;
  const std::uint64_t length = self->virtual_length_.value_or(self->bytes_.size());
  // Taking the minimum first keeps the unsigned subtraction from wrapping when the offset is at or
  // past the end. With 10 bytes, a chunk limit of 4 and requests for 8, successive reads return 4,
  // 4, 2 and then 0 for end of stream.
  const std::uint64_t left = length - std::min<std::uint64_t>(length, self->offset_);
  const std::uint64_t n = std::min<std::uint64_t>({size, left, self->max_chunk_});
  // A virtual length replaces the real data with zeros, so a huge stream can be simulated without
  // holding it in memory.
  if (self->virtual_length_) {
    std::memset(buffer, 0, n);
  } else if (n != 0) {
    std::memcpy(buffer, self->bytes_.data() + self->offset_, n);
  }
  self->offset_ += n;
  return static_cast<std::int64_t>(n);
}

FakeOutputStream::FakeOutputStream(std::size_t max_chunk) : max_chunk_(max_chunk) {
  stream_.ctx = this;
  stream_.write = &FakeOutputStream::write;
}

std::int64_t FakeOutputStream::write(const clap_ostream_t* stream, const void* buffer, std::uint64_t size) {
  auto* self = static_cast<FakeOutputStream*>(stream->ctx);
  const std::size_t call = self->writes_++;
  if (self->fail_call_ && *self->fail_call_ == call) return self->fail_result_;
  // Takes part of the data when the request exceeds the chunk limit: of 10 bytes with a limit of
  // 4, the first 4 are kept and 4 is returned. The writer has to come back with the rest.
  const std::uint64_t n = std::min<std::uint64_t>(size, self->max_chunk_);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  self->bytes_.insert(self->bytes_.end(), bytes, bytes + n);
  return static_cast<std::int64_t>(n);
}

}  // namespace jelt_clap_adapter::testing

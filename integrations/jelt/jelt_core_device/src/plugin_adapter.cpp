/*
 * Lets a CLAP host run a device: host events, transport and audio buffers are turned into the
 * device's forms, and notes, parameter values and status go back. The adapter wraps the device
 * once and hands out an inactive or an active processor as the host switches between the two
 * states. For each block the active processor binds the buffers to windows, cuts the block at
 * transport changes, cuts it again where the event queue fills or fallback channels run out, and
 * calls the device per piece. Both processors share the parameter scales and output queue; where
 * both locks are needed, the render state's comes before the device's.
 */
#include "jelt_core_device/plugin_adapter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "clap_abi/events.hpp"
#include "foundation/log.hpp"
#include "jelt_drovik_common/note_output.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_core_device::plugin_adapter {

namespace {

using drovik_audio_buffer::SampleType;
using drovik_event::DeviceEvent;
using drovik_event::DeviceParamEvent;
using drovik_event::ParamEventKind;

bool finite(double value) noexcept { return std::isfinite(value); }

// The cast needs both enumerations to number their statuses alike; reordering one of them would
// change what the host is told without any compile error.
iface::ProcessStatus to_process_status(DeviceProcessStatus status) noexcept {
  return static_cast<iface::ProcessStatus>(status);
}

// A host note event the device may see: a real port, channel and key (no wildcards).
template <typename Note>
std::optional<DeviceEvent> device_note(const Note& note, drovik_event::NoteEventKind kind, bool with_velocity) {
  // A negative channel or key, such as the wildcard -1, becomes 65535 in the unsigned cast, so one
  // comparison rejects both wildcards and values too large for the device's 8-bit fields. The note
  // id is not tested and passes through as the host gave it.
  if (note.port_index < 0 || static_cast<std::uint16_t>(note.channel) >= 256 ||
      static_cast<std::uint16_t>(note.key) >= 256) {
    return std::nullopt;
  }
  return DeviceEvent{drovik_event::DeviceNoteEvent{kind, static_cast<std::uint8_t>(note.channel),
                                                   static_cast<std::uint8_t>(note.key), note.port_index, note.note_id,
                                                   with_velocity ? note.velocity : 0.0, note.time}};
}

// The device form of one host event, when the device takes it: a parameter
// event only for a parameter that takes its kind.
std::optional<DeviceEvent> to_device_event(const iface::ClapEvent& event, const ParamScaleMap& scales) {
  using drovik_event::NoteEventKind;
  switch (iface::kind_of(event)) {
    case iface::ClapEventKind::NoteOn:
      return device_note(std::get<iface::NoteOn>(event), NoteEventKind::On, true);
    case iface::ClapEventKind::NoteOff:
      return device_note(std::get<iface::NoteOff>(event), NoteEventKind::Off, true);
    case iface::ClapEventKind::NoteChoke:
      return device_note(std::get<iface::NoteChoke>(event), NoteEventKind::Choke, false);
    case iface::ClapEventKind::NoteEnd:
      return device_note(std::get<iface::NoteEnd>(event), NoteEventKind::End, false);
    case iface::ClapEventKind::Midi: {
      const auto& midi = std::get<iface::Midi>(event);
      return DeviceEvent{drovik_event::DeviceMidiEvent{midi.data, midi.port_index, midi.time}};
    }
    case iface::ClapEventKind::ParamValue: {
      const auto& value = std::get<iface::ParamValue>(event);
      const auto device_value = scales.device_value(ParamEventKind::Value, value.param_id, value.value);
      if (!device_value) return std::nullopt;
      return DeviceEvent{DeviceParamEvent{ParamEventKind::Value, value.param_id, *device_value, value.time}};
    }
    case iface::ClapEventKind::ParamMod: {
      const auto& mod = std::get<iface::ParamMod>(event);
      const auto device_value = scales.device_value(ParamEventKind::Modulation, mod.param_id, mod.value);
      if (!device_value) return std::nullopt;
      return DeviceEvent{DeviceParamEvent{ParamEventKind::Modulation, mod.param_id, *device_value, mod.time}};
    }
    // Transport events end up here too. They are not lost: process() looks for them itself and
    // uses them to cut the block.
    default:
      return std::nullopt;
  }
}

// Reports success in every case, so callers can return it as their last step once no error is left
// to report.
iface::PluginStatus drain_into(ParamOutputQueue& queue, const iface::OutputEvents& output) {
  queue.drain(output);
  return {};
}

// A channel's first byte as an integer: the host's buffers are separate
// objects, and only integers may be compared across them.
template <typename T>
std::uintptr_t address_of(std::span<T> channel) noexcept {
  return reinterpret_cast<std::uintptr_t>(channel.data());
}

}  // namespace

// Each position, tempo and loop is stored as a validity flag followed by the raw value. The value
// is copied even when the flag is false and may then be NaN or meaningless, so a reader must test
// the flag first.
std::optional<drovik_event::Transport> transport_from_clap(const std::optional<iface::TransportInfo>& info,
                                                           bool not_vst3) noexcept {
  if (!info) return std::nullopt;
  const auto flags = info->flags;
  const bool beats_timeline = (flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0;
  const bool seconds_timeline = (flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0;
  drovik_event::Transport t;
  t.beats = {beats_timeline && finite(info->song_pos_beats), info->song_pos_beats};
  t.seconds = {seconds_timeline && finite(info->song_pos_seconds), info->song_pos_seconds};
  // A usable tempo needs a finite increment as well, since the increment is copied below without a
  // flag of its own. A tempo of zero or less is marked invalid.
  t.tempo = {(flags & CLAP_TRANSPORT_HAS_TEMPO) != 0 && finite(info->tempo) && info->tempo > 0.0 &&
                 finite(info->tempo_increment),
             info->tempo};
  // A loop must have a positive length: with start 4.0 and end 4.0 the range is marked invalid.
  // The loop_active flag further down is taken from the host alone, so it can be true while both
  // ranges are invalid.
  t.beat_loop = {beats_timeline && finite(info->loop_start_beats) && finite(info->loop_end_beats) &&
                     info->loop_end_beats > info->loop_start_beats,
                 info->loop_start_beats, info->loop_end_beats};
  t.seconds_loop = {seconds_timeline && finite(info->loop_start_seconds) && finite(info->loop_end_seconds) &&
                        info->loop_end_seconds > info->loop_start_seconds,
                    info->loop_start_seconds, info->loop_end_seconds};
  t.bar_start = info->bar_start;
  // Without a beats timeline, or with a bar start that is not finite, the state keeps its default.
  // Otherwise it takes not_vst3, so the same bar start is marked differently depending on how the
  // plug-in is hosted.
  if (beats_timeline && finite(info->bar_start)) t.bar_start_state = not_vst3;
  t.bar_number = info->bar_number;
  // A zero in either half of the signature makes it invalid, which spares readers a division by
  // zero when they trust the flag.
  t.time_signature_valid =
      (flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0 && info->tsig_num != 0 && info->tsig_denom != 0;
  t.time_signature_numerator = info->tsig_num;
  t.time_signature_denominator = info->tsig_denom;
  t.loop_active = (flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0;
  t.tempo_increment = info->tempo_increment;
  t.playing = (flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
  t.recording = (flags & CLAP_TRANSPORT_IS_RECORDING) != 0;
  t.within_pre_roll = (flags & CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL) != 0;
  return t;
}

// ---- host windows ----

template <typename T>
HostPortWindows<T>::HostPortWindows(std::span<const std::uint32_t> input_channels,
                                    std::span<const std::uint32_t> output_channels, FallbackChannels& fallback)
    : silence_(fallback.silence<T>()), sink_(fallback.sink<T>()) {
  // Lays all channels of one side out in a flat array and gives each port a view into it. Counts
  // of {2, 1} make three slots, with port 0 viewing slots 0 and 1 and port 1 viewing slot 2. The
  // array must get its final size before the views are taken and must not be resized later, or
  // they would dangle.
  const auto build = [](std::span<const std::uint32_t> counts, Side& side) {
    std::size_t total = 0;
    for (const std::uint32_t n : counts) total += n;
    side.channels.resize(total);
    side.windows.resize(counts.size());
    std::size_t first = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      side.windows[i].channels = std::span<const std::span<T>>(side.channels.data() + first, counts[i]);
      side.windows[i].channel_count = counts[i];
      first += counts[i];
    }
  };
  build(input_channels, inputs_);
  build(output_channels, outputs_);
  moved_to_.assign(inputs_.channels.size(), nullptr);
}

template <typename T>
bool HostPortWindows<T>::bind_port(std::span<std::span<T>> channels, std::span<T* const> moved,
                                   drovik_audio_buffer::PortBufferWindow<T>& window, const iface::ChannelList<T>* host,
                                   T* fallback, std::uint64_t start, std::uint64_t length) noexcept {
  // A missing host port counts as a port with no channels, so each of the device's channels there
  // takes the fallback path below.
  const std::span<T* const> given = host != nullptr ? host->span() : std::span<T* const>();
  bool fell_back = false;
  for (std::size_t j = 0; j < channels.size(); ++j) {
    // A moved input wins over the host's own pointer, because its samples now lie at the new
    // place. Moved addresses refer to the start of the block, so they need the same start offset
    // as the host's.
    if (j < moved.size() && moved[j] != nullptr) {
      channels[j] = std::span<T>(moved[j] + start, length);
    } else if (j < given.size() && given[j] != nullptr) {
      channels[j] = std::span<T>(given[j] + start, length);
    } else {
      // All missing channels of a port share this one buffer, and it holds only kFrames samples. A
      // longer request gives a channel shorter than the window's block size; the returned true
      // makes the caller bind again in pieces that fit.
      channels[j] = std::span<T>(fallback, std::min(length, FallbackChannels::kFrames));
      fell_back = true;
    }
  }
  window.original_block_size = length;
  window.block_size = length;
  // The channel spans already begin at start, so the window itself has no offset; run_device()
  // supplies the position of a piece within the window.
  window.offset = 0;
  return fell_back;
}

template <typename T>
bool HostPortWindows<T>::bind(const iface::AudioBuffers& audio, std::uint64_t start, std::uint64_t length) noexcept {
  const auto inputs = audio.input_ports();
  const auto outputs = audio.output_ports();
  const std::size_t pairs = std::max(inputs.size(), outputs.size());
  // The loop runs over the device's ports, not the host's. Host ports beyond them are never bound,
  // and device ports the host does not supply get fallback channels.
  const std::size_t ports = std::max(inputs_.windows.size(), outputs_.windows.size());
  bool fell_back = false;
  std::size_t first_in = 0;
  std::size_t first_out = 0;
  for (std::size_t i = 0; i < ports; ++i) {
    std::optional<iface::AudioPortBuffer> view;
    if (i < pairs) {
      // An input port and an output port of the same index are read as one pair, and either may be
      // absent. If the pair cannot be read, view stays empty and its channels fall back.
      if (auto v = iface::AudioPortBuffer::from_clap(i < inputs.size() ? &inputs[i] : nullptr,
                                                     i < outputs.size() ? &outputs[i] : nullptr, audio.frames)) {
        view = *v;
      }
    }
    const iface::ChannelList<T>* host_in = nullptr;
    const iface::ChannelList<T>* host_out = nullptr;
    if (view) {
      if constexpr (std::is_same_v<T, double>) {
        host_in = &view->input64;
        host_out = &view->output64;
      } else {
        host_in = &view->input32;
        host_out = &view->output32;
      }
    }
    if (i < inputs_.windows.size()) {
      const std::size_t n = inputs_.windows[i].channel_count;
      // Only inputs can have been moved, so outputs pass an empty list. The moved_ test matters as
      // well: entries in moved_to_ count only once untangle() has finished.
      fell_back |= bind_port(std::span(inputs_.channels).subspan(first_in, n),
                             moved_ ? std::span<T* const>(moved_to_).subspan(first_in, n) : std::span<T* const>(),
                             inputs_.windows[i], host_in, silence_, start, length);
      // Advances through the flat channel array in the same order the constructor laid it out;
      // skipping a port here would shift the channels of the ports after it.
      first_in += n;
    }
    if (i < outputs_.windows.size()) {
      const std::size_t n = outputs_.windows[i].channel_count;
      fell_back |= bind_port(std::span(outputs_.channels).subspan(first_out, n), {}, outputs_.windows[i], host_out,
                             sink_, start, length);
      first_out += n;
    }
  }
  return fell_back;
}

template <typename T>
BlockBinding HostPortWindows<T>::bind_block(const iface::AudioBuffers& audio) noexcept {
  if (moved_) {
    std::fill(moved_to_.begin(), moved_to_.end(), nullptr);
    moved_ = false;
  }
  const bool fell_back = bind(audio, 0, audio.frames);
  // Buffers of their own and in-place processing leave here: an output
  // starts inside an input when 0 < its distance from the input's start <
  // the input's bytes (one unsigned comparison).
  bool inside = false;
  // Take an input of 1024 bytes. An output 512 bytes after its start gives 511 < 1023, so it lies
  // inside; at 1024 bytes, 1023 < 1023 fails. In place, 0 - 1 wraps to the largest value and fails
  // too, as does an output before the input unless the two are nearly an address space apart.
  for (const std::span<T>& o : outputs_.channels) {
    for (const std::span<T>& i : inputs_.channels) inside |= address_of(o) - address_of(i) - 1 < i.size_bytes() - 1;
  }
  // With no frames the channels are empty and the size minus one wraps around, so inside may be
  // true for no reason; the frame test keeps that from mattering. Tangled outranks Fallback, since
  // such a block cannot be run at all.
  if (inside && audio.frames > 0 && !untangle(audio.frames)) return BlockBinding::Tangled;
  return fell_back ? BlockBinding::Fallback : BlockBinding::Host;
}

// Binds a part of the block that bind_block() has already examined, so overlaps are not looked for
// again. Inputs moved by that call are still read from their new place. The fallback result is
// dropped because the caller is here on account of it.
template <typename T>
void HostPortWindows<T>::bind_piece(const iface::AudioBuffers& audio, std::uint64_t start,
                                    std::uint64_t length) noexcept {
  (void)bind(audio, start, length);
}

// Resolves overlaps where an output starts after the start of an input. If it starts 16 samples
// later, writing output sample 0 destroys input sample 16 before it is read. Moving the input to
// the output's start turns this into in-place processing. Returns false when one output would have
// to serve inputs with different starts.
template <typename T>
bool HostPortWindows<T>::untangle(std::uint64_t frames) noexcept {
  const auto begin = [](const std::span<T>& c) { return address_of(c); };
  const auto end = [](const std::span<T>& c) { return address_of(c) + c.size_bytes(); };
  const auto starts_inside = [&](const std::span<T>& out, const std::span<T>& in) {
    return begin(in) < begin(out) && begin(out) < end(in);
  };
  // Each input moves into the furthest output that starts inside it.
  for (const std::span<T>& o : outputs_.channels) {
    const T* from = nullptr;
    bool several = false;
    bool ahead = false;
    for (const std::span<T>& i : inputs_.channels) {
      // Empty channels and pairs that share no byte cannot disturb each other. The ranges are
      // half-open, so buffers that merely touch are skipped as well.
      if (i.empty() || o.empty() || begin(i) >= end(o) || begin(o) >= end(i)) continue;
      // Two input channels with the same start count as one, since a single move serves both. Only
      // a second, different start sets several.
      several |= from != nullptr && from != i.data();
      from = i.data();
      ahead |= starts_inside(o, i);
    }
    // An output that starts at or before the inputs it overlaps needs no move: going forward,
    // sample n is written at or behind the place where input sample n is read.
    if (!ahead) continue;
    // Moving one input here would overwrite another before it is read.
    if (several) return false;
    for (std::size_t j = 0; j < inputs_.channels.size(); ++j) {
      T*& target = moved_to_[j];
      // With an input at sample 0 and outputs at 16 and 32, the target becomes 32. The output at
      // 16 then starts before the moved input and does no harm, while a move to 16 would leave the
      // output at 32 inside it.
      if (inputs_.channels[j].data() == from && (target == nullptr || o.data() > target)) target = o.data();
    }
  }
  // Once for each input start: channels of one start share the samples moved.
  for (std::size_t j = 0; j < inputs_.channels.size(); ++j) {
    if (moved_to_[j] == nullptr) continue;
    const T* from = inputs_.channels[j].data();
    bool done = false;
    for (std::size_t k = 0; k < j; ++k) done |= moved_to_[k] != nullptr && inputs_.channels[k].data() == from;
    // Source and target overlap, which memcpy does not allow. A repeated move would also do
    // damage: after moving sample 0 to 16, the source from sample 16 on holds shifted data, and
    // copying again would shift it twice.
    if (!done) std::memmove(moved_to_[j], from, static_cast<std::size_t>(frames) * sizeof(T));
  }
  // The spans change only after all moves are done, because the loop above recognises channels of
  // one start by their original addresses.
  for (std::size_t j = 0; j < inputs_.channels.size(); ++j) {
    if (moved_to_[j] != nullptr) inputs_.channels[j] = std::span<T>(moved_to_[j], inputs_.channels[j].size());
  }
  // From here on bind() takes inputs from moved_to_, so pieces bound later in this block see the
  // moved samples.
  moved_ = true;
  return true;
}

// The member templates are defined in this source file, so other files can link only against the
// two sample types instantiated here.
template class HostPortWindows<float>;
template class HostPortWindows<double>;

// ---- active processor ----

CoreDeviceActiveProcessor::CoreDeviceActiveProcessor(
    std::unique_ptr<DeviceProcessor> processor, std::span<const std::uint32_t> input_channels,
    std::span<const std::uint32_t> output_channels, std::uint64_t max_frames,
    std::shared_ptr<ParamOutputQueue> output_queue, std::shared_ptr<const ParamScaleMap> scales,
    std::unique_ptr<jelt_clap_adapter::host_proxy::HostTail> host_tail, bool not_vst3, bool offline,
    std::shared_ptr<LatencyCell> latency_cell)
    : max_frames_(max_frames),
      windows32_(input_channels, output_channels, fallback_),
      windows64_(input_channels, output_channels, fallback_),
      processor_(std::move(processor)),
      output_queue_(std::move(output_queue)),
      scales_(std::move(scales)),
      host_tail_(std::move(host_tail)),
      not_vst3_(not_vst3),
      offline_(offline),
      latency_cell_(std::move(latency_cell)) {}

// Checks the block and binds its buffers before the device sees any of it. Must run before the
// sub-blocks, since it chooses the sample type and sets fallback_bound_, on which their piece
// lengths and offsets depend.
iface::PluginResult<SampleType> CoreDeviceActiveProcessor::prepare_block(const iface::AudioBuffers& audio) {
  // The device was activated for at most max_frames_, so a longer block is refused rather than
  // split.
  if (audio.frames > max_frames_) return std::unexpected(iface::PluginError::invalid_state());
  const auto inputs = audio.input_ports();
  const auto outputs = audio.output_ports();
  const std::size_t pairs = std::max(inputs.size(), outputs.size());
  std::optional<iface::SampleType> chosen;
  for (std::size_t i = 0; i < pairs; ++i) {
    auto view = iface::AudioPortBuffer::from_clap(i < inputs.size() ? &inputs[i] : nullptr,
                                                  i < outputs.size() ? &outputs[i] : nullptr, audio.frames);
    // One sample type holds for the whole block, because the device receives either float or
    // double windows for all ports. A block that mixes them, or has a port that cannot be read, is
    // refused.
    if (!view || (chosen && *chosen != view->sample_type)) return std::unexpected(iface::PluginError::invalid_state());
    chosen = view->sample_type;
  }
  // A block without audio ports leaves chosen empty; the comparison is then false and the type is
  // F32.
  const SampleType type = chosen == iface::SampleType::F64 ? SampleType::F64 : SampleType::F32;
  // The whole block, unless it needs a fallback channel: then each device
  // call binds its own piece.
  const BlockBinding binding = type == SampleType::F64 ? windows64_.bind_block(audio) : windows32_.bind_block(audio);
  if (binding == BlockBinding::Tangled) {
    JRT_LOG(jelt_log::Level::Warn, kLogTarget,
            "block refused: an output channel overlaps input channels of two starts, one of them before its own");
    return std::unexpected(iface::PluginError::invalid_state());
  }
  // Set anew for each block, so a host that supplies all channels again gets whole-block windows
  // back.
  fallback_bound_ = binding == BlockBinding::Fallback;
  return type;
}

iface::PluginStatus CoreDeviceActiveProcessor::finish_block(const iface::AudioBuffers& audio) {
  if (audio.frames == 0) return {};
  const auto inputs = audio.input_ports();
  const auto outputs = audio.output_ports();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto view = iface::AudioPortBuffer::from_clap(i < inputs.size() ? &inputs[i] : nullptr, &outputs[i], audio.frames);
    if (!view) return std::unexpected(iface::PluginError::invalid_state());
    // The device wrote the channels its port has; the host's others are silent.
    const std::size_t written = i < windows32_.output_port_count() ? windows32_.output_windows()[i].channel_count : 0;
    // With a device port of one channel and a host port of two, written is 1 and only channel 1 is
    // cleared. A host port the device does not have starts at 0 and is cleared entirely. The
    // 32-bit windows serve for the count with either sample type, as both sets were built from the
    // same channel lists.
    const auto silence = [&](auto host) {
      for (std::size_t j = written; j < host.size(); ++j) std::fill_n(host[j], audio.frames, 0);
    };
    if (view->sample_type == iface::SampleType::F64) {
      silence(view->output64.span());
    } else {
      silence(view->output32.span());
    }
    // The mask is the host's from an earlier block: only the silent channels
    // are constant now.
    std::uint64_t constant = 0;
    // The mask has 64 bits, so channels from 64 on get none, and shifting by 64 or more would be
    // undefined. With written 2 and four host channels, bits 2 and 3 are set, which gives 12.
    for (std::size_t j = written; j < std::min<std::size_t>(outputs[i].channel_count, 64); ++j) {
      constant |= std::uint64_t{1} << j;
    }
    outputs[i].constant_mask = constant;
  }
  return {};
}

// Hands out the event that take() put back before reading on from the host, so that order is kept.
// Events the device does not take are skipped here; an empty result means the list is exhausted.
std::optional<DeviceEvent> HostEventCursor::next() noexcept {
  if (pending_) return std::exchange(pending_, std::nullopt);
  while (auto event = it_.next()) {
    if (auto converted = to_device_event(*event, scales_)) return converted;
  }
  return std::nullopt;
}

namespace {

// The queue is full with events of the range's first sample, where only the
// last value and the last modulation of each parameter count: drops every
// queued one that a later one, or `event`, supersedes. The parameters seen
// are kept in a small array, so nothing is allocated; past its size the
// events of further parameters stay as they are.
void drop_superseded_values(drovik_event::EventQueue<DeviceEvent>& out, const DeviceEvent& event) noexcept {
  // The kind belongs to the key, so a value never displaces a modulation of the same parameter,
  // nor the other way round.
  struct Key {
    drovik_event::ParamEventKind kind;
    std::uint32_t param_id;
    bool operator==(const Key&) const = default;
  };
  std::array<Key, 64> seen{};
  std::size_t count = 0;
  const auto key_of = [](const DeviceEvent& e) -> std::optional<Key> {
    const auto* param = std::get_if<DeviceParamEvent>(&e.body);
    if (param == nullptr) return std::nullopt;
    return Key{param->kind, param->param_id};
  };
  // Marked by a time that no event of the range has.
  constexpr std::uint32_t kSuperseded = std::numeric_limits<std::uint32_t>::max();
  // Tests and records in one step: the first call for a key returns false and remembers it, later
  // calls return true. Once the array is full a new key is not remembered, so its events are all
  // kept.
  const auto supersedes = [&](const Key& key) {
    if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(count), key) !=
        seen.begin() + static_cast<std::ptrdiff_t>(count)) {
      return true;
    }
    if (count < seen.size()) seen[count++] = key;
    return false;
  };
  // The new event is the latest of all, so its key is recorded first and queued events with the
  // same key give way to it.
  if (const auto key = key_of(event)) supersedes(*key);
  // Going backwards meets the latest event of each key first. With A=0.1, B=0.2, A=0.3 queued and
  // B=0.5 arriving, A=0.3 stays, while B=0.2 and A=0.1 are marked. Notes and MIDI have no key and
  // are kept.
  for (DeviceEvent* it = out.end(); it != out.begin();) {
    --it;
    if (const auto key = key_of(*it); key && supersedes(*key)) it->set_time(kSuperseded);
  }
  out.retain([](const DeviceEvent& e) { return e.time() != kSuperseded; });
}

}  // namespace

// Queues the events before end, with times counted from start, and returns where the range really
// ends: at end, or earlier if the queue filled. The next call must start at the returned sample.
// Events must come in time order, since reading stops at the first one that lies beyond the range.
std::uint32_t HostEventCursor::take(std::uint32_t start, std::uint32_t end, bool last,
                                    drovik_event::EventQueue<DeviceEvent>& out) noexcept {
  // What the queue holds already was held back at `start` by the range before.
  for (DeviceEvent& held : out) held.set_time(0);
  while (auto event = next()) {
    const std::uint32_t time = event->time();
    if (time >= end) {
      // Reading goes on instead of stopping, which uses up the remaining events; no later range of
      // this block could take them.
      if (last) continue;  // after the block: dropped
      pending_ = event;
      return end;
    }
    // An event earlier than the range cannot be played in the past, so it takes effect at the
    // first sample.
    const std::uint32_t at = time < start ? 0 : time - start;
    event->set_time(at);
    if (out.push(*event)) continue;
    // Ending the range early works only if it still has a sample to play. At 0 it would be empty
    // and the caller's loop would not advance, so that case is handled by thinning the queue
    // below.
    if (at > 0) {
      // Full: the range ends before this event's sample, and the events
      // queued at that sample wait with it for the next range.
      std::size_t same_sample = 0;
      // Events of one sample must reach the device together. If the queue ends with times 40, 72,
      // 72 and another event for 72 does not fit, two are held back and the range ends at sample
      // 72.
      for (const DeviceEvent* it = out.end(); it != out.begin() && (it - 1)->time() == at; --it) ++same_sample;
      out.hold_back(same_sample);
      // The saved event already has its time counted from start, and this still works out: with
      // start 128 and time 200 it is saved as 72, the next range starts at 200, and 72 < 200
      // places it at that range's first sample.
      pending_ = event;
      return start + at;
    }
    // Full with events of one sample: at one sample only the last value of
    // each parameter counts. Anything else cannot be queued.
    drop_superseded_values(out, *event);
    // The push can still fail when the queue is full of notes or of distinct parameters. Only this
    // event is then dropped, and the range goes on.
    if (!out.push(*event)) {
      JRT_LOG(jelt_log::Level::Warn, kLogTarget, "input event dropped: more events at one sample than the queue holds");
    }
  }
  return end;
}

// Runs the device over start to end under one transport. Each round advances, because take()
// returns a sample after start, so the loop ends.
iface::PluginStatus CoreDeviceActiveProcessor::run_sub_block(iface::ProcessContext& context, HostEventCursor& events,
                                                             SampleType sample_type, std::uint32_t start,
                                                             std::uint32_t end,
                                                             const std::optional<drovik_event::Transport>& transport,
                                                             iface::ProcessStatus& status) {
  // The device gets the range in pieces when its events overflow the queue,
  // and in pieces no longer than the fallback channels where it uses them.
  while (start < end) {
    // Comes before take(), which treats whatever is still queued afterwards as events held back
    // for this piece's first sample.
    input_events_.clear();
    const std::uint32_t piece_end =
        fallback_bound_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>(end, start + FallbackChannels::kFrames))
                        : end;
    // Only a piece that reaches the end of the block may discard events beyond it. For the others
    // such an event waits in the cursor for the next piece.
    const std::uint32_t split = events.take(start, piece_end, piece_end == context.audio.frames, input_events_);
    if (auto done = run_device(context, sample_type, start, split, transport, status); !done) return done;
    start = split;
  }
  return {};
}

iface::PluginStatus CoreDeviceActiveProcessor::run_device(iface::ProcessContext& context, SampleType sample_type,
                                                          std::uint32_t start, std::uint32_t end,
                                                          const std::optional<drovik_event::Transport>& transport,
                                                          iface::ProcessStatus& status) {
  // Both outputs belong to one device call; notes left from the previous piece would be sent to
  // the host a second time.
  note_output_.clear();
  param_output_.clear();
  DeviceProcessContext device_context;
  if (end < start || end > context.audio.frames) return std::unexpected(iface::PluginError::invalid_state());
  // With fallback channels the windows cover this call's piece alone.
  const std::uint64_t origin = fallback_bound_ ? start : 0;
  if (sample_type == SampleType::F64) {
    if (fallback_bound_) windows64_.bind_piece(context.audio, start, end - start);
    device_context.ports = PortWindows<double>{windows64_.input_windows(), windows64_.output_windows()};
  } else {
    if (fallback_bound_) windows32_.bind_piece(context.audio, start, end - start);
    device_context.ports = PortWindows<float>{windows32_.input_windows(), windows32_.output_windows()};
  }
  // For samples 128 to 256 of a 512-frame block the device normally gets block size 512, offset
  // 128 and length 128. With fallback channels the windows begin at 128 themselves, so it gets
  // block size 128, offset 0 and length 128.
  device_context.block_size = fallback_bound_ ? end - start : context.audio.frames;
  device_context.length = end - start;
  device_context.offset = start - origin;
  device_context.transport = transport;
  device_context.input_events = &input_events_;
  device_context.note_output = &note_output_;
  device_context.param_output = &param_output_;
  device_context.offline = offline_;
  device_context.host_latency = host_latency_;

  auto result = processor_->process(device_context);
  if (!result) return std::unexpected(to_plugin_error(result.error()));
  // The host's tail interface is optional and may be null, in which case the change is not
  // announced.
  if (result->tail_changed && host_tail_) host_tail_->changed();
  // Each piece overwrites the status, so the host receives that of the last piece in the block.
  status = to_process_status(result->status);

  // The device works with times counted from its piece, so start goes along for placing the notes
  // in the host's block.
  return jelt_drovik_common::note_output::push_note_output(context.outputs(), note_output_.records(), start);
}

iface::PluginResult<iface::ProcessStatus> CoreDeviceActiveProcessor::process(iface::ProcessContext& context) {
  // The host runs the plug-in with whatever latency it holds of this
  // activation; from the first block on only a change the host takes without
  // a restart replaces it before the next activation.
  host_latency_ = latency_cell_->settle();
  auto sample_type = prepare_block(context.audio);
  if (!sample_type) return std::unexpected(std::move(sample_type.error()));

  const std::uint32_t frames = context.audio.frames;
  if (frames == 0) {
    // A block without frames carries only what the host had to say between
    // blocks: its values take effect as a flush's would, at the next
    // block's first sample.
    auto outputs = context.outputs();
    // Parameters without a known scale are passed over here, so a stray id in an empty block
    // cannot make process() fail as it might in a flush.
    if (auto flushed = apply_values(context.inputs(), outputs, Unlisted::PassedOver); !flushed) {
      return std::unexpected(std::move(flushed.error()));
    }
    return iface::ProcessStatus::Continue;
  }
  std::optional<drovik_event::Transport> transport = transport_from_clap(context.transport, not_vst3_);
  std::uint32_t next = 0;
  iface::ProcessStatus status = iface::ProcessStatus::Continue;
  const auto inputs = context.inputs();
  // One cursor serves the whole block, so an event read too early for one sub-block is still there
  // for the next.
  HostEventCursor events(inputs, *scales_);
  input_events_.hold_back(0);  // nothing a failed block held back carries over

  // Plays what lies before a change with the old transport, then switches. With 512 frames and a
  // change at 200, samples 0 to 200 run with the block's transport and 200 to 512 with the new
  // one. Of two changes at the same sample only the later has an effect, since nothing is played
  // between them.
  auto boundary = [&](std::uint32_t at, std::optional<drovik_event::Transport> carried) -> iface::PluginStatus {
    if (at > next) {
      if (auto done = run_sub_block(context, events, *sample_type, next, at, transport, status); !done) return done;
    }
    transport = carried;
    next = at;
    return {};
  };

  // The transport changes cut the block: found by their headers, so only
  // they are decoded here; the cursor decodes the rest once.
  for (std::uint32_t i = 0; i < inputs.len(); ++i) {
    if (inputs.core_type(i) != CLAP_EVENT_TRANSPORT) continue;
    const auto event = inputs.get(i);
    const auto* change = event ? std::get_if<iface::TransportEvent>(&*event) : nullptr;
    if (!change) continue;
    // A change placed after the block takes effect at its end.
    const std::uint32_t at = std::min(change->transport.time, frames);
    if (auto done = boundary(at, transport_from_clap(change->transport, not_vst3_)); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // Plays the rest of the block, or all of it if the transport never changed. The empty transport
  // passed along is not used by any call after this.
  if (auto done = boundary(frames, std::nullopt); !done) return std::unexpected(std::move(done.error()));

  // Must follow the last device call, because it replaces the constant masks and clears the
  // channels the device has no output for.
  if (auto finished = finish_block(context.audio); !finished) return std::unexpected(std::move(finished.error()));
  // An error earlier in the block returns before this point, so queued parameter output is not
  // sent with a failed block.
  output_queue_->drain(context.outputs());
  return status;
}

// Unlike an empty block, a flush hands unlisted ids on to the device, and the error the device
// gives for one is returned to the host.
iface::PluginStatus CoreDeviceActiveProcessor::flush_params(const iface::InputEvents& input,
                                                            iface::OutputEvents& output) {
  return apply_values(input, output, Unlisted::Refused);
}

iface::PluginStatus CoreDeviceActiveProcessor::apply_values(const iface::InputEvents& input,
                                                            iface::OutputEvents& output, Unlisted unlisted) {
  // Every value reaches the device, a queue's worth at a time.
  std::optional<DeviceError> first_error;
  // Keeps only the first error but does not stop, so values in later batches still reach the
  // device.
  auto flush_queued = [&] {
    auto result = processor_->flush_params(flush_events_);
    flush_events_.clear();
    if (!result) {
      if (!first_error) first_error = result.error();
    } else if (result->tail_changed && host_tail_) {
      host_tail_->changed();
    }
  };
  flush_events_.clear();
  for (auto it = input.iter(); auto event = it.next();) {
    // Only parameter values matter in a flush; notes, modulation and other events are ignored.
    const auto* value = std::get_if<iface::ParamValue>(&*event);
    if (!value) continue;
    // An unlisted id has no scale of its own: the device gets the host's value.
    const auto device_value = scales_->device_value(ParamEventKind::Value, value->param_id, value->value);
    if (!device_value && unlisted == Unlisted::PassedOver) continue;
    const DeviceParamEvent converted{ParamEventKind::Value, value->param_id, device_value.value_or(value->value),
                                     value->time};
    // A full queue is sent off first and the same value is then queued again, so none is lost
    // however many the host sends.
    if (flush_events_.push(converted)) continue;
    flush_queued();
    (void)flush_events_.push(converted);  // the queue is empty
  }
  // Sends the last, partly filled batch. It also runs when nothing was queued, so the device is
  // called at least once per flush.
  flush_queued();
  // An error returns before the output queue is drained, so the host gets no parameter output from
  // a failed flush.
  if (first_error) return std::unexpected(to_plugin_error(*first_error));
  return drain_into(*output_queue_, output);
}

// ---- inactive processor ----

iface::PluginStatus CoreDeviceInactiveProcessor::flush_params(const iface::InputEvents& input,
                                                              iface::OutputEvents& output) {
  std::optional<CoreDeviceError> first_error;
  for (auto it = input.iter(); auto event = it.next();) {
    const auto* value = std::get_if<iface::ParamValue>(&*event);
    if (!value) continue;
    // With no active processor, values go straight to the device one by one instead of through a
    // queue. A refused value does not stop the rest, and the first error is returned at the end.
    auto status =
        device_->set_param_normalized(value->param_id, scales_->to_device_value(value->param_id, value->value));
    if (!status && !first_error) first_error = std::move(status.error());
  }
  if (first_error) return std::unexpected(to_plugin_error(*first_error));
  return drain_into(*output_queue_, output);
}

// ---- adapter ----

iface::PluginResult<iface::ParamInfo> to_param_info(const DeviceParamInfo& info) {
  // The device states defaults in the range 0 to 1. NaN would pass both range comparisons, so it
  // is ruled out first.
  if (!finite(info.default_value) || info.default_value < 0.0 || info.default_value > 1.0) {
    return std::unexpected(iface::PluginError::invalid_state());
  }
  // The host sees the range 0 to scale instead of 0 to 1. With a scale of 4, a default of 0.25 is
  // shown as 1.0 and the maximum as 4.0.
  const double scale = ParamScaleMap::scale_of(info);
  iface::ParamInfo param;
  param.id = info.id;
  param.name = info.name;
  param.module = "";
  param.min_value = 0.0;
  param.max_value = scale;
  param.default_value = info.default_value * scale;
  // A parameter with value names counts as stepped even without a step count, so is_enum is never
  // set without is_stepped.
  const bool stepped = info.value_names.has_value() || info.step_count.has_value();
  param.flags.is_stepped = stepped;
  param.flags.is_enum = info.value_names.has_value();
  switch (info.automation) {
    case AutomationKind::ReadOnly:
      param.flags.is_readonly = true;
      break;
    case AutomationKind::NotAutomatable:
      break;
    case AutomationKind::Automatable:
      param.flags.is_automatable = true;
      break;
    case AutomationKind::Modulatable:
      param.flags.is_automatable = true;
      // Being declared modulatable is not enough: the scale map must agree, or the parameter is
      // offered for automation only.
      param.flags.is_modulatable = ParamScaleMap::modulatable(info);
      break;
    case AutomationKind::Bypass:
      param.flags.is_bypass = true;
      param.flags.is_automatable = true;
      break;
  }
  return param;
}

iface::PluginResult<std::unique_ptr<CoreDevicePluginAdapter>> CoreDevicePluginAdapter::create(
    std::unique_ptr<CoreDevice> device, CoreDeviceParts parts) {
  parts.hub_state.reset();
  parts.hub_sink.reset();
  // Both are needed below: the device is wrapped in the mutex, and the sink supplies the output
  // queue and latency cell that the processors share.
  if (!device || !parts.sink) return std::unexpected(iface::PluginError::invalid_state());

  std::unique_ptr<CoreDevicePluginAdapter> adapter(new CoreDevicePluginAdapter());
  adapter->device_ = std::make_shared<DeviceMutex>(kDeviceLock, std::move(device));
  std::shared_ptr<HardRealtimeDeclaration> declaration;
  {
    // The lock covers only fetching the device's shared parts. What follows works on those parts
    // and leaves the mutex free.
    auto locked = lock_device(*adapter->device_);
    adapter->sync_device_ = (*locked)->device();
    adapter->realtime_ = (*locked)->realtime_info();
    declaration = (*locked)->extension();
  }
  auto& realtime = *adapter->realtime_;

  auto infos = adapter->sync_device_->param_infos();
  if (!infos) return std::unexpected(to_plugin_error(infos.error()));
  // The parameter list and the realtime info must describe the same set, so differing counts end
  // creation instead of pairing wrong entries.
  if (realtime.param_count() != static_cast<std::uint32_t>(infos->size())) {
    return std::unexpected(iface::PluginError::invalid_state());
  }
  std::vector<iface::ParamInfo> params;
  params.reserve(infos->size());
  for (const auto& info : *infos) {
    auto converted = to_param_info(info);
    // One parameter that cannot be converted fails the whole creation; the host never sees a
    // shortened list.
    if (!converted) return std::unexpected(std::move(converted.error()));
    params.push_back(std::move(*converted));
  }
  adapter->scales_ = std::make_shared<const ParamScaleMap>(*infos);

  adapter->sink_ = std::move(parts.sink);
  // The sink takes its scales only once, so a refusal means it was already given to another
  // adapter or set up elsewhere, which is a programming error and not a host condition.
  if (!adapter->sink_->set_scales(adapter->scales_)) {
    throw std::logic_error(
        "internal error: entered unreachable code: parameter scaling must be initialized exactly once");
  }

  const std::uint32_t inputs = realtime.audio_port_count(PortDirection::Input);
  const std::uint32_t outputs = realtime.audio_port_count(PortDirection::Output);
  // Only the log messages use this. Ports that give no channel count are passed over, and 0 is
  // returned if none gives one.
  auto first_channels = [&](PortDirection direction, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (auto channels = realtime.audio_port_channels(i, direction)) return *channels;
    }
    return 0u;
  };
  // A device with audio outputs only gets the dummy input if it takes no notes either; one with a
  // note input is left without.
  const bool dummy_input = inputs == 0 && outputs != 0 && realtime.note_port_count(PortDirection::Input) == 0;
  // Dummy ports are declared to the host but not to the processors, whose channel lists come from
  // the real ports in activate(). The host's buffer for a dummy output is therefore cleared in
  // finish_block(), as a port the device does not have.
  const bool dummy_output = outputs == 0 && inputs != 0;
  if (dummy_input) {
    JLOG_INFO(ports::kLogTarget,
              "jelt_core_device: added dummy input bus for output-only sync_device::Device (channels={})",
              first_channels(PortDirection::Output, outputs));
  }
  if (dummy_output) {
    JLOG_INFO(ports::kLogTarget,
              "jelt_core_device: added dummy output bus for input-only sync_device::Device (channels={})",
              first_channels(PortDirection::Input, inputs));
  }

  adapter->audio_ports_ = std::make_shared<ports::CoreDeviceAudioPorts>(adapter->sync_device_, adapter->realtime_,
                                                                        dummy_input, dummy_output);
  adapter->note_ports_ = std::make_shared<ports::CoreDeviceNotePorts>(adapter->sync_device_, adapter->realtime_);
  adapter->configurable_audio_ports_ = std::make_shared<ports::CoreDeviceConfigurableAudioPorts>(
      adapter->device_, adapter->sync_device_, adapter->realtime_);
  adapter->params_ = std::make_shared<ports::CoreDeviceParams>(std::move(params), adapter->sync_device_,
                                                               adapter->realtime_, adapter->scales_);
  adapter->latency_ = std::make_shared<state::LatencyExtension>(adapter->sink_, adapter->sink_->latency_cell());
  adapter->tail_ = std::make_shared<state::TailExtension>(adapter->realtime_);
  adapter->render_state_ = std::make_shared<state::RenderModeState>(state::kRenderModeLock);
  adapter->render_ = std::make_shared<state::RenderExtension>(adapter->render_state_, std::move(declaration));
  adapter->state_ = std::make_shared<state::StateExtension>(adapter->device_, adapter->sync_device_);
  adapter->gui_ = std::move(parts.gui);
  adapter->instance_guard_ = std::move(parts.instance_guard);
  adapter->not_vst3_ = parts.not_vst3;
  return adapter;
}

iface::PluginResult<std::unique_ptr<iface::InactiveProcessor>> CoreDevicePluginAdapter::create_inactive_processor() {
  return std::make_unique<CoreDeviceInactiveProcessor>(sync_device_, sink_->output_queue(), scales_);
}

iface::PluginResult<iface::ActivateResult> CoreDevicePluginAdapter::activate(
    iface::ActivateConfig config, std::unique_ptr<iface::InactiveProcessor> inactive) {
  std::vector<std::uint32_t> channels[2];
  for (const auto direction : {PortDirection::Input, PortDirection::Output}) {
    const std::uint32_t count = realtime_->audio_port_count(direction);
    for (std::uint32_t i = 0; i < count; ++i) {
      // The direction serves as the array index, so Input must be 0 and Output 1 for the processor
      // below to get the two lists the right way round.
      if (auto n = realtime_->audio_port_channels(i, direction)) channels[static_cast<int>(direction)].push_back(*n);
    }
  }

  // The render state's lock, then the device's (the adapter's lock order).
  std::optional<state::RenderModeState::Guard> render(state::lock_render_state(*render_state_));
  // Held in optionals so that both locks can be released by hand, before objects are destroyed or
  // created, and not only at the end of the function.
  std::optional<DeviceMutex::Guard> device(lock_device(*device_));
  const auto mode = (*render)->requested_mode;
  auto activated =
      (**device)->activate(DeviceActivation{config.max_frames, config.sample_rate, mode == iface::RenderMode::Offline});
  // On failure the locks go first, then the inactive processor and the host's tail handle, so
  // their destructors run without either lock held.
  if (!activated) {
    device.reset();
    render.reset();
    inactive.reset();
    config.host_tail.reset();
    return std::unexpected(to_plugin_error(activated.error()));
  }
  (*render)->active = true;
  (*render)->active_mode = mode;
  // The mode and the active flag are recorded while the lock is still held, so no one can see the
  // device active with the mode of an earlier activation.
  render.reset();
  device.reset();

  // The offline setting is fixed here for the whole activation, from the mode read under the lock.
  // The last argument points at the latency cell but shares ownership of the sink, so the cell
  // lives as long as the processor needs it.
  auto processor = std::make_unique<CoreDeviceActiveProcessor>(
      std::move(activated->processor), channels[0], channels[1], config.max_frames, sink_->output_queue(), scales_,
      std::move(config.host_tail), not_vst3_, mode == iface::RenderMode::Offline,
      std::shared_ptr<LatencyCell>(sink_, &sink_->latency_cell()));
  // Announced only where a host may hold another latency: an announcement
  // with nothing to correct costs a host that restarts on every one its
  // automation of the plug-in.
  const bool announce = sink_->latency_cell().activate(activated->latency);
  inactive.reset();
  return iface::ActivateResult{std::move(processor), announce};
}

iface::PluginResult<std::unique_ptr<iface::InactiveProcessor>> CoreDevicePluginAdapter::deactivate(
    std::unique_ptr<iface::ActiveProcessor> active) {
  // Accepts only a processor of this adapter's own class. The pointer found must also equal the
  // one passed in, so a wrapper that merely exposes an inner processor is refused. Nothing has
  // been changed at this point.
  auto erased = active->as_any();
  auto* const* ours = std::any_cast<CoreDeviceActiveProcessor*>(&erased);
  if (!ours || *ours != active.get()) return std::unexpected(iface::PluginError::invalid_state());
  CoreDeviceActiveProcessor& processor = **ours;
  sink_->latency_cell().deactivate();

  // The render state's lock, then the device's (the adapter's lock order).
  std::optional<state::RenderModeState::Guard> render(state::lock_render_state(*render_state_));
  std::optional<DeviceMutex::Guard> device(lock_device(*device_));
  // The device gets back the processor it made in activate(). The object around it is left without
  // one and must not process again; it is destroyed below, after the locks are released.
  auto status = (**device)->deactivate(processor.take_processor());
  if (!status) {
    device.reset();
    render.reset();
    return std::unexpected(to_plugin_error(status.error()));
  }
  (*render)->active = false;
  device.reset();
  render.reset();
  // Made only after both locks are free, and it shares the same scales and output queue as the
  // processor it replaces.
  auto inactive = create_inactive_processor();
  active.reset();
  return inactive;
}

// Tells the device under its lock, so the call cannot overlap with others that take the same lock.
// The device object itself lives on until its last owner lets go.
void CoreDevicePluginAdapter::destroy() {
  auto device = lock_device(*device_);
  (*device)->on_destroy();
}

}  // namespace jelt_core_device::plugin_adapter

/*
 * Feeds hand-made host blocks to an activated processor and checks the calls that reach a
 * recording test device. A test builds a HostBlock, adds events and audio, and has run() turn it
 * into a context and process it; call(i) then gives the recorded offset, length, tempo and events
 * of one device call. The cases cover where a block is cut (at transport changes, at a full event
 * queue, at the length of a fallback channel), which events go to which piece, what flows back to
 * the host, and that a warmed-up processor does not allocate.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "adapter_fixture.hpp"
#include "test_support/realtime_counters.hpp"

namespace jelt_core_device::plugin_adapter {
namespace {

namespace fake = jelt_clap_adapter::testing;
using testing::AdapterFixture;
using testing::HostBlock;

class ProcessingTest : public AdapterFixture {
 protected:
  // The context is taken from the host block at the moment of the call, so transport, audio and
  // events have to be set on host before this.
  iface::PluginResult<iface::ProcessStatus> run(HostBlock& host) {
    auto context = host.context();
    return processor->process(context);
  }
  // at() checks i against the size of calls, not against log->count. Several tests set count back
  // to 0 and leave calls as it is, so count tells which entries are current.
  const testing::ProcessCall& call(std::size_t i) const { return device->log->calls.at(i); }

  // Blocks given to this processor have at most 256 samples; the test with 1300 samples activates
  // again with a larger limit.
  void SetUp() override {
    AdapterFixture::SetUp();
    processor = activate(256);
  }

  // As a member of the derived fixture it is destroyed before the members of AdapterFixture.
  std::unique_ptr<iface::ActiveProcessor> processor;
};

iface::TransportInfo context_transport(double tempo) {
  iface::TransportInfo info;
  info.tempo = tempo;
  // CLAP takes the tempo field as valid only with HAS_TEMPO set, so the flag has to go with the
  // value.
  info.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
  return info;
}

TEST_F(ProcessingTest, BlockWithoutTransportEventsIsOneSubBlock) {
  // The last argument picks the sample format: false gives the device F32 buffers, true F64 ones,
  // as the next test shows.
  HostBlock host(200, {2}, {2}, false);
  host.transport = context_transport(99.0);
  host.block.inputs.fill(0.25);
  const auto status = run(host);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, iface::ProcessStatus::ContinueIfNotQuiet);
  ASSERT_EQ(device->log->count, 1u);
  EXPECT_EQ(call(0).offset, 0u);
  EXPECT_EQ(call(0).length, 200u);
  EXPECT_TRUE(call(0).has_transport);
  EXPECT_EQ(call(0).tempo, 99.0);
  EXPECT_EQ(call(0).sample_type, drovik_audio_buffer::SampleType::F32);
  // The device doubles its input, 0.25 to 0.5. Sample 199 is the last one, so this also shows that
  // the block was rendered to its end.
  EXPECT_EQ(host.block.outputs.channel32(0, 1)[199], 0.5f);
}

// The cuts at 64 and 128 split 256 samples into 0..63, 64..127 and 128..255. Each transport holds
// from its own sample on, and the times the device sees or returns count from the start of the
// sub-block.
TEST_F(ProcessingTest, TransportEventsCutTheBlock) {
  HostBlock host(256, {2}, {2}, true);
  host.input.add(fake::transport_event(64, 120.0, 1.0, 0.5));
  host.input.add(fake::note_event(CLAP_EVENT_NOTE_ON, 100, 60, 0.8));
  host.input.add(fake::transport_event(128, 140.0, 2.0, 1.0));
  drovik_event::NoteOutputEvent note;
  note.kind = drovik_event::NoteOutputKind::NoteOn;
  // The device returns this note in each of the three calls, 5 samples into the sub-block, so the
  // host should get it at 5, 64 + 5 = 69 and 128 + 5 = 133.
  note.time = 5;
  note.key = 61;
  device->notes->push_back(note);
  ASSERT_TRUE(run(host));
  ASSERT_EQ(device->log->count, 3u);
  const std::uint64_t expected[][2] = {{0, 64}, {64, 64}, {128, 128}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(call(i).offset, expected[i][0]);
    EXPECT_EQ(call(i).length, expected[i][1]);
    EXPECT_EQ(call(i).sample_type, drovik_audio_buffer::SampleType::F64);
  }
  // The context brings no transport here, so the device has none until the first transport event
  // at 64.
  EXPECT_FALSE(call(0).has_transport);
  EXPECT_EQ(call(1).tempo, 120.0);
  EXPECT_EQ(call(2).tempo, 140.0);
  EXPECT_EQ(call(0).event_count, 0u);
  // A transport event cuts the block but is not handed on as a device event: only the note is
  // counted, at 100 - 64 = 36.
  ASSERT_EQ(call(1).event_count, 1u);
  EXPECT_EQ(call(1).first_event.kind(), drovik_event::DeviceEventKind::NoteOn);
  EXPECT_EQ(call(1).first_event.time(), 36u);
  ASSERT_EQ(host.output.size(), 3u);
  EXPECT_EQ(host.output.header(1).time, 69u);
  EXPECT_EQ(host.output.at<clap_event_note_t>(1).key, 61);
}

TEST_F(ProcessingTest, EachEventReachesTheSubBlockItFallsIn) {
  // A transport change at 64 cuts the block into 0..63 and 64..255.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> note_times;  // in host order
    std::array<std::size_t, 2> counts;
    std::array<std::uint32_t, 2> first_times;  // relative to the sub-block
  };
  // Sample 63 is the last of the first sub-block and 64 becomes time 0 of the second; 300 lies
  // past the 256 samples and is dropped. In the last case 100 moves the reading on to the second
  // sub-block at 100 - 64 = 36. The note at 20 cannot go back, and it stays behind the other in
  // the queue, so the first time is still 36.
  const Case cases[] = {
      {"in order", {10, 64, 200}, {1, 2}, {10, 0}},
      {"at the cut and at the end", {63, 64, 255}, {1, 2}, {63, 0}},
      {"after the block", {20, 300}, {1, 0}, {20, 0}},
      {"out of order: lands at the start of the sub-block reached", {100, 20}, {0, 2}, {0, 36}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log lives as long as the fixture, so it is rewound for call(0) to be the first call of
    // this case.
    device->log->count = 0;
    HostBlock host(256, {2}, {2}, true);
    // Added ahead of the notes, even those at 10 and 63 that belong before it. They still reach
    // the first sub-block, so the cuts do not depend on where a transport event stands among the
    // notes in the host's list.
    host.input.add(fake::transport_event(64, 120.0, 1.0, 0.5));
    for (std::uint32_t time : c.note_times) host.input.add(fake::note_event(CLAP_EVENT_NOTE_ON, time, 60, 0.8));
    ASSERT_TRUE(run(host));
    ASSERT_EQ(device->log->count, 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(call(i).event_count, c.counts[i]) << i;
      // Without events the recorded first_event says nothing about this sub-block.
      if (c.counts[i] != 0) {
        EXPECT_EQ(call(i).first_event.time(), c.first_times[i]) << i;
      }
    }
  }
}

TEST_F(ProcessingTest, TransportAtTheStartReplacesTheContextTransport) {
  HostBlock host(128, {2}, {2}, false);
  host.transport = context_transport(90.0);
  host.input.add(fake::transport_event(0, 150.0, 0.0, 0.0));
  ASSERT_TRUE(run(host));
  // A cut at sample 0 makes no empty sub-block in front of it: there is one call, and it already
  // has 150 in place of the context's 90.
  ASSERT_EQ(device->log->count, 1u);
  EXPECT_EQ(call(0).length, 128u);
  EXPECT_EQ(call(0).tempo, 150.0);
}

TEST_F(ProcessingTest, TransportAfterTheBlockIsClampedToItsEnd) {
  HostBlock host(64, {2}, {2}, false);
  host.transport = context_transport(90.0);
  host.input.add(fake::transport_event(100, 150.0, 0.0, 0.0));
  ASSERT_TRUE(run(host));
  // Time 100 is clamped to 64, the end of the block. Nothing is left to play after that cut, so
  // there is no second call and the block keeps the context's tempo of 90.
  ASSERT_EQ(device->log->count, 1u);
  EXPECT_EQ(call(0).offset, 0u);
  EXPECT_EQ(call(0).length, 64u);
  EXPECT_EQ(call(0).tempo, 90.0);
}

TEST_F(ProcessingTest, EmptyBlockDoesNotReachTheDevice) {
  HostBlock host(0, {2}, {2}, false);
  const auto status = run(host);
  ASSERT_TRUE(status);
  // With no samples the device is not asked, so the status is plain Continue and not the
  // ContinueIfNotQuiet of a played block.
  EXPECT_EQ(*status, iface::ProcessStatus::Continue);
  EXPECT_EQ(device->log->count, 0u);
}

TEST_F(ProcessingTest, EventsAreFilteredAndScaled) {
  // The rows with -1, CLAP's wildcard, in one of the note's address fields do not reach the
  // device; the row with definite numbers does.
  const struct {
    clap_event_note_t note;
    bool passes;
  } notes[] = {
      {fake::note_event(CLAP_EVENT_NOTE_ON, 0, 60, 1.0, 15, 0), true},
      {fake::note_event(CLAP_EVENT_NOTE_ON, 0, -1, 1.0, 0, 0), false},
      {fake::note_event(CLAP_EVENT_NOTE_ON, 0, 60, 1.0, 0, -1), false},
      {fake::note_event(CLAP_EVENT_NOTE_OFF, 0, 60, 1.0, -1, 0), false},
  };
  for (const auto& c : notes) {
    device->log->count = 0;
    HostBlock host(16, {2}, {2}, false);
    host.input.add(c.note);
    ASSERT_TRUE(run(host));
    EXPECT_EQ(call(0).event_count, c.passes ? 1u : 0u);
  }

  // The host sends plain values and the device gets them scaled: 1.0 becomes 0.5 for parameter 1
  // (halved), 3.0 becomes 0.75 for parameter 2 (a quarter), and parameter 0 passes unchanged.
  const struct {
    clap_id id;
    double host_value;
    double device_value;
  } params[] = {{1, 1.0, 0.5}, {2, 3.0, 0.75}, {0, 0.3, 0.3}};
  for (const auto& c : params) {
    device->log->count = 0;
    HostBlock host(16, {2}, {2}, false);
    host.input.add(fake::param_value_event(3, c.id, c.host_value));
    ASSERT_TRUE(run(host));
    ASSERT_EQ(call(0).event_count, 1u);
    const auto& event = std::get<drovik_event::DeviceParamEvent>(call(0).first_event.body);
    EXPECT_EQ(event.param_id, c.id);
    EXPECT_EQ(event.value, c.device_value);
    EXPECT_EQ(event.time, 3u);
  }
}

TEST_F(ProcessingTest, EventsBeyondTheQueueGoOnInTheNextRange) {
  // The queue holds 4096 events; a range ends before the sample of the event
  // that did not fit, and the events queued at that sample open the next.
  using Events = std::vector<clap_event_midi_t>;
  // Builds per_sample equal MIDI events at each sample from `from` on, in time order, so the index
  // of the event that overflows gives its sample: index / per_sample + from.
  auto midi_lane = [](std::uint32_t per_sample, std::uint32_t samples, std::uint32_t from = 0) {
    Events events;
    for (std::uint32_t t = from; t < from + samples; ++t)
      for (std::uint32_t i = 0; i < per_sample; ++i) events.push_back(fake::midi_event(t, 0x90, 60, 100));
    return events;
  };
  struct Range {
    std::uint64_t offset, length;
    std::size_t events;
  };
  struct Case {
    const char* name;
    Events events;
    std::vector<Range> ranges;
  };
  // With 20 per sample, 4096 / 20 = 204.8: samples 0..203 fill 4080 places and 16 events of sample
  // 204 are queued before the queue is full. The range therefore ends at 204, and those 16 move on
  // with the rest, giving 5120 - 4080 = 1040. With 32 per sample, 128 * 32 = 4096 fits exactly,
  // and the first event left over is already at 128.
  const Case cases[] = {
      {"4096 at one sample", midi_lane(4096, 1, 1), {{0, 256, 4096}}},
      {"20 per sample: full inside sample 204", midi_lane(20, 256), {{0, 204, 4080}, {204, 52, 1040}}},
      {"32 per sample: full at the end of sample 127", midi_lane(32, 256), {{0, 128, 4096}, {128, 128, 4096}}},
      // More notes at one sample than the queue holds: those that fit open
      // the range of their sample, the rest is dropped, the block plays.
      {"4097 at one sample", midi_lane(4097, 1, 1), {{0, 1, 0}, {1, 255, 4096}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->log->count = 0;
    HostBlock host(256, {2}, {2}, false);
    host.block.inputs.fill(0.25);
    for (const auto& event : c.events) host.input.add(event);
    ASSERT_TRUE(run(host));
    ASSERT_EQ(device->log->count, c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(call(i).offset, c.ranges[i].offset) << i;
      EXPECT_EQ(call(i).length, c.ranges[i].length) << i;
      EXPECT_EQ(call(i).event_count, c.ranges[i].events) << i;
      // A later range starts at the sample of the event that did not fit, so its first event is at
      // time 0. The first range has no such rule: its events may start at 1, or it may have none.
      if (i > 0) {
        EXPECT_EQ(call(i).first_event.time(), 0u) << i;
      }
    }
    // The doubled input at the last sample shows that the audio is played to the end in each case,
    // also where an event was dropped.
    EXPECT_EQ(host.block.outputs.channel32(0, 1)[255], 0.5f);
  }
}

TEST_F(ProcessingTest, ParameterEventsNoParameterTakesAreNotQueued) {
  // Modulations of a parameter that is not modulatable (0) or of no
  // parameter (40), and values of no parameter, do not count: 4097 of them
  // beside one value leave one event for the device.
  HostBlock host(256, {2}, {2}, false);
  // The three kinds take turns, 16 events to a sample. If they took places in the queue, they and
  // the modulation below would exceed its 4096 and split the block.
  for (std::uint32_t i = 0; i < 4097; ++i) {
    if (i % 3 == 0) host.input.add(fake::param_mod_event(i / 16, 0, 0.1));
    if (i % 3 == 1) host.input.add(fake::param_mod_event(i / 16, 40, 0.1));
    if (i % 3 == 2) host.input.add(fake::param_value_event(i / 16, 40, 0.1));
  }
  // Unlike parameter 0, parameter 4 can be modulated, so this is the event that gets through.
  host.input.add(fake::param_mod_event(255, 4, 0.5));
  ASSERT_TRUE(run(host));
  ASSERT_EQ(device->log->count, 1u);
  ASSERT_EQ(call(0).event_count, 1u);
  const auto& only = std::get<drovik_event::DeviceParamEvent>(call(0).first_event.body);
  EXPECT_EQ(only.kind, drovik_event::ParamEventKind::Modulation);
  EXPECT_EQ(only.param_id, 4u);
}

TEST_F(ProcessingTest, ValuesBeyondTheQueueAtOneSampleKeepEachParametersLast) {
  // 4097 values of parameters 0 and 4 in turn at sample 7: they open the
  // range from 7, and when the last does not fit, the values it and the
  // queued ones supersede leave: parameter 4's last, then parameter 0's.
  HostBlock host(256, {2}, {2}, false);
  for (std::uint32_t i = 0; i < 4097; ++i) host.input.add(fake::param_value_event(7, i % 2 == 0 ? 0 : 4, i / 8192.0));
  ASSERT_TRUE(run(host));
  ASSERT_EQ(device->log->count, 2u);
  EXPECT_EQ(call(0).length, 7u);
  EXPECT_EQ(call(0).event_count, 0u);
  EXPECT_EQ(call(1).offset, 7u);
  EXPECT_EQ(call(1).event_count, 2u);
  // Index 4096 is even, so the value that does not fit is for parameter 0 and supersedes all the
  // queued ones of that parameter. Of parameter 4 only index 4095 stays. It was queued earlier, so
  // it comes first.
  const auto& first = std::get<drovik_event::DeviceParamEvent>(call(1).first_event.body);
  EXPECT_EQ(first.param_id, 4u);
  // Dividing by a power of two is exact in a double, so the values can be compared for equality.
  EXPECT_EQ(first.value, 4095 / 8192.0);
  EXPECT_EQ(call(1).first_event.time(), 0u);
}

TEST_F(ProcessingTest, AFlushBeyondTheQueueAppliesEveryValue) {
  using N = notification_sink::DeviceNotification;
  // One count that just fills the queue, one that is over by a single event, and one that needs
  // more than two fillings. A flush drops no superseded values, unlike a block with too many at
  // one sample: the device must count all of them.
  for (const std::uint32_t count : {4096u, 4097u, 10000u}) {
    SCOPED_TRACE(count);
    device->log->flushed_total = 0;
    sink->notify({N::ParamGestureBegin{1}});
    fake::FakeInputEvents input;
    for (std::uint32_t i = 0; i < count; ++i) input.add(fake::param_value_event(0, 0, i / 16384.0));
    fake::FakeOutputEvents output;
    iface::OutputEvents host_output(output.list());
    ASSERT_TRUE(processor->flush_params(iface::InputEvents::from_raw(input.list()), host_output));
    EXPECT_EQ(device->log->flushed_total, count);
    EXPECT_EQ(device->log->last_flushed.value, (count - 1) / 16384.0);
    ASSERT_EQ(output.size(), 1u);  // what was queued for the host reached it
    EXPECT_EQ(output.header(0).type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    // Ends the gesture and flushes once more, so that the next round finds the host queue empty
    // and its output holds a single event again.
    sink->notify({N::ParamGestureEnd{1}});
    // The temporary event list lives until the end of the full expression, so it outlasts the
    // flush that reads it.
    ASSERT_TRUE(processor->flush_params(iface::InputEvents::from_raw(fake::FakeInputEvents().list()), host_output));
  }
}

TEST_F(ProcessingTest, HostBuffersOfOtherShapes) {
  // A mono host input on the stereo port: channel 1 is silence.
  HostBlock mono(32, {1}, {2}, false);
  mono.block.inputs.fill(0.25);
  // 9.0 is a value the device would not produce here, so a channel left unwritten would show.
  mono.block.outputs.fill(9.0);
  ASSERT_TRUE(run(mono));
  EXPECT_EQ(mono.block.outputs.channel32(0, 0)[31], 0.5f);
  EXPECT_EQ(mono.block.outputs.channel32(0, 1)[0], 0.0f);

  // 64-bit inputs with 32-bit outputs.
  fake::FakePorts in({2}, 32, false, true);
  fake::FakePorts out({2}, 32, true, false);
  HostBlock mixed(32, {2}, {2}, false);
  auto context = mixed.context();
  // in and out have to outlive the process call, since the context is pointed at their buffers.
  context.audio.inputs = in.buffers();
  context.audio.outputs = out.buffers();
  const auto status = processor->process(context);
  // A block has one sample type for both directions, so differing formats are refused with an
  // error instead of being converted.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), PluginError::invalid_state());
}

// A channel the host does not give is a fallback channel of 512 samples: a
// longer block then reaches the device in pieces of at most that length,
// each piece's windows its own, and every sample of the host's channels is
// played; a block with every channel reaches it whole.
TEST_F(ProcessingTest, ABlockWithAChannelTheHostLacksReachesTheDeviceInPieces) {
  // activate runs before the assignment, so the new processor is made while the old one still
  // exists, and the old one is destroyed afterwards.
  processor = activate(2048);
  HostBlock mono(1300, {1}, {2}, false);
  // A ramp gives each sample its own value, so a piece read from or written to the wrong place
  // would be noticed. Floats hold these whole numbers exactly.
  for (std::uint32_t i = 0; i < 1300; ++i) mono.block.inputs.channel32(0, 0)[i] = static_cast<float>(i);
  mono.block.outputs.fill(9.0);
  ASSERT_TRUE(run(mono));
  ASSERT_EQ(device->log->count, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // 1300 samples make pieces of 512, 512 and 276. The offset stays 0 because each piece gets
    // windows that begin at its own first sample.
    EXPECT_EQ(call(i).offset, 0u);
    EXPECT_EQ(call(i).length, i < 2 ? 512u : 276u);
  }
  for (std::uint32_t i = 0; i < 1300; ++i) {
    ASSERT_EQ(mono.block.outputs.channel32(0, 0)[i], 2.0f * static_cast<float>(i)) << i;
    ASSERT_EQ(mono.block.outputs.channel32(0, 1)[i], 0.0f) << i;
  }

  HostBlock stereo(1300, {2}, {2}, false);
  ASSERT_TRUE(run(stereo));
  // The log was not rewound, so the whole stereo block is the fourth call, after the three pieces.
  EXPECT_EQ(device->log->count, 4u);
  EXPECT_EQ(call(3).length, 1300u);
}

TEST_F(ProcessingTest, DeviceFailureEndsTheBlock) {
  // The flag is shared with the device, so setting it after activation still takes effect. The
  // device's error text must reach the caller unchanged.
  device->fail_blocks->store(true);
  HostBlock host(32, {2}, {2}, false);
  const auto status = run(host);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "test block failed");
}

TEST_F(ProcessingTest, QueuedHostEventsLeaveAtTheEndOfEveryBlockAndFlush) {
  using N = notification_sink::DeviceNotification;
  sink->notify({N::ParamValue{"", std::nullopt, 0.5, 1, true}});
  HostBlock host(32, {2}, {2}, false);
  ASSERT_TRUE(run(host));
  ASSERT_EQ(host.output.size(), 1u);
  // The way out reverses the scaling of the way in: the device's 0.5 for parameter 1 is 1.0 for
  // the host.
  EXPECT_EQ(host.output.at<clap_event_param_value_t>(0).value, 1.0);

  sink->notify({N::ParamGestureEnd{1}});
  fake::FakeInputEvents input;
  input.add(fake::param_value_event(2, 1, 2.0));
  input.add(fake::param_mod_event(2, 1, 0.5));
  fake::FakeOutputEvents output;
  iface::OutputEvents host_output(output.list());
  ASSERT_TRUE(processor->flush_params(iface::InputEvents::from_raw(input.list()), host_output));
  // Of the two events only the value reaches the device, scaled from 2.0 to 1.0 and still at time
  // 2; the modulation of parameter 1 does not.
  ASSERT_EQ(device->log->flushed_count, 1u);
  EXPECT_EQ(device->log->flushed[0].value, 1.0);
  EXPECT_EQ(device->log->flushed[0].time, 2u);
  // Only the gesture end is left to send, since the block above already emptied the queue of the
  // parameter value.
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(output.header(0).type, CLAP_EVENT_PARAM_GESTURE_END);
}

TEST_F(ProcessingTest, SteadyStateProcessingDoesNotAllocate) {
  drovik_event::NoteOutputEvent note;
  note.time = 2;
  device->notes->push_back(note);
  // The events below cover notes, values, modulations, MIDI and two cuts, so that each of these
  // paths runs while allocations are counted.
  HostBlock host(256, {2}, {2}, false);
  host.transport = context_transport(120.0);
  host.input.add(fake::note_event(CLAP_EVENT_NOTE_ON, 10, 60));
  host.input.add(fake::param_value_event(20, 1, 1.0));
  host.input.add(fake::transport_event(64, 120.0, 1.0, 0.5));
  host.input.add(fake::midi_event(100, 0x90, 60, 1));
  host.input.add(fake::param_mod_event(130, 4, 0.1));
  host.input.add(fake::transport_event(128, 121.0, 2.0, 1.0));
  HostBlock host64(256, {2}, {2}, true);
  // Warm-up: every queue and output list reaches its working size.
  ASSERT_TRUE(run(host));
  ASSERT_TRUE(run(host64));
  for (int i = 0; i < 4; ++i) {
    // Queued before the counters start, so the cost of notify is not measured, only that of
    // delivering the value in the block.
    sink->notify({notification_sink::DeviceNotification::ParamValue{"", std::nullopt, 0.25, 0, true}});
    host.output.clear();
    host64.output.clear();
    // Between here and stop() there is only the work under test. The results go into plain bools
    // and the assertions wait until after, because a gtest message may allocate.
    test_support::RealtimeCounters counters;
    auto context = host.context();
    const bool ok = processor->process(context).has_value();
    auto context64 = host64.context();
    const bool ok64 = processor->process(context64).has_value();
    const std::size_t allocations = counters.stop().allocations;
    ASSERT_TRUE(ok && ok64);
    EXPECT_EQ(allocations, 0u) << "iteration " << i;
  }
  // The lists are emptied in each iteration, so this is the last one's output: three notes from
  // the sub-blocks at 0, 64 and 128, plus one value.
  EXPECT_EQ(host.output.size(), 4u);  // the note of each sub-block and the queued value
}

}  // namespace
}  // namespace jelt_core_device::plugin_adapter

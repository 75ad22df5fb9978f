/*
 * Runs push_note_output against a fake CLAP event list and reads back what arrived there. Both
 * tests build their input with the note helper, which gives each record the same payload. One
 * follows a mixed list through to event types, times and fields; the other has the list refuse an
 * event and checks the error and the number of attempts.
 */
#include "jelt_drovik_common/note_output.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "jelt_clap_adapter/testing/fake_events.hpp"

namespace jelt_drovik_common::note_output {
namespace {

using drovik_event::NoteOutputEvent;
using drovik_event::NoteOutputKind;
using jelt_clap_adapter::testing::FakeOutputEvents;

// Fields that could be mixed up get different values, such as key 60 against MIDI byte 61 and port
// 0 against MIDI port 1.
NoteOutputEvent note(NoteOutputKind kind, std::uint32_t time) {
  NoteOutputEvent event;
  event.kind = kind;
  event.time = time;
  event.port_index = 0;
  event.channel = 3;
  event.key = 60;
  event.note_id = 42;
  event.value = 0.75;
  event.expression_id = 2;
  event.midi = {0x90, 61, 100};
  event.midi_port_index = 1;
  return event;
}

TEST(NoteOutputTest, ConvertsEveryKindWithTheSubBlockOffset) {
  FakeOutputEvents output;
  const std::vector<NoteOutputEvent> events = {
      note(NoteOutputKind::NoteOn, 5),   note(NoteOutputKind::NoteOff, 6), note(NoteOutputKind::NoteChoke, 7),
      note(NoteOutputKind::RawSysEx, 7), note(NoteOutputKind::NoteEnd, 8), note(NoteOutputKind::NoteExpression, 9),
      note(NoteOutputKind::Midi, 10)};
  ASSERT_TRUE(push_note_output(jelt_clap_adapter::plugin_interface::OutputEvents(output.list()), events, 64));
  // Seven records give six events: RawSysEx yields none, yet the push still succeeds.
  ASSERT_EQ(output.size(), 6u);
  const std::uint16_t types[] = {CLAP_EVENT_NOTE_ON,  CLAP_EVENT_NOTE_OFF,        CLAP_EVENT_NOTE_CHOKE,
                                 CLAP_EVENT_NOTE_END, CLAP_EVENT_NOTE_EXPRESSION, CLAP_EVENT_MIDI};
  // Each time is the record's own plus the offset 64, so 5 becomes 69 and 10 becomes 74.
  const std::uint32_t times[] = {69, 70, 71, 72, 73, 74};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(output.header(i).type, types[i]);
    EXPECT_EQ(output.header(i).time, times[i]);
  }
  const auto on = output.at<clap_event_note_t>(0);
  EXPECT_EQ(on.note_id, 42);
  EXPECT_EQ(on.channel, 3);
  EXPECT_EQ(on.key, 60);
  EXPECT_EQ(on.velocity, 0.75);
  // The choke record carried 0.75 too, but its event must have zero velocity.
  EXPECT_EQ(output.at<clap_event_note_t>(2).velocity, 0.0);
  const auto expression = output.at<clap_event_note_expression_t>(4);
  EXPECT_EQ(expression.expression_id, 2);
  EXPECT_EQ(expression.value, 0.75);
  const auto midi = output.at<clap_event_midi_t>(5);
  EXPECT_EQ(midi.port_index, 1);
  EXPECT_EQ(midi.data[1], 61);
}

TEST(NoteOutputTest, RefusedEventEndsTheCall) {
  FakeOutputEvents output;
  output.accept_only(1);
  const std::vector<NoteOutputEvent> events = {note(NoteOutputKind::NoteOn, 0), note(NoteOutputKind::NoteOff, 1),
                                               note(NoteOutputKind::NoteOn, 2)};
  const auto status = push_note_output(jelt_clap_adapter::plugin_interface::OutputEvents(output.list()), events);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "failed to push note output event");
  // The first event is accepted and the second refused, so the third is never offered.
  EXPECT_EQ(output.attempts(), 2u);
}

}  // namespace
}  // namespace jelt_drovik_common::note_output

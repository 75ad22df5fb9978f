/*
 * Checks the translation between raw CLAP event lists and typed events in both directions. On
 * input, InputEvents wraps a host list and yields a ClapEvent per readable entry, copying sysex
 * bytes into a SysexStore of fixed size. On output, OutputEvents turns typed events back into C
 * structs and offers them to the host list. Sysex events hold their part of the store until they
 * are destroyed, so the store must outlive them.
 */
#include <gtest/gtest.h>

#include "jelt_clap_adapter/interface/events.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"

namespace events = jelt_clap_adapter::plugin_interface;
namespace testing_kit = jelt_clap_adapter::testing;
using events::ClapEvent;
using events::ClapEventKind;

namespace {

// Collects events until the iterator runs out. Events are moved, so the returned vector holds the
// sysex payloads and with them their space in the store.
std::vector<ClapEvent> drain(const events::InputEvents& list) {
  std::vector<ClapEvent> out;
  auto it = list.iter();
  while (auto event = it.next()) out.push_back(std::move(*event));
  return out;
}

TEST(InputEvents, ConvertsEveryCoreKindInOrder) {
  testing_kit::FakeInputEvents list;
  const std::uint8_t payload[] = {0xF0, 0x7E, 0xF7};
  // Events are added in the order of ClapEventKind with times 1 to 13, so one loop can check kind
  // and time from the index. The raw note expression has expression id 2, note id 9, port 0,
  // channel 1, key 64 and value 0.25.
  list.add(testing_kit::note_event(CLAP_EVENT_NOTE_ON, 1, 60, 0.5, 2, 0, 7))
      .add(testing_kit::note_event(CLAP_EVENT_NOTE_OFF, 2, 61))
      .add(testing_kit::note_event(CLAP_EVENT_NOTE_CHOKE, 3, 62))
      .add(testing_kit::note_event(CLAP_EVENT_NOTE_END, 4, 63))
      .add(clap_event_note_expression_t{{40, 5, 0, CLAP_EVENT_NOTE_EXPRESSION, 0}, 2, 9, 0, 1, 64, 0.25})
      .add(testing_kit::midi_event(6, 0xB0, 7, 100))
      .add(testing_kit::sysex_event(7, payload))
      .add(testing_kit::midi2_event(8, 1, 2, 3, 4))
      .add(testing_kit::param_value_event(9, 3, 0.75))
      .add(testing_kit::param_mod_event(10, 4, -0.5))
      .add(testing_kit::gesture_event(CLAP_EVENT_PARAM_GESTURE_BEGIN, 11, 5))
      .add(testing_kit::gesture_event(CLAP_EVENT_PARAM_GESTURE_END, 12, 5))
      .add(testing_kit::transport_event(13, 120.0, 2.5, 1.25));
  events::SysexStore store(64);
  const auto all = drain(events::InputEvents::from_raw(list.list(), &store));
  ASSERT_EQ(all.size(), 13u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Ties the numeric order of ClapEventKind to the order above; reordering the enumerators
    // breaks this check.
    EXPECT_EQ(static_cast<std::size_t>(events::kind_of(all[i])), i);
    EXPECT_EQ(events::time_of(all[i]), i + 1);
  }
  const auto& on = std::get<events::NoteOn>(all[0]);
  EXPECT_EQ(on.note_id, 7);
  EXPECT_EQ(on.channel, 2);
  EXPECT_EQ(on.key, 60);
  EXPECT_EQ(on.velocity, 0.5);
  EXPECT_EQ(std::get<events::NoteExpression>(all[4]).expression_id, 2);
  EXPECT_EQ(std::get<events::Midi>(all[5]).data, (std::array<std::uint8_t, 3>{0xB0, 7, 100}));
  const auto& sysex = std::get<events::MidiSysex>(all[6]);
  ASSERT_EQ(sysex.bytes.size(), 3u);
  EXPECT_NE(sysex.bytes.data(), payload);  // copied, not borrowed
  EXPECT_EQ(sysex.bytes.data()[1], 0x7E);
  EXPECT_EQ(std::get<events::Midi2>(all[7]).data, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(std::get<events::ParamValue>(all[8]).value, 0.75);
  EXPECT_EQ(std::get<events::ParamMod>(all[9]).value, -0.5);
  EXPECT_EQ(std::get<events::ParamGestureBegin>(all[10]).param_id, 5u);
  const auto& transport = std::get<events::TransportEvent>(all[12]).transport;
  EXPECT_EQ(transport.tempo, 120.0);
  EXPECT_EQ(transport.song_pos_beats, 2.5);
  EXPECT_EQ(transport.song_pos_seconds, 1.25);
  EXPECT_EQ(transport.tsig_num, 4);
}

TEST(InputEvents, MidiNotesDecodeByStatusByte) {
  struct Case {
    std::uint8_t status, key, velocity;
    ClapEventKind kind;
    double expected_velocity;
  };
  // The high half of the status byte picks the kind and the low half the channel: 0x93 is note-on
  // for channel 3. Note-on with velocity 0 means note-off by MIDI convention. Velocity is scaled
  // by 127, so 64 gives about 0.504. Status 0xB0 is no note and stays a plain MIDI event.
  const Case cases[] = {
      {0x93, 60, 127, ClapEventKind::NoteOn, 1.0},
      {0x95, 61, 0, ClapEventKind::NoteOff, 0.0},
      {0x8F, 62, 64, ClapEventKind::NoteOff, 64 / 127.0},
      {0xB0, 1, 2, ClapEventKind::Midi, 0.0},
  };
  for (const auto& c : cases) {
    testing_kit::FakeInputEvents list;
    list.add(testing_kit::midi_event(3, c.status, c.key, c.velocity, 2));
    const auto event = events::InputEvents::from_raw(list.list()).get(0);
    ASSERT_TRUE(event);
    EXPECT_EQ(events::kind_of(*event), c.kind) << int(c.status);
    if (c.kind == ClapEventKind::Midi) continue;
    // Both note types are viewed through their common base, which gives the conditional a single
    // type and lets one set of checks serve both.
    const auto& note = c.kind == ClapEventKind::NoteOn
                           ? static_cast<const events::NoteFields&>(std::get<events::NoteOn>(*event))
                           : static_cast<const events::NoteFields&>(std::get<events::NoteOff>(*event));
    // MIDI notes carry no note id, and -1 is CLAP's value for an unspecified one.
    EXPECT_EQ(note.note_id, -1);
    EXPECT_EQ(note.channel, c.status & 0x0F);
    EXPECT_EQ(note.key, c.key);
    EXPECT_EQ(note.port_index, 2);
    EXPECT_EQ(note.time, 3u);
    EXPECT_DOUBLE_EQ(note.velocity, c.expected_velocity);
  }
}

TEST(InputEvents, ForeignSpacesShortSizesAndUnknownTypesArriveUnsupported) {
  testing_kit::FakeInputEvents list;
  auto foreign = testing_kit::param_value_event(4, 1, 0.5);
  // The type number still says parameter value, but it has that meaning only in the core space 0,
  // so the event must not be decoded as one.
  foreign.header.space_id = 7;
  auto short_param = testing_kit::param_value_event(5, 1, 0.5);
  // Smaller than the 56 bytes of a parameter value event, so reading the whole struct would go
  // past what the sender declared.
  short_param.header.size = 40;
  auto unknown = testing_kit::gesture_event(CLAP_EVENT_PARAM_GESTURE_BEGIN, 6, 1);
  unknown.header.type = 99;
  list.add(foreign).add(short_param).add(unknown);
  const auto all = drain(events::InputEvents::from_raw(list.list()));
  ASSERT_EQ(all.size(), 3u);
  // The fields are time, space and type, enough to identify an event that was not decoded.
  EXPECT_EQ(std::get<events::Unsupported>(all[0]), (events::Unsupported{4, 7, CLAP_EVENT_PARAM_VALUE}));
  EXPECT_EQ(std::get<events::Unsupported>(all[1]), (events::Unsupported{5, 0, CLAP_EVENT_PARAM_VALUE}));
  EXPECT_EQ(std::get<events::Unsupported>(all[2]), (events::Unsupported{6, 0, 99}));
}

TEST(InputEvents, FailedFetchesAreSkippedAndBrokenListsAreEmpty) {
  testing_kit::FakeInputEvents list;
  list.add(testing_kit::param_value_event(0, 1, 0.1))
      .add(testing_kit::param_value_event(1, 2, 0.2))
      .add(testing_kit::param_value_event(2, 3, 0.3));
  // The list still reports three entries, but fetching the middle one gives null. Iteration must
  // step over it rather than stop, which is why the second result has parameter id 3.
  list.null_at(1);
  const auto all = drain(events::InputEvents::from_raw(list.list()));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::get<events::ParamValue>(all[1]).param_id, 3u);
  EXPECT_FALSE(events::InputEvents::from_raw(list.list()).get(3));

  EXPECT_EQ(events::InputEvents::from_raw(nullptr).len(), 0u);
  EXPECT_FALSE(events::InputEvents::from_raw(nullptr).iter().next());
  list.remove_get_callback();
  // A list that lacks either callback is treated as empty instead of calling through a null
  // pointer.
  EXPECT_TRUE(drain(events::InputEvents::from_raw(list.list())).empty());
  list.remove_size_callback();
  EXPECT_EQ(events::InputEvents::from_raw(list.list()).len(), 0u);
}

TEST(InputEvents, SysexPayloadsUseTheStoreAndNeverTheHeap) {
  const std::vector<std::uint8_t> payload(40, 0x42);
  testing_kit::FakeInputEvents list;
  list.add(testing_kit::sysex_event(0, payload)).add(testing_kit::sysex_event(1, payload));
  list.add(testing_kit::sysex_event(2, std::span<const std::uint8_t>()));

  // Two payloads of 40 bytes need 80 and the store has 64, so only one fits at a time.
  events::SysexStore store(64);
  {
    const auto all = drain(events::InputEvents::from_raw(list.list(), &store));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(std::get<events::MidiSysex>(all[0]).bytes.size(), 40u);
    // The second payload does not fit while the first is held: it arrives empty.
    EXPECT_TRUE(std::get<events::MidiSysex>(all[1]).bytes.empty());
    EXPECT_TRUE(std::get<events::MidiSysex>(all[2]).bytes.empty());
    // Empty payloads take no space, so one live block remains, and it is released when the vector
    // leaves this scope.
    EXPECT_EQ(store.live(), 1u);
  }
  EXPECT_EQ(store.live(), 0u);
  // Once every payload is released the store starts over.
  const auto again = drain(events::InputEvents::from_raw(list.list(), &store));
  EXPECT_EQ(std::get<events::MidiSysex>(again[0]).bytes.size(), 40u);
  // Without a store the payload is dropped rather than allocated.
  EXPECT_TRUE(std::get<events::MidiSysex>(*events::InputEvents::from_raw(list.list()).get(0)).bytes.empty());
}

TEST(OutputEvents, PushesEveryKindWithItsSizeAndType) {
  testing_kit::FakeOutputEvents out;
  const std::uint8_t payload[] = {0xF0, 1, 2, 0xF7};
  events::SysexStore store(16);
  std::vector<events::ClapOutputEvent> sent;
  // The leading number of each event is its time, from 1 to 12, which the loop below checks
  // against the index.
  sent.emplace_back(events::NoteOn{{1, 5, 0, 1, 60, 0.5}});
  sent.emplace_back(events::NoteOff{{2, 5, 0, 1, 60, 0.0}});
  sent.emplace_back(events::NoteChoke{{3, 5, 0, 1, 60, 0.0}});
  sent.emplace_back(events::NoteEnd{{4, 5, 0, 1, 60, 0.0}});
  sent.emplace_back(events::NoteExpression{5, 3, 5, 0, 1, 60, 0.7});
  sent.emplace_back(events::Midi{6, 1, {0x90, 60, 1}});
  sent.emplace_back(events::MidiSysex{7, 0, std::move(store.copy(payload).bytes)});
  sent.emplace_back(events::Midi2{8, 0, {9, 8, 7, 6}});
  sent.emplace_back(events::ParamValue{{9, 4, -1, -1, -1, -1, 0.25}});
  sent.emplace_back(events::ParamMod{{10, 4, -1, -1, -1, -1, 0.125}});
  sent.emplace_back(events::ParamGestureBegin{{11, 4}});
  sent.emplace_back(events::ParamGestureEnd{{12, 4}});
  // Moving the event in hands over its payload, so the sysex block is given up once the push is
  // done.
  for (auto& event : sent) EXPECT_TRUE(events::OutputEvents(out.list()).try_push(std::move(event)));
  EXPECT_EQ(store.live(), 0u);  // the payload was released after the push

  // Listed in push order, not numeric order, so the MIDI types 10 to 12 come before the parameter
  // types 5 to 8.
  const std::uint16_t types[] = {0, 1, 2, 3, 4, 10, 11, 12, 5, 6, 7, 8};
  // Whole struct sizes including the 16-byte header. They are written as numbers so that a layout
  // change shows up, and the 40 for sysex and 56 for parameters assume 8-byte pointers.
  const std::uint32_t sizes[] = {40, 40, 40, 40, 40, 24, 40, 36, 56, 56, 20, 20};
  ASSERT_EQ(out.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(out.header(i).type, types[i]);
    EXPECT_EQ(out.header(i).size, sizes[i]);
    EXPECT_EQ(out.header(i).time, i + 1);
    EXPECT_EQ(out.header(i).flags, 0u);
    EXPECT_EQ(out.header(i).space_id, 0);
  }
  const auto param = out.at<clap_event_param_value_t>(8);
  EXPECT_EQ(param.cookie, nullptr);
  EXPECT_EQ(param.param_id, 4u);
  EXPECT_EQ(param.value, 0.25);
  EXPECT_EQ(out.at<clap_event_param_mod_t>(9).amount, 0.125);
  const auto payload_out = out.sysex_payload(6);
  EXPECT_EQ(std::vector(payload_out.begin(), payload_out.end()), std::vector<std::uint8_t>(payload, payload + 4));
  EXPECT_EQ(out.at<clap_event_note_expression_t>(4).value, 0.7);
}

TEST(OutputEvents, UnavailableOrRejectingListsAnswerFalse) {
  EXPECT_FALSE(events::OutputEvents::try_push(nullptr, events::ParamGestureBegin{{0, 1}}));
  testing_kit::FakeOutputEvents out;
  // The list refuses every event but still counts the attempt, which separates a refusal from a
  // push that was never made.
  out.accept_only(0);
  EXPECT_FALSE(events::OutputEvents(out.list()).try_push(events::ParamGestureBegin{{0, 1}}));
  EXPECT_EQ(out.attempts(), 1u);
  out.remove_try_push_callback();
  EXPECT_FALSE(events::OutputEvents(out.list()).try_push(events::ParamGestureEnd{{0, 1}}));
  // With the callback gone nothing is called, so the attempt count stays where it was.
  EXPECT_EQ(out.attempts(), 1u);
}

}  // namespace

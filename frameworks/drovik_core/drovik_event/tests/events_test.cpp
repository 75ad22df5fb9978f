/*
 * Checks transport projection, the event queue's slot handling and the variant accessors of
 * DeviceEvent. The transport tests start from one playing fixture and change a single field to
 * reach each branch of advance. The queue tests fill all slots first, because reuse after clear
 * and the moving of held records matter most at full capacity.
 */
#include "drovik_event/events.hpp"
#include "drovik_event/transport.hpp"

#include <gtest/gtest.h>

namespace drovik_event {
namespace {

Transport playing_at_120() {
  Transport t;
  t.playing = true;
  t.beats = {true, 0.0};
  t.seconds = {true, 1.0};
  t.tempo = {true, 120.0};
  return t;
}

TEST(TransportTest, AdvanceMovesSecondsAndBeatsWhilePlaying) {
  const auto positions = playing_at_120().advance(512, 48000.0);
  EXPECT_TRUE(positions.seconds.valid);
  EXPECT_NEAR(positions.seconds.value, 1.0 + 0.0106667, 1e-7);
  EXPECT_TRUE(positions.beats.valid);
  EXPECT_NEAR(positions.beats.value, 0.0213333, 1e-7);
  // Exact equality works because the expression follows the order of operations in advance; 61440
  // / 2880000 is about 0.02133 beats.
  EXPECT_EQ(positions.beats.value, (120.0 * 512.0 + 0.0) / (48000.0 * 60.0));
}

TEST(TransportTest, AdvanceAddsTheTempoRamp) {
  auto t = playing_at_120();
  t.tempo_increment = 0.001;
  const auto positions = t.advance(4, 1000.0);
  // The ramp adds 0.001 * (0 + 1 + 2 + 3) = 0.006 to the 480 of the steady tempo.
  EXPECT_EQ(positions.beats.value, (120.0 * 4.0 + 0.001 * 4.0 * 3.0 * 0.5) / (1000.0 * 60.0));
}

TEST(TransportTest, AdvanceLeavesPositionsWhenStoppedOrEmpty) {
  auto stopped = playing_at_120();
  stopped.playing = false;
  // Either condition alone returns the stored positions with their valid flags untouched.
  for (const auto& [t, n] : {std::pair{stopped, std::uint64_t{512}}, std::pair{playing_at_120(), std::uint64_t{0}}}) {
    const auto positions = t.advance(n, 48000.0);
    EXPECT_EQ(positions.seconds.value, 1.0);
    EXPECT_EQ(positions.beats.value, 0.0);
    EXPECT_TRUE(positions.beats.valid);
  }
}

// Without a tempo the beats lose their valid flag, yet seconds still advance by 10 / 100 = 0.1, as
// they need only the sample rate.
TEST(TransportTest, BeatsNeedAValidTempo) {
  auto t = playing_at_120();
  t.tempo.valid = false;
  const auto positions = t.advance(10, 100.0);
  EXPECT_FALSE(positions.beats.valid);
  EXPECT_TRUE(positions.seconds.valid);
  EXPECT_DOUBLE_EQ(positions.seconds.value, 1.1);
}

TEST(EventQueueTest, HoldsExactlyItsCapacityAndReusesSlots) {
  EventQueue<DeviceParamEvent> queue;
  const auto capacity = queue.capacity();
  // reserve may allocate more than requested, so only a lower bound holds here; the push limit is
  // the constant itself.
  EXPECT_GE(capacity, kEventQueueCapacity);
  for (std::size_t i = 0; i < kEventQueueCapacity; ++i) {
    ASSERT_TRUE(queue.push({ParamEventKind::Value, static_cast<std::uint32_t>(i), 0.5, 0}));
  }
  EXPECT_FALSE(queue.push({}));
  EXPECT_EQ(queue.size(), kEventQueueCapacity);
  queue.clear();
  EXPECT_TRUE(queue.empty());
  // After clear the slots still exist, so this push overwrites slot 0 instead of being refused as
  // full or growing the storage.
  ASSERT_TRUE(queue.push({ParamEventKind::Modulation, 99, 0.25, 3}));
  EXPECT_EQ(queue.records()[0].param_id, 99u);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.capacity(), capacity);
}

TEST(EventQueueTest, RecordsHeldBackOpenTheQueueAfterTheNextClear) {
  EventQueue<DeviceParamEvent> queue;
  for (std::uint32_t i = 0; i < kEventQueueCapacity; ++i) ASSERT_TRUE(queue.push({ParamEventKind::Value, i, 0.5, 0}));
  // Ids 4093 to 4095 are set aside, which leaves 4092 as the last visible record.
  queue.hold_back(3);
  ASSERT_EQ(queue.size(), kEventQueueCapacity - 3);
  EXPECT_EQ(queue.records().back().param_id, kEventQueueCapacity - 4);
  queue.clear();
  ASSERT_EQ(queue.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(queue.records()[i].param_id, kEventQueueCapacity - 3 + i);
  // The new record lands behind the three returned ones, at index 3.
  ASSERT_TRUE(queue.push({ParamEventKind::Value, 7, 0.5, 0}));
  EXPECT_EQ(queue.records()[3].param_id, 7u);
  // The earlier clear reset the held count, so the returned records are not kept a second time.
  queue.clear();
  EXPECT_TRUE(queue.empty());
  // The count is clamped to the queue's size, here 0, so the next clear has nothing to bring back.
  queue.hold_back(2);  // nothing to hold back
  queue.clear();
  EXPECT_TRUE(queue.empty());
}

TEST(DeviceEventTest, KindsAndTimesFollowTheBody) {
  DeviceEvent choke{DeviceNoteEvent{NoteEventKind::Choke, 1, 60, 0, 5, 0.0, 10}};
  DeviceEvent midi{DeviceMidiEvent{{0x90, 60, 100}, 0, 11}};
  DeviceEvent param{DeviceParamEvent{ParamEventKind::Value, 2, 0.5, 12}};
  EXPECT_EQ(choke.kind(), DeviceEventKind::NoteChoke);
  EXPECT_EQ(midi.kind(), DeviceEventKind::Midi);
  EXPECT_EQ(param.kind(), DeviceEventKind::Param);
  // set_time writes into whichever record the variant holds; the other events keep their own
  // times.
  param.set_time(3);
  EXPECT_EQ(param.time(), 3u);
  EXPECT_EQ(midi.time(), 11u);
}

}  // namespace
}  // namespace drovik_event

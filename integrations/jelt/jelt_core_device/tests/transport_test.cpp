/*
 * Checks how transport_from_clap turns an optional CLAP transport into the device's Transport. All
 * cases start from one fully valid transport: one test reads it as it is, and another breaks it
 * one way at a time and expects the matching valid flag to drop.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "clap_abi/events.hpp"
#include "jelt_core_device/plugin_adapter.hpp"

namespace jelt_core_device::plugin_adapter {
namespace {

// Beats and seconds agree at 120 beats per minute, or 0.5 s per beat: beat 8 is 4 s, and the loop
// from beat 4 to 12 is 2 s to 6 s. The recording and pre-roll flags are left out so the tests can
// see them come back false.
iface::TransportInfo full_transport() {
  iface::TransportInfo info;
  info.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE |
               CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_IS_LOOP_ACTIVE;
  info.tempo = 120.0;
  info.song_pos_beats = 8.0;
  info.song_pos_seconds = 4.0;
  info.loop_start_beats = 4.0;
  info.loop_end_beats = 12.0;
  info.loop_start_seconds = 2.0;
  info.loop_end_seconds = 6.0;
  info.bar_start = 8.0;
  info.bar_number = 2;
  info.tsig_num = 3;
  info.tsig_denom = 4;
  return info;
}

TEST(TransportFromClapTest, AbsentStaysAbsent) { EXPECT_FALSE(transport_from_clap(std::nullopt, true)); }

TEST(TransportFromClapTest, ValidFieldsFollowFlagsAndValues) {
  const auto t = *transport_from_clap(full_transport(), true);
  EXPECT_TRUE(t.beats.valid && t.seconds.valid && t.tempo.valid && t.beat_loop.valid && t.seconds_loop.valid);
  EXPECT_TRUE(t.time_signature_valid);
  EXPECT_EQ(t.time_signature_numerator, 3);
  EXPECT_EQ(t.bar_start_state, std::optional<bool>(true));
  // The second argument comes back as bar_start_state, as long as there is a beats timeline.
  // Without one the field is empty, which a row below checks.
  EXPECT_EQ(transport_from_clap(full_transport(), false)->bar_start_state, std::optional<bool>(false));
  EXPECT_TRUE(t.playing && t.loop_active);
  EXPECT_FALSE(t.recording || t.within_pre_roll);
  EXPECT_EQ(t.bar_number, 2);
}

TEST(TransportFromClapTest, InvalidValuesAreMarkedButKept) {
  using Info = iface::TransportInfo;
  using T = drovik_event::Transport;
  const struct {
    const char* name;
    void (*change)(Info&);
    // Must return false after the change. Rows that join two fields with || therefore require both
    // to be invalid.
    bool (*valid)(const T&);
  } cases[] = {
      {"tempo 0", [](Info& i) { i.tempo = 0.0; }, [](const T& t) { return t.tempo.valid; }},
      {"tempo without flag", [](Info& i) { i.flags &= ~CLAP_TRANSPORT_HAS_TEMPO; },
       [](const T& t) { return t.tempo.valid; }},
      {"tempo ramp not finite", [](Info& i) { i.tempo_increment = std::nan(""); },
       [](const T& t) { return t.tempo.valid; }},
      {"loop end at start", [](Info& i) { i.loop_end_beats = i.loop_start_beats; },
       [](const T& t) { return t.beat_loop.valid; }},
      {"seconds loop reversed", [](Info& i) { i.loop_end_seconds = 1.0; },
       [](const T& t) { return t.seconds_loop.valid; }},
      {"beats not finite", [](Info& i) { i.song_pos_beats = INFINITY; }, [](const T& t) { return t.beats.valid; }},
      {"no seconds timeline", [](Info& i) { i.flags &= ~CLAP_TRANSPORT_HAS_SECONDS_TIMELINE; },
       [](const T& t) { return t.seconds.valid || t.seconds_loop.valid; }},
      {"no beats timeline", [](Info& i) { i.flags &= ~CLAP_TRANSPORT_HAS_BEATS_TIMELINE; },
       [](const T& t) { return t.beats.valid || t.bar_start_state.has_value(); }},
      {"denominator 0", [](Info& i) { i.tsig_denom = 0; }, [](const T& t) { return t.time_signature_valid; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's damage out of the next.
    auto info = full_transport();
    c.change(info);
    EXPECT_FALSE(c.valid(*transport_from_clap(info, true))) << c.name;
  }
  auto info = full_transport();
  info.tempo = 0.0;
  // The tempo is flagged invalid, yet its value still arrives unchanged.
  EXPECT_EQ(transport_from_clap(info, true)->tempo.value, 0.0);
}

}  // namespace
}  // namespace jelt_core_device::plugin_adapter

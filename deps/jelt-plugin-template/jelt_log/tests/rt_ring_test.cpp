/*
 * Tests the ring that carries real-time records from pushing threads to a drain. Pushes number the
 * records in order and may overwrite old ones; a drain passes what is left to a callback, after a
 * summary if records were lost. The cases cover overrun, cutting of long texts, odd levels, a
 * fresh start and several producers at once. They share drain_all, which empties the ring into a
 * list.
 */
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal.hpp"

namespace jelt_log::detail {
namespace {

// Owns its texts, so a record can still be checked after the drain callback has returned.
struct Copied {
  Level level;
  std::uint64_t seq;
  std::string target;
  std::string message;
};

std::vector<Copied> drain_all(RtLogRing& ring) {
  std::vector<Copied> out;
  ring.drain([&](const RtRecord& r) {
    out.push_back({r.level, r.seq, std::string(r.target), std::string(r.message)});
  });
  return out;
}

TEST(RtLogRing, OverrunIsSummarisedThenTheNewestRecordsFollow) {
  auto ring = std::make_unique<RtLogRing>();
  // The ring holds 4096 records, so 5000 pushes overwrite the first 904, numbers 0 to 903.
  for (int i = 0; i < 5000; ++i) ring->push(Level::Info, "jelt_clap_adapter::abi", fmt::format("record {}", i));

  const auto records = drain_all(*ring);
  ASSERT_EQ(records.size(), 1u + 4096u);
  EXPECT_EQ(records[0].level, Level::Warn);
  // The summary carries the number of the first record that survived, so 904 appears twice: here
  // and on the record after it.
  EXPECT_EQ(records[0].seq, 904u);
  EXPECT_EQ(records[0].target, "jelt_log::rt");
  EXPECT_EQ(records[0].message, "dropped=904 skipped=904");
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::uint64_t seq = 904 + (i - 1);
    ASSERT_EQ(records[i].seq, seq);
    ASSERT_EQ(records[i].message, fmt::format("record {}", seq));
    ASSERT_EQ(records[i].level, Level::Info);
  }
  // The drain position is the number of the next record to read. It now equals the number of
  // pushes, so a second drain finds nothing.
  EXPECT_EQ(ring->drain_seq(), 5000u);
  EXPECT_TRUE(drain_all(*ring).empty());

  ring->push(Level::Error, "t", "later");
  const auto later = drain_all(*ring);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].seq, 5000u);
}

TEST(RtLogRing, TextsAreCutToTheirSlots) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  struct Case {
    std::string message;
    std::size_t kept;
  };
  // Messages hold 256 bytes. 253 + 3 fits exactly; 254 + 3 would need 257, so the whole character
  // is dropped and 254 bytes remain.
  const Case cases[] = {
      {std::string(300, 'a'), 256},
      {std::string(256, 'a'), 256},
      {std::string(253, 'a') + euro, 256},        // ends exactly at the mark
      {std::string(254, 'a') + euro + "b", 254},  // straddles: the character goes
      {std::string(255, 'a') + euro, 255},
  };
  auto ring = std::make_unique<RtLogRing>();
  for (const Case& c : cases) {
    ring->push(Level::Warn, std::string(100, 't'), c.message);
    const auto records = drain_all(*ring);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, c.message.substr(0, c.kept));
    // Targets have a smaller slot: 100 bytes are cut to 96.
    EXPECT_EQ(records[0].target, std::string(96, 't'));
  }
}

TEST(RtLogRing, UnknownLevelsAreDrainedAsDebug) {
  auto ring = std::make_unique<RtLogRing>();
  // A value outside the enum must not get lost or reach the reader as it is.
  ring->push(static_cast<Level>(9), "t", "m");
  const auto records = drain_all(*ring);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Debug);
}

TEST(RtLogRing, AFreshStartDiscardsWhatWasLeft) {
  auto ring = std::make_unique<RtLogRing>();
  for (int i = 0; i < 5000; ++i) ring->push(Level::Info, "t", "old");
  // Skips everything pushed so far, including the 904 overwritten records, but numbering
  // continues, so the next record is 5000 and not 0.
  ring->reset_for_start();
  ring->push(Level::Info, "t", "new");
  const auto records = drain_all(*ring);
  ASSERT_EQ(records.size(), 1u);  // no summary: nothing was lost since the start
  EXPECT_EQ(records[0].seq, 5000u);
  EXPECT_EQ(records[0].message, "new");
}

TEST(RtLogRing, ConcurrentProducersLoseNothingWithinCapacity) {
  auto ring = std::make_unique<RtLogRing>();
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&, t] {
      // Four times 1000 records stay below the capacity of 4096, so nothing may be overwritten
      // even though the drain starts only after the producers have finished.
      for (int i = 0; i < 1000; ++i) ring->push(Level::Info, fmt::format("p{}", t), fmt::format("{}", i));
    });
  for (auto& p : producers) p.join();
  const auto records = drain_all(*ring);
  ASSERT_EQ(records.size(), 4000u);
  std::vector<int> next(4, 0);
  for (const auto& r : records) {
    // Targets are "p0" to "p3", so the second character gives the producer. Records of different
    // producers may interleave, but those of one producer must keep their order.
    const int t = r.target[1] - '0';
    EXPECT_EQ(r.message, std::to_string(next[t]++));
  }
}

TEST(RtLogPushf, CutsFormattedTextAtACharacterBoundary) {
  // The formatting buffer holds more than a slot, so the cut sees the next byte.
  const std::string text = std::string(254, 'a') + "\xe2\x82\xac" + std::string(10, 'b');
  char buffer[kRtMessageBytes + 4];
  const auto result = fmt::format_to_n(buffer, sizeof buffer, "{}", text);
  // format_to_n returns the full length, 267 here, though it writes at most 260 bytes, so the view
  // is limited to the buffer.
  const std::string_view formatted(buffer, std::min(result.size, sizeof buffer));
  // A cut at 256 would keep two of the three bytes of the euro sign, so the prefix ends before it,
  // at 254.
  EXPECT_EQ(utf8_prefix_length(formatted, kRtMessageBytes), 254u);
}

}  // namespace
}  // namespace jelt_log::detail

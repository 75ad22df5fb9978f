/*
 * Exercises PortBufferSet from construction through block writes, reads and range checks. Sets are
 * built from small channel lists, and their windows expose the same samples that write_input
 * fills. Failure cases match the exception text, so the wording of each limit is part of what is
 * tested.
 */
#include "drovik_audio_buffer/audio_port_buffer_resource.hpp"

#include <array>
#include <stdexcept>

#include <gtest/gtest.h>

namespace drovik_audio_buffer {
namespace {

TEST(PortBufferSetTest, StereoPortsHoldZeroedChannelsOfMaxFrames) {
  const std::array<std::uint32_t, 1> stereo{2};
  PortBufferSet<float> set(stereo, stereo, 512);
  ASSERT_EQ(set.input_resources().size(), 1u);
  ASSERT_EQ(set.output_resources().size(), 1u);
  for (const auto& window : {set.input_windows()[0], set.output_windows()[0]}) {
    EXPECT_EQ(window.channel_count, 2u);
    EXPECT_EQ(window.block_size, 512u);
    EXPECT_EQ(window.original_block_size, 512u);
    EXPECT_EQ(window.offset, 0u);
    for (const auto& channel : window.channels) {
      EXPECT_EQ(channel.size(), 512u);
      for (float sample : channel) ASSERT_EQ(sample, 0.0f);
    }
  }
  EXPECT_EQ(set.block_size(), 512u);
}

TEST(PortBufferSetTest, MissingHostChannelsAreSilence) {
  const std::array<std::uint32_t, 1> stereo{2};
  PortBufferSet<double> set(stereo, stereo, 8);
  const std::array<double, 4> mono{1, 2, 3, 4};
  // A stale value in channel 1 must be cleared by the next block.
  set.input_windows()[0].channels[1][0] = 9.0;
  // The null source for channel 1 selects the fill branch, which zeroes samples 0 to 3; channel 0
  // gets the four mono values.
  set.write_input(0, 4, [&](std::size_t j) { return j == 0 ? mono.data() : nullptr; });
  const auto& window = set.input_windows()[0];
  EXPECT_EQ(window.range(0, 0, 4)[3], 4.0);
  EXPECT_EQ(window.range(1, 0, 4)[0], 0.0);

  std::array<double, 4> out{7, 7, 7, 7};
  // Channel 5 is past the two that exist, so read_output writes zeros; the 7s prove the target is
  // overwritten rather than left alone.
  set.read_output(0, 5, 4, out.data());
  EXPECT_EQ(out, (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(PortBufferSetTest, RangesOutsideTheBlockBreakTheInvariants) {
  const std::array<std::uint32_t, 1> mono{1};
  PortBufferSet<float> set(mono, mono, 64);
  const struct {
    std::uint64_t offset, length;
    const char* text;
  } cases[] = {
      {65, 0, "assertion failed: offset <= self.block_size()"},
      {32, 33, "assertion failed: new_block_size + offset <= self.block_size()"},
  };
  // With a block of 64, offset 65 fails even at length 0, while 32 + 33 passes the offset check
  // and fails on length, since only 32 samples remain.
  for (const auto& c : cases) {
    try {
      set.check_sub_range(c.offset, c.length);
      ADD_FAILURE() << c.text;
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // An empty range starting exactly at the end is allowed.
  EXPECT_NO_THROW(set.check_sub_range(64, 0));
  const auto& window = set.output_windows()[0];
  EXPECT_THROW(window.range(0, 65, 0), std::logic_error);
  // From sample 60 only 4 remain, so length 5 throws and length 4 fits.
  EXPECT_THROW(window.range(0, 60, 5), std::logic_error);
  EXPECT_EQ(window.range(0, 60, 4).size(), 4u);
}

}  // namespace
}  // namespace drovik_audio_buffer

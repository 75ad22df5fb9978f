/*
 * Checks how CLAP port lists are validated and how one sample width is chosen for an input and
 * output port. The validation tests hand hand-built port structs to validate_audio_buffers and
 * read back either success or an error code. The last group goes through
 * AudioPortBuffer::from_clap, which works on a single port pair and also reports which width it
 * picked. Every case uses the same few static arrays, because pointer identity is what the checks
 * look at.
 */
#include <gtest/gtest.h>

#include "jelt_clap_adapter/interface/process.hpp"

namespace adapter = jelt_clap_adapter::plugin_interface;
using adapter::AudioBufferError;

namespace {

// Only the addresses of these arrays matter; no test reads or writes a sample. Frame counts of 8
// and 16 go beyond the four elements, so they suit only code that inspects pointers without
// touching the data.
float a[4], b[4], c[4];
double d[4];

// Leaving the other width's array null is what marks the port as offering one precision only. The
// two trailing zeros are latency and constant mask.
clap_audio_buffer_t port32(float** channels, std::uint32_t count) { return {channels, nullptr, count, 0, 0}; }
clap_audio_buffer_t port64(double** channels, std::uint32_t count) { return {nullptr, channels, count, 0, 0}; }

TEST(ValidateAudioBuffers, ChannelPointerRules) {
  float* null_channel[] = {nullptr, nullptr};
  float* good[] = {a, b};
  // Two channels are declared but neither array exists, whereas declared_none below has no
  // channels and therefore needs no arrays.
  clap_audio_buffer_t no_arrays{nullptr, nullptr, 2, 0, 0};
  clap_audio_buffer_t declared_none{nullptr, nullptr, 0, 0, 0};
  clap_audio_buffer_t nulls = port32(null_channel, 2);
  clap_audio_buffer_t fine = port32(good, 2);

  struct Case {
    const char* name;
    clap_audio_buffer_t* inputs;
    std::uint32_t input_count;
    clap_audio_buffer_t* outputs;
    std::uint32_t output_count;
    std::uint32_t frames;
    // An empty optional means validation must succeed.
    std::optional<AudioBufferError> error;
  };
  // With zero frames, null channel pointers pass because no sample would be touched, but a port
  // that declares channels still needs its array. A null list is an error only when its count is
  // not zero, and sharing memory between input and output is allowed.
  const Case cases[] = {
      {"zero frames ignore null channels", &nulls, 1, &nulls, 1, 0, std::nullopt},
      {"zero frames still need arrays for channels", &no_arrays, 1, nullptr, 0, 0,
       AudioBufferError::InvalidChannelBuffer},
      {"null channel pointer", &nulls, 1, nullptr, 0, 16, AudioBufferError::InvalidChannelBuffer},
      {"null output channel pointer", nullptr, 0, &nulls, 1, 16, AudioBufferError::InvalidChannelBuffer},
      {"no arrays and no channels", &declared_none, 1, &declared_none, 1, 16, std::nullopt},
      {"null list with a count", nullptr, 1, &fine, 1, 16, AudioBufferError::InvalidPortBuffer},
      {"null output list with a count", &fine, 1, nullptr, 2, 16, AudioBufferError::InvalidPortBuffer},
      {"in-place input and output", &fine, 1, &fine, 1, 16, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = adapter::validate_audio_buffers(c.inputs, c.input_count, c.outputs, c.output_count, c.frames);
    if (c.error) {
      // This must stop the test on failure, since error() may be read only when the result holds
      // no value.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

TEST(ValidateAudioBuffers, OutputAliasScan) {
  // Buffer a is channel 0 of the first port and channel 1 of the second, so finding it takes a
  // comparison across ports and channel positions. The array twice repeats c inside a single port.
  float* first[] = {a, b};
  float* second_shares[] = {c, a};
  float* twice[] = {c, c};
  // The cast gives a 64-bit channel the same address as a 32-bit one; the pointer is compared at
  // most, never read through.
  double* wide[] = {reinterpret_cast<double*>(a), d};
  clap_audio_buffer_t two_ports[] = {port32(first, 2), port32(second_shares, 2)};
  clap_audio_buffer_t repeated = port32(twice, 2);
  clap_audio_buffer_t mixed_precisions[] = {port32(first, 2), port64(wide, 2)};

  // Folds the result into an optional, where empty stands for success, so each case fits on one
  // line. The null input list is valid because its count is zero.
  auto error_of = [](clap_audio_buffer_t* outputs, std::uint32_t count, std::uint32_t frames) {
    const auto result = adapter::validate_audio_buffers(nullptr, 0, outputs, count, frames);
    return result ? std::optional<AudioBufferError>() : result.error();
  };
  EXPECT_EQ(error_of(two_ports, 2, 8), AudioBufferError::AliasedOutputs);
  EXPECT_EQ(error_of(&repeated, 1, 8), AudioBufferError::AliasedOutputs);
  EXPECT_EQ(error_of(mixed_precisions, 2, 8), std::nullopt);  // 32- and 64-bit are not compared
  EXPECT_EQ(error_of(two_ports, 2, 0), std::nullopt);         // no scan without frames
  EXPECT_EQ(adapter::display_text(AudioBufferError::AliasedOutputs), "output audio buffers alias each other");
}

TEST(AudioPortBuffer, ChoosesAPrecisionBothSidesOffer) {
  float* f[] = {a};
  double* w[] = {d};
  clap_audio_buffer_t only32 = port32(f, 1);
  clap_audio_buffer_t only64 = port64(w, 1);
  clap_audio_buffer_t both{f, w, 1, 0, 0};
  clap_audio_buffer_t empty{nullptr, nullptr, 0, 0, 0};
  clap_audio_buffer_t broken{nullptr, nullptr, 1, 0, 0};

  auto mixed = adapter::AudioPortBuffer::from_clap(&only32, &only64, 4);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(adapter::display_text(mixed.error()), "input and output audio buffers use different sample types");

  // When both sides offer both widths, 64-bit wins.
  auto wide = adapter::AudioPortBuffer::from_clap(&both, &both, 4);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->sample_type, adapter::SampleType::F64);
  EXPECT_EQ(wide->input64.channels[0], d);
  EXPECT_EQ(wide->output_channel_count(), 1u);

  // The output lacks a 64-bit array, so the choice falls back to 32-bit even though the input has
  // both.
  auto narrow = adapter::AudioPortBuffer::from_clap(&both, &only32, 4);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->sample_type, adapter::SampleType::F32);

  // A missing input is accepted. A port without channels rules out neither width, so the 64-bit
  // preference applies.
  auto output_only = adapter::AudioPortBuffer::from_clap(nullptr, &empty, 4);
  ASSERT_TRUE(output_only);
  EXPECT_EQ(output_only->sample_type, adapter::SampleType::F64);
  EXPECT_EQ(output_only->output_channel_count(), 0u);

  // A port that declares a channel without any array is reported as broken, not as a width
  // mismatch. With no port on either side there is no width to pick, and that counts as mixed
  // sample types.
  EXPECT_EQ(adapter::AudioPortBuffer::from_clap(&broken, &only32, 4).error(), AudioBufferError::InvalidChannelBuffer);
  EXPECT_EQ(adapter::AudioPortBuffer::from_clap(nullptr, nullptr, 4).error(), AudioBufferError::MixedSampleTypes);
}

}  // namespace

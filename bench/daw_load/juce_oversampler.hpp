// JUCE's 16x polyphase IIR oversampler (4 stages, maximum quality), bare: up
// and straight down again, for stereo f32 blocks; the measure the plug-in's
// whole chain is set beside. Keeps JUCE's headers out of the benchmark.
#pragma once

#include <cstddef>
#include <memory>

namespace daw_load_bench {

class JuceOversampler {
 public:
  explicit JuceOversampler(std::size_t max_block);
  ~JuceOversampler();
  JuceOversampler(const JuceOversampler&) = delete;
  JuceOversampler& operator=(const JuceOversampler&) = delete;

  // Two channels of n samples, in place.
  void process(float* const* channels, std::size_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace daw_load_bench

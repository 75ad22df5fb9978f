/*
 * Stereo blocks are upsampled into JUCE's internal storage, sized beforehand by the constructor,
 * then filtered back down over the caller's samples.
 */
#include "juce_oversampler.hpp"

#include <juce_dsp/juce_dsp.h>

namespace daw_load_bench {

struct JuceOversampler::Impl {
  juce::dsp::Oversampling<float> oversampling{2, 4, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true,
                                              false};
};

JuceOversampler::JuceOversampler(std::size_t max_block) : impl_(std::make_unique<Impl>()) {
  impl_->oversampling.initProcessing(max_block);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
JuceOversampler::~JuceOversampler() = default;

void JuceOversampler::process(float* const* channels, std::size_t n) {
  juce::dsp::AudioBlock<float> block(channels, 2, n);
  impl_->oversampling.processSamplesUp(block);
  impl_->oversampling.processSamplesDown(block);
}

}  // namespace daw_load_bench

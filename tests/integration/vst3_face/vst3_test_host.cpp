/*
 * Gives a plug-in under test a host whose timers and audio blocks run when the test asks. A
 * plug-in that queries NamedHost for a run loop gets the ManualRunLoop, registers its timers there
 * and has them fired by tick(). Restart requests go into a list that count() searches by flag.
 */
#include "vst3_test_host.hpp"

#include <algorithm>
#include <cstring>

namespace vst3_test_host {

using namespace Steinberg;

tresult PLUGIN_API ManualRunLoop::registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) {
  return kResultOk;
}

tresult PLUGIN_API ManualRunLoop::unregisterEventHandler(Linux::IEventHandler*) { return kResultOk; }

tresult PLUGIN_API ManualRunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval period) {
  timers.push_back(handler);
  periods.push_back(period);
  return kResultOk;
}

tresult PLUGIN_API ManualRunLoop::unregisterTimer(Linux::ITimerHandler* handler) {
  // Drops each entry of this handler but leaves `periods` alone, so the two lists need not match
  // by index afterwards.
  std::erase(timers, handler);
  return kResultOk;
}

tresult PLUGIN_API ManualRunLoop::queryInterface(const TUID iid, void** obj) {
  if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid)) {
    *obj = this;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

// A handler must outlive the tick that began with it registered: the loop walks a copy, so one
// unregistered meanwhile is still called.
void ManualRunLoop::tick() {
  // A timer may unregister itself or another while it runs.
  for (Linux::ITimerHandler* timer : std::vector(timers)) timer->onTimer();
}

tresult PLUGIN_API NamedHost::getName(Vst::String128 name) {
  std::memset(name, 0, sizeof(Vst::String128));
  // At most 127 units are copied, so the zeroed last one ends the string: a name of 200 units
  // keeps its first 127.
  std::memcpy(name, name_.data(), std::min<std::size_t>(name_.size(), 127) * sizeof(char16_t));
  return kResultOk;
}

tresult PLUGIN_API NamedHost::queryInterface(const TUID iid, void** obj) {
  if (loop_ != nullptr && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid)) {
    *obj = static_cast<Linux::IRunLoop*>(loop_);
    return kResultOk;
  }
  return HostApplication::queryInterface(iid, obj);
}

tresult PLUGIN_API RecordingHandler::restartComponent(int32 flags) {
  restarts.push_back(flags);
  return kResultOk;
}

tresult PLUGIN_API RecordingHandler::queryInterface(const TUID iid, void** obj) {
  if (FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid)) {
    *obj = this;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

std::size_t RecordingHandler::count(int32 flag) const {
  // Recorded flags 1, 3 and 2 give 2 for count(1) and 1 for count(3).
  return static_cast<std::size_t>(
      std::count_if(restarts.begin(), restarts.end(), [&](int32 flags) { return (flags & flag) == flag; }));
}

template <typename Sample>
Block<Sample>::Block(int32 channels, int32 frames)
    : input(static_cast<std::size_t>(channels * frames)), output(input.size()) {
  for (int32 c = 0; c < channels; ++c) {
    // With 2 channels of 4 frames, channel 1 starts at sample 4. Resizing `input` or `output`
    // later would leave these pointers dangling.
    inputs_.push_back(input.data() + c * frames);
    outputs_.push_back(output.data() + c * frames);
  }
  in_bus_.numChannels = out_bus_.numChannels = channels;
  if constexpr (kSampleSize<Sample> == Vst::kSample64) {
    in_bus_.channelBuffers64 = inputs_.data();
    out_bus_.channelBuffers64 = outputs_.data();
  } else {
    in_bus_.channelBuffers32 = inputs_.data();
    out_bus_.channelBuffers32 = outputs_.data();
  }
  data.processMode = Vst::kRealtime;
  data.symbolicSampleSize = kSampleSize<Sample>;
  data.numSamples = frames;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &in_bus_;
  data.outputs = &out_bus_;
}

template <typename Sample>
Block<Sample>::Block(int32 channels, int32 frames, std::span<const Sample> planar_input) : Block(channels, frames) {
  // A shorter input leaves the remaining samples at zero; a longer one is cut to the block.
  std::copy_n(planar_input.begin(), std::min(planar_input.size(), input.size()), input.begin());
}

template <typename Sample>
tresult Block<Sample>::run(Vst::IAudioProcessor& processor, Vst::IParameterChanges* changes) {
  // Set anew on each run, so changes from an earlier run do not carry over.
  data.inputParameterChanges = changes;
  return processor.process(data);
}

template class Block<float>;
template class Block<double>;

}  // namespace vst3_test_host

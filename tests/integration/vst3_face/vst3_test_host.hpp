// The VST3 host the VST3 face's tests share, made of the SDK's hosting
// classes: a host application under a name of the test's choice that may offer
// a run loop it ticks when the test says so, a component handler that records
// restart requests, and one block of planar audio in either sample size with
// the process data that hands it to a processor. Test-thread only; the test
// owns every object.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace vst3_test_host {

using Steinberg::int32;
using Steinberg::tresult;
using Steinberg::uint32;

// A host's run loop that runs its timers when the test calls tick().
class ManualRunLoop : public Steinberg::Linux::IRunLoop {
 public:
  tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor) override;
  tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler*) override;
  tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval) override;
  tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;
  tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

  void tick();

  std::vector<Steinberg::Linux::ITimerHandler*> timers;
  // The period asked for by each registration, in order.
  std::vector<Steinberg::Linux::TimerInterval> periods;
};

// The SDK's host application under `name`, offering `loop` when there is one.
class NamedHost : public Steinberg::Vst::HostApplication {
 public:
  NamedHost(std::u16string name, ManualRunLoop* loop) : name_(std::move(name)), loop_(loop) {}
  tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
  tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;

 private:
  std::u16string name_;
  ManualRunLoop* loop_;
};

// Records the flags of every restart the component asks for.
class RecordingHandler : public Steinberg::Vst::IComponentHandler {
 public:
  tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
  tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override {
    return Steinberg::kResultOk;
  }
  tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
  tresult PLUGIN_API restartComponent(int32 flags) override;
  tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

  // How many requests carried every bit of `flag`.
  std::size_t count(int32 flag) const;

  std::vector<int32> restarts;
};

// The symbolic sample size of `Sample` (float or double).
template <typename Sample>
constexpr int32 kSampleSize = sizeof(Sample) == sizeof(double) ? Steinberg::Vst::kSample64 : Steinberg::Vst::kSample32;

// One block of `channels` channels of `frames` frames on one input and one
// output bus, planar, in the sample size of `Sample`, and the process data that
// hands it to a processor. The output starts silent. Tests may change `data`
// before run() to hand over something a host should not.
template <typename Sample>
class Block {
 public:
  Block(int32 channels, int32 frames);
  Block(int32 channels, int32 frames, std::span<const Sample> planar_input);
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Processes the block with the parameter changes given.
  tresult run(Steinberg::Vst::IAudioProcessor& processor, Steinberg::Vst::IParameterChanges* changes = nullptr);

  std::vector<Sample> input;
  std::vector<Sample> output;
  Steinberg::Vst::ProcessData data{};

 private:
  std::vector<Sample*> inputs_;
  std::vector<Sample*> outputs_;
  Steinberg::Vst::AudioBusBuffers in_bus_{};
  Steinberg::Vst::AudioBusBuffers out_bus_{};
};

extern template class Block<float>;
extern template class Block<double>;

}  // namespace vst3_test_host

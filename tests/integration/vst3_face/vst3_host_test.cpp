// The shipped bundle in a VST3 host made of the VST3 SDK's hosting classes:
// the wrapper kit's VST3 face of the one library, compared where it matters
// with the CLAP face of the same loaded binary. Another library exporting
// `clap_entry` is loaded into the global scope before the bundle, as a host
// that loaded other plug-ins first would have it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clap_host/hosted_plugin.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "product_harness.hpp"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "public.sdk/source/vst/hosting/processdata.h"
#include "public.sdk/source/vst/utility/stringconvert.h"
#include "test_support/realtime_counters.hpp"
#include "vst3_test_host.hpp"

namespace {

using namespace Steinberg;

constexpr double kSampleRate = 48000.0;
// Vst3Instance also takes this as its default longest block, so a block of kBlock frames is
// exactly the largest a default object is set up for. The refusal tests build their misfits from
// it: 2 * kBlock is 512 frames, too long, and offset kBlock is the first sample past the end.
constexpr int32 kBlock = 256;
constexpr std::uint32_t kQualityLatency = 86;  // the default oversampling at 48 kHz
constexpr std::uint32_t kOffLatency = 25;      // no oversampling, the default strict ceiling, at 48 kHz
// These ids serve both faces: the same numbers go into VST3 parameter queues, CLAP parameter
// events and the saved-state blobs. The comparisons between the faces hold only while both number
// their parameters alike.
constexpr Vst::ParamID kInputGain = 0;
constexpr Vst::ParamID kBypass = 2;
constexpr Vst::ParamID kCeiling = 5;

// Loads the other library globally, then the bundle; keeps both for the program.
class BundleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The scratch home exists before either library is loaded, and TearDown lets go of it only
    // after the module, so the bundle has it from load to unload.
    home = std::make_unique<product_harness::ScratchHome>("vantrel-vst3-host");
    // RTLD_GLOBAL puts this library's `clap_entry` where a lookup through the global scope finds
    // it, and the load has to come before the bundle's. With local scope the first test would no
    // longer show that the bundle finds its own entry.
    impostor = dlopen(VST3_FACE_IMPOSTOR_PATH, RTLD_NOW | RTLD_GLOBAL);
    // A fatal failure in a global environment's set-up makes GoogleTest skip the tests, so they
    // don't run into an empty `module`.
    ASSERT_NE(impostor, nullptr) << dlerror();
    std::string error;
    module = VST3::Hosting::Module::create(VANTREL_VST3_BUNDLE_PATH, error);
    ASSERT_TRUE(module) << error;
  }
  void TearDown() override {
    module.reset();
    home.reset();
  }
  std::unique_ptr<product_harness::ScratchHome> home;
  void* impostor = nullptr;
  VST3::Hosting::Module::Ptr module;
};
// GoogleTest takes ownership of the environment, so this pointer is not deleted here. It is
// registered during static initialisation, but `module` stays empty until SetUp runs, so nothing
// that runs before the tests may call factory().
BundleEnvironment* const kBundle =
    static_cast<BundleEnvironment*>(::testing::AddGlobalTestEnvironment(new BundleEnvironment));

using vst3_test_host::Block;
using vst3_test_host::ManualRunLoop;
using vst3_test_host::NamedHost;
using vst3_test_host::RecordingHandler;

// The reference reaches into `module`, so it holds from the end of SetUp until TearDown resets it.
const VST3::Hosting::PluginFactory& factory() { return kBundle->module->getFactory(); }

// Returns the id of the first class in the audio effect category. A function with a return value
// can't use the ASSERT macros, so a bundle without such a class records a failure and returns a
// default id.
VST3::UID audio_module_class() {
  for (const auto& info : factory().classInfos()) {
    if (info.category() == kVstAudioEffectClass) return info.ID();
  }
  ADD_FAILURE() << "no audio module class";
  return {};
}

// One VST3 object of the plug-in, initialised in `host`, set up for 48 kHz,
// blocks of up to `max_block` and `sample_size`; terminated when it goes.
struct Vst3Instance {
  // The order is that of a host: initialize, then the component handler, then setupProcessing,
  // with activation left to start(). If no object could be created, the constructor returns with
  // all three pointers null and the destructor has nothing to undo.
  Vst3Instance(Vst::IHostApplication& host, Vst::IComponentHandler* handler, int32 sample_size = Vst::kSample32,
               int32 max_block = kBlock) {
    component = factory().createInstance<Vst::IComponent>(audio_module_class());
    if (!component) {
      ADD_FAILURE() << "no component";
      return;
    }
    EXPECT_EQ(component->initialize(&host), kResultOk);
    // The processor and the controller are other interfaces of the same object, got by querying
    // the component. That is why a state set on the component can be read back through the
    // controller with no second object to keep in step.
    processor = FUnknownPtr<Vst::IAudioProcessor>(component);
    controller = FUnknownPtr<Vst::IEditController>(component);
    EXPECT_TRUE(processor && controller);
    if (handler != nullptr) controller->setComponentHandler(handler);
    Vst::ProcessSetup setup{Vst::kRealtime, sample_size, max_block, kSampleRate};
    EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
  }
  // Undoes start() in reverse, processing before activation, and then terminates. It goes by
  // `active`, so a test that stops or terminates the object by hand has to clear that flag, or the
  // object is stopped a second time here. The result of terminate is not checked, as a test may
  // have terminated the object already.
  ~Vst3Instance() {
    if (!component) return;
    if (active) {
      processor->setProcessing(false);
      component->setActive(false);
    }
    component->terminate();
  }
  // A copy would share the same object, and each of the two destructors would terminate it.
  Vst3Instance(const Vst3Instance&) = delete;
  Vst3Instance& operator=(const Vst3Instance&) = delete;

  // `active` is set between the two calls, so an object that was activated but refused to process
  // is still deactivated by the destructor. A failed ASSERT leaves only this method; the calling
  // test goes on.
  void start() {
    ASSERT_EQ(component->setActive(true), kResultOk);
    active = true;
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
  }

  // Writing leaves the stream's position at its end, so without the seek setState would find
  // nothing to read. owned() takes over the reference that `new` made, so the stream is freed when
  // the pointer goes. It may be called while the object is active, which the latency tests rely
  // on.
  bool set_state(const std::vector<std::uint8_t>& bytes) {
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    int32 written = 0;
    stream->write(const_cast<std::uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return component->setState(stream) == kResultOk;
  }
  // The bytes are copied out before the stream is released, so the result stays valid. getStream
  // data is read by its size, not by the position that getState left.
  std::vector<std::uint8_t> state() {
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    EXPECT_EQ(component->getState(stream), kResultOk);
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream->getData());
    return {data, data + stream->getSize()};
  }

  // One block of `channels` channels: `in` planar, `changes` the block's
  // parameter queues; returns the output, planar.
  template <typename Sample>
  std::vector<Sample> process(int32 channels, const std::vector<Sample>& in, Vst::ParameterChanges* changes = nullptr) {
    // The frame count follows from the input's length: 512 samples on 2 channels make a block of
    // 256 frames. Block and its buffers are made anew in each call, so the tests that count
    // allocations hold a Block of their own and call run() on it instead.
    Block<Sample> block(channels, static_cast<int32>(in.size()) / channels, in);
    EXPECT_EQ(block.run(*processor, changes), kResultOk);
    return std::move(block.output);
  }

  IPtr<Vst::IComponent> component;
  IPtr<Vst::IAudioProcessor> processor;
  IPtr<Vst::IEditController> controller;
  bool active = false;
};

// The CLAP face of the same loaded binary.
std::unique_ptr<clap_host_tool::HostedPlugin> clap_instance() {
  // The library is loaded at the first call and kept through a pointer that is never deleted, so
  // no instance outlives it. If loading fails, the pointer stays null and later calls return null
  // as well, so callers check the result before using it.
  static clap_host_tool::PluginLibrary* library = [] {
    auto loaded = clap_host_tool::PluginLibrary::load(VANTREL_VST3_BINARY_PATH);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? new clap_host_tool::PluginLibrary(std::move(*loaded)) : nullptr;
  }();
  if (library == nullptr) return nullptr;
  auto created = clap_host_tool::HostedPlugin::create(*library);
  EXPECT_TRUE(created) << (created ? "" : created.error());
  return created ? std::move(*created) : nullptr;
}

// A saved state whose only custom setting is the oversampling `mode`.
std::vector<std::uint8_t> oversampling_state(std::string_view mode) {
  // The blob names no parameters, just two custom entries. In the formatted string the doubled
  // braces stand for single ones and the lone pair takes `mode`, so "off" gives
  // {"mode":"off","custom_factor":8,...}. The first entry isn't formatted, so its braces are
  // written once.
  const product_harness::Blob blob{
      {},
      {{"vantrel.state-meta", R"({"device_schema_version":4})"},
       {"vantrel.oversampling", fmt::format(R"({{"mode":"{}","custom_factor":8,"filter_order":8,"adaa_enabled":true,)"
                                            R"("strict_ceiling":"limiter"}})",
                                            mode)}}};
  return product_harness::encode(blob);
}

// A loud test tone, planar, `frames` long from `start`.
template <typename Sample = float>
std::vector<Sample> tone(int32 channels, int32 frames, int32 start) {
  // Channel c occupies the samples from c * frames on: with 256 frames, sample 3 of channel 1 is
  // at index 259. Adding c to the phase makes the channels differ, so swapped or doubled channels
  // would show. A block made with `start` at b * kBlock carries on the sine where the block before
  // it ended.
  std::vector<Sample> out(static_cast<std::size_t>(channels * frames));
  for (int32 c = 0; c < channels; ++c) {
    for (int32 i = 0; i < frames; ++i) {
      out[c * frames + i] = Sample(0.9) * static_cast<Sample>(std::sin(0.031 * (start + i) + c));
    }
  }
  return out;
}

// One automation point of Input Gain.
struct Point {
  // The offset counts samples from the start of the block. The value goes unchanged to both faces:
  // as a normalised value into a VST3 queue and as the plain value of a CLAP event. One test gives
  // offsets outside the block on purpose, but only to vst3_render.
  int32 offset;
  double value;
};

// `blocks` blocks of the tone on `channels` channels through a new VST3
// object in the sample size of `Sample`, `used` in block `automated_block`.
template <typename Sample = float>
std::vector<Sample> vst3_render(std::span<const Point> used, int blocks, int automated_block, int32 channels = 2) {
  NamedHost host(u"Some DAW", nullptr);
  Vst3Instance instance(host, nullptr, vst3_test_host::kSampleSize<Sample>);
  // Any count other than 2 gets the mono arrangement, so 1 is the only other count that fits. The
  // arrangement is set before start(), while the object is still inactive.
  if (channels != 2) {
    Vst::SpeakerArrangement in = Vst::SpeakerArr::kMono, out = Vst::SpeakerArr::kMono;
    EXPECT_EQ(instance.processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
  }
  instance.start();
  std::vector<Sample> out;
  for (int b = 0; b < blocks; ++b) {
    Vst::ParameterChanges changes;
    // Every block gets its own change list, empty except in the automated block. With an empty
    // `used`, that block carries a queue for Input Gain without a point in it, which serves as the
    // unautomated baseline.
    if (b == automated_block) {
      int32 queue_index = 0;
      Vst::IParamValueQueue* queue = changes.addParameterData(kInputGain, queue_index);
      for (const Point& p : used) {
        int32 point_index = 0;
        queue->addPoint(p.offset, p.value, point_index);
      }
    }
    const auto block = instance.process(channels, tone<Sample>(channels, kBlock, b * kBlock), &changes);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// The same through the CLAP face of the same binary.
template <typename Sample = float>
std::vector<Sample> clap_render(std::span<const Point> used, int blocks, int automated_block, int32 channels = 2) {
  // This mirrors vst3_render step by step: same tone, block size, sample rate and automated block,
  // so that a difference in the output comes from the face and not from the input. It returns an
  // empty vector if there is no instance, which the callers' size checks then catch.
  auto clap = clap_instance();
  if (clap == nullptr) return {};
  if (channels != 2) {
    EXPECT_TRUE(clap->configure_main_ports(static_cast<std::uint32_t>(channels)));
  }
  EXPECT_TRUE(clap->activate(kSampleRate, kBlock));
  std::vector<Sample> out;
  for (int b = 0; b < blocks; ++b) {
    std::vector<clap_event_param_value_t> events;
    if (b == automated_block) {
      // The events keep the order of `used`, so the points should be given by rising offset. The
      // cast to unsigned asks for offsets of zero or more; -1 would become 4294967295.
      for (const Point& p : used) {
        events.push_back(
            jelt_clap_adapter::testing::param_value_event(static_cast<std::uint32_t>(p.offset), kInputGain, p.value));
      }
    }
    const auto in = tone<Sample>(channels, kBlock, b * kBlock);
    std::vector<Sample> block(in.size());
    // The CLAP call takes one pointer per channel, so these point into the planar vectors: channel
    // 1 begins 256 samples in. The pointers hold because `in` and `block` aren't resized before
    // the call.
    std::vector<const Sample*> ins;
    std::vector<Sample*> outs;
    for (int32 c = 0; c < channels; ++c) {
      ins.push_back(in.data() + c * kBlock);
      outs.push_back(block.data() + c * kBlock);
    }
    EXPECT_EQ(clap->process(ins, outs, kBlock, events), CLAP_PROCESS_CONTINUE);
    out.insert(out.end(), block.begin(), block.end());
  }
  clap->deactivate();
  return out;
}

TEST(Vst3Host, FindsTheBundlesOwnEntryWithAnotherEntryLoadedFirst) {
  // The global scope answers the other library's entry...
  void* global_entry = dlsym(RTLD_DEFAULT, "clap_entry");
  // This checks the premise of the test. If the global scope answered anything but the other
  // library's entry, the checks below would pass without showing that the bundle looks past it.
  ASSERT_EQ(global_entry, dlsym(kBundle->impostor, "clap_entry"));
  // ...and the bundle serves its own plug-in all the same.
  EXPECT_EQ(factory().info().vendor(), "Orlenby");
  const auto classes = factory().classInfos();
  ASSERT_FALSE(classes.empty());
  for (const auto& info : classes) EXPECT_EQ(info.name().find("Impostor"), std::string::npos) << info.name();
  EXPECT_EQ(classes.front().name(), "Vantrel Pro");
}

TEST(Vst3Host, EachVst3ObjectEntersTheMainThreadHookWhenMadeAndLeavesItWhenGone) {
  // The product's own record of its main thread shows in its log lines.
  ::testing::internal::CaptureStderr();
  {
    // The objects are made but not initialised, so the hook has to be entered by creation alone.
    // Leaving the scope releases them one after the other, and the count in the log goes from two
    // to one to zero.
    IPtr<Vst::IComponent> first = factory().createInstance<Vst::IComponent>(audio_module_class());
    IPtr<Vst::IComponent> second = factory().createInstance<Vst::IComponent>(audio_module_class());
    ASSERT_TRUE(first && second);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::size_t attached = log.find("Vantrel plugin main thread attached thread_id=");
  ASSERT_NE(attached, std::string::npos) << log;
  // The first '=' from `attached` on is the one that ends the text searched for, and the digits
  // after it are the id. From "thread_id=4711 " the result is "4711", which ties the detach lines
  // to the same thread.
  const std::size_t id_begin = log.find('=', attached) + 1;
  const std::string thread = log.substr(id_begin, log.find_first_not_of("0123456789", id_begin) - id_begin);
  const std::size_t one_left = log.find(fmt::format("main thread detached thread_id={} attach_count=1\n", thread));
  const std::size_t none_left = log.find(fmt::format("main thread detached thread_id={} attach_count=0\n", thread));
  // A text that isn't found gives npos, the largest value, so it would pass as the right side of a
  // less-than. A missing first detach fails the second comparison, but a missing last one would
  // slip through both, hence the separate check for it.
  EXPECT_LT(attached, one_left) << log;
  EXPECT_LT(one_left, none_left) << log;
  EXPECT_NE(none_left, std::string::npos) << log;
  EXPECT_EQ(log.find("main thread was"), std::string::npos) << log;  // no mismatch reported
}

TEST(Vst3Host, TheMainThreadTickOnTheHostsRunLoopComesEvery20Milliseconds) {
  // The same period as the tick of the kit's own timer on Windows.
  ManualRunLoop loop;
  NamedHost host(u"Some DAW", &loop);
  Vst3Instance instance(host, nullptr);
  // One timer for one object. A second one would run the main-thread work twice in a period.
  ASSERT_EQ(loop.timers.size(), 1u);
  EXPECT_EQ(loop.periods, std::vector<Linux::TimerInterval>{20});
}

TEST(Vst3Host, ALatencyChangeWhileActiveReachesTheHostByItsExtensionOrByARestart) {
  struct Case {
    // The three hosts behave alike and differ just in the name they report. The last one shows
    // that the name is matched by case: "fruity wrapper" gets the restart path, not the extension.
    const char* label;
    std::u16string host;
    bool extension;  // the wrapper offers the host latency-change extension in this host
  };
  const Case cases[] = {{"extension", u"Fruity Wrapper", true},
                        {"other host", u"Some DAW", false},
                        {"other case", u"fruity wrapper", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ManualRunLoop loop;
    NamedHost host(c.host, &loop);
    RecordingHandler handler;
    {
      // The inner scope ends the object while the loop, host and handler still exist, so the check
      // after it sees what the object left behind in the run loop.
      Vst3Instance instance(host, &handler);
      ASSERT_FALSE(loop.timers.empty());  // the main-thread tick runs on the host's run loop
      instance.start();
      EXPECT_EQ(instance.processor->getLatencySamples(), kQualityLatency);
      // Starting up may have announced something of its own. Clearing the record here makes the
      // counts below those of the state load alone.
      handler.restarts.clear();

      ASSERT_TRUE(instance.set_state(oversampling_state("off")));
      if (c.extension) {
        // On the extension path the load itself stays quiet and the tick does the announcing. The
        // new latency of 25 samples is then in force without a restart, and a second tick has
        // nothing more to announce.
        EXPECT_EQ(handler.count(Vst::kLatencyChanged), 0u);  // nothing before the tick
        loop.tick();
        EXPECT_EQ(handler.count(Vst::kLatencyChanged), 1u);
        EXPECT_EQ(handler.count(Vst::kIoChanged), 0u);
        EXPECT_EQ(instance.processor->getLatencySamples(), kOffLatency);
        loop.tick();
        EXPECT_EQ(handler.count(Vst::kLatencyChanged), 1u);
      } else {
        // The plug-in asks for a restart, which reaches the host at once.
        EXPECT_EQ(handler.count(Vst::kIoChanged | Vst::kLatencyChanged), 1u);
        loop.tick();
        EXPECT_EQ(handler.count(Vst::kLatencyChanged), 1u);
        // Until the host restarts it, the plug-in runs on the latency the host holds.
        EXPECT_EQ(instance.processor->getLatencySamples(), kQualityLatency);
        // The test plays the host's part in the restart by stopping and starting the object by
        // hand. `active` is cleared in between because the destructor goes by it; start() sets it
        // again. Only after this does the reported latency go from 86 to 25.
        ASSERT_EQ(instance.processor->setProcessing(false), kResultOk);
        ASSERT_EQ(instance.component->setActive(false), kResultOk);
        instance.active = false;
        instance.start();
        EXPECT_EQ(instance.processor->getLatencySamples(), kOffLatency);
      }
    }
    EXPECT_TRUE(loop.timers.empty());  // the tick stops with the object
  }
}

TEST(Vst3Host, WithoutARunLoopALatencyChangeIsAnnouncedAtTheHostsNextMainThreadCall) {
  // A host that offers no run loop (a Linux host with no editor open) gives the
  // wrapper no idle tick: the host's next main-thread call does the plug-in's work.
  struct Case {
    const char* label;
    // Each entry is a call a host makes on its main thread, as a lambda without captures so that
    // it fits a plain function pointer. Entries that need no parameter ignore the id.
    void (*call)(Vst3Instance&, Vst::ParamID);
  };
  const Case cases[] = {
      {"getParamNormalized", [](Vst3Instance& i, Vst::ParamID id) { i.controller->getParamNormalized(id); }},
      {"setParamNormalized", [](Vst3Instance& i, Vst::ParamID id) { i.controller->setParamNormalized(id, 0.5); }},
      {"getState", [](Vst3Instance& i, Vst::ParamID) { i.state(); }},
      {"setupProcessing (refused while active)",
       [](Vst3Instance& i, Vst::ParamID) {
         Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kSampleRate};
         i.processor->setupProcessing(setup);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NamedHost host(u"Fruity Wrapper", nullptr);  // offers the latency-change extension
    RecordingHandler handler;
    Vst3Instance instance(host, &handler);
    Vst::ParameterInfo info{};
    // The id of the first parameter is asked for before the object starts, so this query can't be
    // the main-thread call that does the waiting work.
    ASSERT_EQ(instance.controller->getParameterInfo(0, info), kResultOk);
    instance.start();
    EXPECT_EQ(instance.processor->getLatencySamples(), kQualityLatency);
    handler.restarts.clear();

    ASSERT_TRUE(instance.set_state(oversampling_state("off")));
    EXPECT_EQ(handler.count(Vst::kLatencyChanged), 0u);  // nothing within the load
    // The first call brings the announcement and the new latency. The same call repeated below
    // must add nothing, which shows that the pending change was used up and isn't announced again
    // on every call.
    c.call(instance, info.id);
    EXPECT_EQ(handler.count(Vst::kLatencyChanged), 1u);
    EXPECT_EQ(handler.count(Vst::kIoChanged), 0u);
    EXPECT_EQ(instance.processor->getLatencySamples(), kOffLatency);
    c.call(instance, info.id);
    EXPECT_EQ(handler.count(Vst::kLatencyChanged), 1u);  // announced once
  }
}

TEST(Vst3Host, ALatencyChangeAtActivationIsAnnouncedOnce) {
  struct Case {
    const char* label;
    bool asked_while_inactive;
    const char* mode;  // the oversampling loaded before the second activation
    // The expected count is one if the latency changed or the host asked for it while the object
    // was inactive, and zero otherwise. Asking counts even when nothing changed: the "asked,
    // unchanged" case goes from 25 to 25 and still expects one announcement.
    std::size_t announcements;
  };
  const Case cases[] = {{"asked, changed", true, "quality", 1},
                        {"asked, unchanged", true, "off", 1},
                        {"not asked, changed", false, "quality", 1},
                        {"not asked, unchanged", false, "off", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NamedHost host(u"Some DAW", nullptr);
    RecordingHandler handler;
    Vst3Instance instance(host, &handler);
    ASSERT_TRUE(instance.set_state(oversampling_state("off")));
    instance.start();
    EXPECT_EQ(instance.processor->getLatencySamples(), kOffLatency);
    ASSERT_EQ(instance.processor->setProcessing(false), kResultOk);
    ASSERT_EQ(instance.component->setActive(false), kResultOk);
    instance.active = false;

    ASSERT_TRUE(instance.set_state(oversampling_state(c.mode)));
    if (c.asked_while_inactive) {
      // Although "quality" may be loaded by now, the answer is still the 25 samples of the last
      // activation. The new latency takes effect with the next one.
      EXPECT_EQ(instance.processor->getLatencySamples(), kOffLatency);
    }
    // What the loads and the first activation announced doesn't count, just what the second
    // activation brings.
    handler.restarts.clear();
    instance.start();
    EXPECT_EQ(handler.count(Vst::kLatencyChanged), c.announcements);
    // `mode` is a plain character pointer, and comparing it with a literal directly would compare
    // addresses. The string_view compares the text.
    EXPECT_EQ(instance.processor->getLatencySamples(),
              std::string_view(c.mode) == "off" ? kOffLatency : kQualityLatency);
  }
}

TEST(Vst3Host, ASetUpChangedWhileActiveIsRefusedAndTheOneInUseStays) {
  struct Case {
    const char* label;
    int32 sample_size;
    int32 max_block;
    double rate;
    bool taken;
  };
  const Case cases[] = {{"the same again", Vst::kSample32, kBlock, kSampleRate, true},
                        {"longer blocks", Vst::kSample32, 2 * kBlock, kSampleRate, false},
                        {"shorter blocks", Vst::kSample32, kBlock / 2, kSampleRate, false},
                        {"another rate", Vst::kSample32, kBlock, 2 * kSampleRate, false},
                        {"64-bit samples", Vst::kSample64, kBlock, kSampleRate, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NamedHost host(u"Some DAW", nullptr);
    Vst3Instance instance(host, nullptr);
    instance.start();
    // One block goes through before the attempt, so the object has a history by then. Had the
    // attempt reset it, the next block would differ from that of the reference.
    const std::vector<float> before = instance.process(2, tone(2, kBlock, 0));
    Vst::ProcessSetup setup{Vst::kRealtime, c.sample_size, c.max_block, c.rate};
    EXPECT_EQ(instance.processor->setupProcessing(setup) == kResultOk, c.taken);
    // The object goes on as set up, and takes the new set-up once inactive.
    NamedHost other(u"Some DAW", nullptr);
    Vst3Instance reference(other, nullptr);
    reference.start();
    // The reference gets the same first block but no set-up attempt in between. The second blocks
    // must then be equal sample for sample, whether the attempt was taken or refused.
    reference.process(2, tone(2, kBlock, 0));
    EXPECT_EQ(instance.process(2, tone(2, kBlock, kBlock)), reference.process(2, tone(2, kBlock, kBlock)));
    ASSERT_EQ(instance.processor->setProcessing(false), kResultOk);
    ASSERT_EQ(instance.component->setActive(false), kResultOk);
    instance.active = false;
    // The same set-up that was refused while active is taken here, so it was the activity and not
    // the values that stood in the way.
    EXPECT_EQ(instance.processor->setupProcessing(setup), kResultOk);
  }
}

TEST(Vst3Host, ASetUpNoPlugInCanBeActivatedForIsRefusedAndTheOneBeforeStays) {
  struct Case {
    const char* label;
    int32 max_block;
    double rate;
  };
  const Case cases[] = {{"no frames", 0, kSampleRate},
                        {"frames below zero", -1, kSampleRate},
                        {"no sample rate", kBlock, 0.0},
                        {"a rate below zero", kBlock, -kSampleRate},
                        {"a rate that is no number", kBlock, std::numeric_limits<double>::quiet_NaN()},
                        {"an infinite rate", kBlock, std::numeric_limits<double>::infinity()}};
  // The not-a-number case is apart from the negative ones because NaN compares false with
  // everything: a check written as `rate <= 0` would let it through. Infinity would pass such a
  // check too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NamedHost host(u"Some DAW", nullptr);
    Vst3Instance instance(host, nullptr);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, c.max_block, c.rate};
    EXPECT_EQ(instance.processor->setupProcessing(setup), kInvalidArgument);
    // The set-up taken before it is the one the object activates with.
    instance.start();
    NamedHost other(u"Some DAW", nullptr);
    Vst3Instance reference(other, nullptr);
    reference.start();
    // Equal output to an object that never saw the refused set-up shows that the one from the
    // constructor, 256 frames at 48 kHz, is still in use.
    EXPECT_EQ(instance.process(2, tone(2, kBlock, 0)), reference.process(2, tone(2, kBlock, 0)));
  }
}

TEST(Vst3Host, TerminatingAnObjectWhileItProcessesStopsItAndLeavesItReadyForAnotherInitialize) {
  NamedHost host(u"Some DAW", nullptr);
  Vst3Instance instance(host, nullptr);
  instance.start();
  instance.process(2, tone(2, kBlock, 0));
  // A host that terminates without stopping and deactivating first.
  ASSERT_EQ(instance.component->terminate(), kResultOk);
  // The object is gone from the host's view, so the destructor must not stop it if the test ends
  // early. The start() further down sets the flag again.
  instance.active = false;

  // What the host calls after it is refused, and touches nothing that is gone.
  EXPECT_NE(instance.processor->setProcessing(false), kResultOk);
  EXPECT_NE(instance.component->setActive(false), kResultOk);
  Block<float> block(2, kBlock, tone(2, kBlock, 0));
  EXPECT_NE(block.run(*instance.processor), kResultOk);
  EXPECT_NE(instance.component->setActive(true), kResultOk);
  EXPECT_NE(instance.processor->setProcessing(true), kResultOk);

  // Initialised again, it works as a new object.
  ASSERT_EQ(instance.component->initialize(&host), kResultOk);
  Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kSampleRate};
  ASSERT_EQ(instance.processor->setupProcessing(setup), kResultOk);
  instance.start();
  float loudest = 0.0f;
  // Eight blocks are 2048 samples, far more than the 86 samples of latency, so the tone, which
  // peaks near 0.9, has had time to come out. Without that margin the delay at the start could
  // pass for silence.
  for (int b = 0; b < 8; ++b) {
    for (float s : instance.process(2, tone(2, kBlock, b * kBlock))) loudest = std::max(loudest, std::fabs(s));
  }
  EXPECT_GT(loudest, 0.1f);
}

TEST(Vst3Host, EveryAutomationPointOfABlockActsAtItsSampleAsOnTheClapFace) {
  // In block 3 the offsets fall on samples 768, 829, 898 and 968 of the whole render. Three blocks
  // go before, and two follow to show that what the points leave behind also matches.
  const Point points[] = {{0, 0.2}, {61, 0.95}, {130, 0.4}, {200, 1.0}};
  constexpr int blocks = 6;
  constexpr int automated_block = 3;

  const std::vector<float> clap_out = clap_render(points, blocks, automated_block);
  const std::vector<float> vst3_out = vst3_render(points, blocks, automated_block);
  ASSERT_EQ(vst3_out.size(), clap_out.size());
  // The comparison is of bytes, so it is stricter than `==`: even 0.0 and -0.0 would count as
  // different.
  EXPECT_EQ(std::memcmp(vst3_out.data(), clap_out.data(), vst3_out.size() * sizeof(float)), 0)
      << "the VST3 face's output differs from the CLAP face's";
  // Only the block's last point would sound otherwise.
  EXPECT_NE(vst3_render(std::span(points).last(1), blocks, automated_block), vst3_out);
}

TEST(Vst3Host, AHostAskingFor64BitSamplesGetsThePlugIns64BitProcessingAsOnTheClapFace) {
  {
    NamedHost host(u"Some DAW", nullptr);
    Vst3Instance instance(host, nullptr);
    EXPECT_EQ(instance.processor->canProcessSampleSize(Vst::kSample64), kResultOk);
    EXPECT_EQ(instance.processor->canProcessSampleSize(Vst::kSample32), kResultOk);
    // The two known sample sizes are 0 and 1, so 7 names no format and must be refused.
    EXPECT_NE(instance.processor->canProcessSampleSize(7), kResultOk);
  }
  const Point points[] = {{0, 0.2}, {61, 0.95}, {130, 0.4}, {200, 1.0}};
  constexpr int blocks = 6;
  constexpr int automated_block = 3;
  // The second round runs in mono, so both renders also change their port arrangement before they
  // start.
  for (int32 channels : {2, 1}) {
    SCOPED_TRACE(channels);
    const std::vector<double> vst3_out = vst3_render<double>(points, blocks, automated_block, channels);
    const std::vector<double> clap_out = clap_render<double>(points, blocks, automated_block, channels);
    ASSERT_EQ(vst3_out.size(), clap_out.size());
    EXPECT_EQ(std::memcmp(vst3_out.data(), clap_out.data(), vst3_out.size() * sizeof(double)), 0)
        << "the VST3 face's 64-bit output differs from the CLAP face's";
    // The plug-in's 64-bit path, not its 32-bit one widened.
    const std::vector<float> narrow = vst3_render<float>(points, blocks, automated_block, channels);
    // std::equal is given no end for the second range and reads as many samples as the first one
    // has, so unequal sizes have to stop the test here.
    ASSERT_EQ(narrow.size(), vst3_out.size());
    EXPECT_FALSE(std::equal(vst3_out.begin(), vst3_out.end(), narrow.begin(),
                            [](double wide, float f) { return wide == static_cast<double>(f); }));
    // Two silent renders would be equal as well. The loudest sample by magnitude must therefore
    // exceed 0.1 on either side of zero.
    EXPECT_GT(std::fabs(*std::ranges::max_element(vst3_out, {}, [](double s) { return std::fabs(s); })), 0.1);
  }
}

TEST(Vst3Host, AnAutomationPointOutsideTheBlockActsAtTheBlocksNearestSample) {
  struct Case {
    int32 offset;
    int32 lands_at;
  };
  // The block's samples run from 0 to 255, so -1 and -100000 land at 0, while 256 and 100000 land
  // at 255.
  const Case cases[] = {{-1, 0}, {-100000, 0}, {kBlock, kBlock - 1}, {100000, kBlock - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const Point outside[] = {{c.offset, 0.95}};
    const Point inside[] = {{c.lands_at, 0.95}};
    const std::vector<float> out = vst3_render(outside, 4, 1);
    EXPECT_EQ(out, vst3_render(inside, 4, 1));
    EXPECT_NE(out, vst3_render({}, 4, 1));  // the value reached the plug-in
  }
}

TEST(Vst3Host, ProcessingThroughTheVst3FaceAllocatesNothingAndTakesNoLock) {
  // The argument's value isn't used; its type picks the sample size, so 0.0f runs the 32-bit path
  // and 0.0 the 64-bit one.
  const auto count = [&]<typename Sample>(Sample) {
    NamedHost host(u"Some DAW", nullptr);
    Vst3Instance instance(host, nullptr, vst3_test_host::kSampleSize<Sample>);
    instance.start();
    Block<Sample> block(2, kBlock, tone<Sample>(2, kBlock, 0));
    Vst::ParameterChanges changes;
    int32 queue_index = 0, point_index = 0;
    Vst::IParamValueQueue* queue = changes.addParameterData(kInputGain, queue_index);
    for (int32 offset : {0, 64, 128, 192}) queue->addPoint(offset, offset / 256.0, point_index);
    // These blocks run before the counting, so one-time work in the first blocks stays out of it.
    // They have the same queue and points as the counted ones, so the counted blocks bring nothing
    // new.
    for (int warm = 0; warm < 8; ++warm) ASSERT_EQ(block.run(*instance.processor, &changes), kResultOk);

    // The buffers, the queue and its points are made outside the counted part. The counts
    // therefore cover just the 16 calls to run().
    const auto counts = test_support::count_during([&] {
      for (int b = 0; b < 16; ++b) block.run(*instance.processor, &changes);
    });
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
  };
  {
    SCOPED_TRACE("32-bit");
    count(0.0f);
  }
  {
    SCOPED_TRACE("64-bit");
    count(0.0);
  }
}

TEST(Vst3Host, ABlockWithMorePointsThanThereIsRoomForAllocatesNothingAndKeepsEachQueuesLatestPoint) {
  // Every parameter but Input Gain gets a point at every sample of a long block,
  // all at its current value: far more points than the face keeps room for.
  constexpr int32 long_block = 8192;
  const Point automated[] = {{0, 0.2}, {4000, 0.95}};
  enum class Order { automated_first, automated_last };
  // Renders two long blocks and returns both outputs in a row. `flood` adds the crowd of other
  // points, `order` puts the Input Gain queue before or after them, and `allocations`, if not
  // null, gets the count for the first block.
  const auto render = [&](bool flood, Order order, std::uint64_t* allocations) {
    NamedHost host(u"Some DAW", nullptr);
    Vst3Instance instance(host, nullptr, Vst::kSample32, long_block);
    instance.start();
    Vst::ParameterChanges changes;
    int32 queue_index = 0, point_index = 0;
    const auto add_automated = [&] {
      Vst::IParamValueQueue* queue = changes.addParameterData(kInputGain, queue_index);
      for (const Point& p : automated) queue->addPoint(p.offset, p.value, point_index);
    };
    if (order == Order::automated_first) add_automated();
    for (int32 i = 0; flood && i < instance.controller->getParameterCount(); ++i) {
      Vst::ParameterInfo info{};
      instance.controller->getParameterInfo(i, info);
      if (info.id == kInputGain) continue;
      // Points at the current value leave the parameter where it is. The flood itself is thus
      // inaudible, and a difference from the plain render would mean that an Input Gain point was
      // lost or moved.
      const double value = instance.controller->getParamNormalized(info.id);
      Vst::IParamValueQueue* queue = changes.addParameterData(info.id, queue_index);
      // With ten parameters, nine of them flooded, this makes 9 * 8192 = 73728 points in one
      // block.
      for (int32 offset = 0; offset < long_block; ++offset) queue->addPoint(offset, value, point_index);
    }
    // The place of the queue matters because room runs out along the way. Put last, the two Input
    // Gain points arrive after the flood has taken its share, and they must still act.
    if (order == Order::automated_last) add_automated();

    Block<float> block(2, long_block, tone(2, long_block, 0));
    const auto counts =
        test_support::count_during([&] { EXPECT_EQ(block.run(*instance.processor, &changes), kResultOk); });
    if (allocations != nullptr) *allocations = counts.allocations;
    std::vector<float> out = block.output;
    // The next block has no changes of its own, so it plays at whatever value the first one ended
    // on. If the point at sample 4000 had been dropped, this half of the output would show it.
    const auto next = instance.process(2, tone(2, long_block, long_block));
    out.insert(out.end(), next.begin(), next.end());
    return out;
  };

  const std::vector<float> expected = render(false, Order::automated_first, nullptr);
  for (Order order : {Order::automated_first, Order::automated_last}) {
    SCOPED_TRACE(order == Order::automated_first ? "automated queue first" : "automated queue last");
    std::uint64_t allocations = 0;
    EXPECT_EQ(render(true, order, &allocations), expected);
    EXPECT_EQ(allocations, 0u);
  }
}

TEST(Vst3Host, ABlockThatDoesNotFitTheBusesOrTheSetUpIsRefusedWithSilence) {
  struct Case {
    const char* label;
    int32 buses;
    int32 channels;
    int32 frames;
    bool f64;
    // The default lets the cases that leave out no buffer end their list early.
    enum { none, input, output } without_buffer = none;  // the second channel's buffer left out
  };
  const Case cases[] = {{"one channel on the stereo bus", 1, 1, kBlock, false},
                        {"three channels on the stereo bus", 1, 3, kBlock, false},
                        {"longer than set up for", 1, 2, 2 * kBlock, false},
                        {"no buses", 0, 2, kBlock, false},
                        {"an input channel without a buffer", 1, 2, kBlock, false, Case::input},
                        {"an output channel without a buffer", 1, 2, kBlock, false, Case::output},
                        {"64-bit, one channel on the stereo bus", 1, 1, kBlock, true},
                        {"64-bit, longer than set up for", 1, 2, 2 * kBlock, true},
                        {"64-bit, an output channel without a buffer", 1, 2, kBlock, true, Case::output}};
  NamedHost host(u"Some DAW", nullptr);
  // One object takes all the refused blocks in turn and then the fitting ones at the end, so a
  // refusal that upset its state would show in the later cases or the last check.
  Vst3Instance instance(host, nullptr);
  instance.start();
  const auto refuse = [&]<typename Sample>(const Case& c, Sample) {
    Block<Sample> block(c.channels, c.frames, tone<Sample>(c.channels, c.frames, 0));
    // With 0.5 in the buffers beforehand, the zeros checked below must have been written by the
    // refused call itself.
    std::ranges::fill(block.output, Sample(0.5));  // what the host's buffers held before
    if (c.buses == 0) {
      block.data.numInputs = block.data.numOutputs = 0;
      block.data.inputs = block.data.outputs = nullptr;
    }
    // Counts the output samples the face can get at. If the second output channel has no buffer,
    // just the first channel's frames remain, 256 of 512, and the samples behind them keep their
    // 0.5.
    std::size_t reachable = block.output.size();
    if (c.without_buffer != Case::none) {
      Vst::AudioBusBuffers& bus = c.without_buffer == Case::input ? block.data.inputs[0] : block.data.outputs[0];
      if constexpr (vst3_test_host::kSampleSize<Sample> == Vst::kSample64) {
        bus.channelBuffers64[1] = nullptr;
      } else {
        bus.channelBuffers32[1] = nullptr;
      }
      if (c.without_buffer == Case::output) reachable = static_cast<std::size_t>(c.frames);
    }
    EXPECT_NE(block.run(*instance.processor), kResultOk);
    // With no buses there is no output buffer to silence, so just the refusal is checked.
    if (c.buses > 0) {
      EXPECT_EQ(std::vector<Sample>(block.output.begin(), block.output.begin() + reachable),
                std::vector<Sample>(reachable, Sample(0)));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.f64) {
      refuse(c, 0.0);
    } else {
      refuse(c, 0.0f);
    }
  }
  // A fitting block after them is processed as ever.
  float loudest = 0.0f;
  for (int b = 0; b < 4; ++b) {
    for (float s : instance.process(2, tone(2, kBlock, b * kBlock))) loudest = std::max(loudest, std::fabs(s));
  }
  EXPECT_GT(loudest, 0.1f);
}

TEST(Vst3Host, ABlockOutsideProcessingIsRefusedWithSilence) {
  enum class Stage { set_up, active, stopped, terminated };
  struct Case {
    const char* label;
    Stage stage;
  };
  const Case cases[] = {{"set up, not active", Stage::set_up},
                        {"active, not processing", Stage::active},
                        {"processing stopped", Stage::stopped},
                        {"terminated", Stage::terminated}};
  const auto refuse = [&]<typename Sample>(const Case& c, Sample) {
    NamedHost host(u"Some DAW", nullptr);
    Vst3Instance instance(host, nullptr, vst3_test_host::kSampleSize<Sample>);
    // Every stage but the first activates the object. "Stopped" then processes a block and stops
    // again, and "terminated" goes from active straight to terminate without having processed.
    if (c.stage != Stage::set_up) {
      ASSERT_EQ(instance.component->setActive(true), kResultOk);
      instance.active = true;
    }
    if (c.stage == Stage::stopped) {
      ASSERT_EQ(instance.processor->setProcessing(true), kResultOk);
      instance.process(2, tone<Sample>(2, kBlock, 0));
      ASSERT_EQ(instance.processor->setProcessing(false), kResultOk);
    }
    if (c.stage == Stage::terminated) {
      ASSERT_EQ(instance.component->terminate(), kResultOk);
      // terminate has ended the activation as well, so the destructor must not try to stop the
      // object.
      instance.active = false;
    }
    Block<Sample> block(2, kBlock, tone<Sample>(2, kBlock, 0));
    std::ranges::fill(block.output, Sample(0.5));  // what the host's buffers held before
    EXPECT_NE(block.run(*instance.processor), kResultOk);
    EXPECT_EQ(block.output, std::vector<Sample>(block.output.size(), Sample(0)));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    refuse(c, 0.0f);
    refuse(c, 0.0);
  }
}

TEST(Vst3Host, ADeactivatedInputBusIsHeardAsSilence) {
  // The host may leave out the buffers of a bus it deactivated, or give it no channels.
  enum class Given { no_bus, no_channels };
  // Without `given` the block has its buffers and a silent input; with it the input is loud but
  // withheld in one of two ways. That makes a leak audible: if the face read the tone after all,
  // the output would differ from the silent render.
  const auto render = [](bool deactivated, std::optional<Given> given) {
    NamedHost host(u"Some DAW", nullptr);
    Vst3Instance instance(host, nullptr);
    // The bus is switched before start(), while the object is inactive.
    EXPECT_EQ(instance.component->activateBus(Vst::kAudio, Vst::kInput, 0, !deactivated), kResultOk);
    EXPECT_EQ(instance.component->activateBus(Vst::kAudio, Vst::kOutput, 0, true), kResultOk);
    instance.start();
    std::vector<float> out;
    for (int b = 0; b < 4; ++b) {
      // A loud input: it must not be heard when the bus is left out.
      Block<float> block(2, kBlock, given ? tone(2, kBlock, b * kBlock) : std::vector<float>(2 * kBlock, 0.0f));
      if (given == Given::no_bus) {
        block.data.numInputs = 0;
        block.data.inputs = nullptr;
      } else if (given == Given::no_channels) {
        // Here the bus is still counted and its buffer pointers are still there, but it claims no
        // channels. The face has to go by the channel count and not by the pointers.
        block.data.inputs[0].numChannels = 0;
      }
      // The condition covers both names, so it reads as `(deactivated || !given)`. Leaving out the
      // input is fine for a deactivated bus, while an active one gets exactly kResultFalse.
      EXPECT_EQ(block.run(*instance.processor), deactivated || !given ? kResultOk : kResultFalse);
      out.insert(out.end(), block.output.begin(), block.output.end());
    }
    return out;
  };
  // The baseline is an active bus fed with zeros. The output with the bus deactivated must equal
  // it exactly, not just be quiet.
  const std::vector<float> silent_input = render(false, std::nullopt);
  for (Given given : {Given::no_bus, Given::no_channels}) {
    SCOPED_TRACE(given == Given::no_bus ? "no bus" : "no channels");
    EXPECT_EQ(render(true, given), silent_input);
    // An active bus left out is refused, with silence.
    EXPECT_EQ(render(false, given), std::vector<float>(silent_input.size(), 0.0f));
  }
}

TEST(Vst3Host, AProcessContextWithValuesOutOfRangeIsTakenWithoutHarm) {
  // What a host may leave in fields it marks valid: a zero sample rate, positions
  // and a tempo beyond any clock, not numbers at all.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double sample_rate;
    double music;  // project time, bar position, cycle and tempo
  };
  const Case cases[] = {{"zero sample rate", 0.0, 1.0},
                        {"not a number", kSampleRate, nan},
                        {"infinite", kSampleRate, inf},
                        {"beyond the clock", kSampleRate, -1e300}};
  // A null context means the host gives none at all, which is the baseline. The same pointer is
  // used for all four blocks, so the position stands still although the state says playing.
  const auto render = [](const Vst::ProcessContext* context) {
    NamedHost host(u"Some DAW", nullptr);
    Vst3Instance instance(host, nullptr);
    instance.start();
    std::vector<float> out;
    for (int b = 0; b < 4; ++b) {
      Block<float> block(2, kBlock, tone(2, kBlock, b * kBlock));
      block.data.processContext = const_cast<Vst::ProcessContext*>(context);
      EXPECT_EQ(block.run(*instance.processor), kResultOk);
      out.insert(out.end(), block.output.begin(), block.output.end());
    }
    return out;
  };
  const std::vector<float> plain = render(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Vst::ProcessContext context{};
    // All these flags claim that the fields are valid, so the face can't pass over the odd values
    // as unset.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid |
                    Vst::ProcessContext::kProjectTimeMusicValid | Vst::ProcessContext::kBarPositionValid |
                    Vst::ProcessContext::kCycleValid | Vst::ProcessContext::kCycleActive |
                    Vst::ProcessContext::kTimeSigValid;
    context.sampleRate = c.sample_rate;
    context.projectTimeSamples = 1 << 20;
    context.projectTimeMusic = c.music;
    context.barPositionMusic = c.music;
    context.cycleStartMusic = c.music;
    // The end is the negated start, so a start of 1.0 gives a cycle that ends before it begins, at
    // -1.0, and -1e300 gives one that spans far beyond any clock.
    context.cycleEndMusic = -c.music;
    context.tempo = c.music;
    context.timeSigNumerator = 0;
    context.timeSigDenominator = 0;
    // Exact equality says the context doesn't touch the sound at all. It also rules out NaN in the
    // output, since NaN isn't equal to itself.
    EXPECT_EQ(render(&context), plain);
  }
}

TEST(Vst3Host, MonoAndStereoArrangementsAreTakenAndProcessed) {
  struct Case {
    const char* label;
    Vst::SpeakerArrangement arrangement;
    int32 channels;
  };
  const Case cases[] = {{"mono", Vst::SpeakerArr::kMono, 1}, {"stereo", Vst::SpeakerArr::kStereo, 2}};
  NamedHost host(u"Some DAW", nullptr);
  // The same object goes from mono to stereo, so the second round shows that an arrangement can be
  // changed after processing. Each round stops and deactivates the object at its end, so the next
  // arrangement is set while it is inactive.
  Vst3Instance instance(host, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Vst::SpeakerArrangement in = c.arrangement, out = c.arrangement;
    ASSERT_EQ(instance.processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    Vst::SpeakerArrangement taken = 0;
    EXPECT_EQ(instance.processor->getBusArrangement(Vst::kInput, 0, taken), kResultOk);
    EXPECT_EQ(taken, c.arrangement);
    EXPECT_EQ(instance.processor->getBusArrangement(Vst::kOutput, 0, taken), kResultOk);
    EXPECT_EQ(taken, c.arrangement);
    Vst::BusInfo bus{};
    EXPECT_EQ(instance.component->getBusInfo(Vst::kAudio, Vst::kOutput, 0, bus), kResultOk);
    // The channel count in the bus info has to follow the arrangement, so a host that asks for
    // either one gets the same answer.
    EXPECT_EQ(bus.channelCount, c.channels);

    instance.start();
    float loudest = 0.0f;
    for (int b = 0; b < 8; ++b) {
      for (float s : instance.process(c.channels, tone(c.channels, kBlock, b * kBlock))) {
        ASSERT_TRUE(std::isfinite(s));
        loudest = std::max(loudest, std::fabs(s));
      }
    }
    EXPECT_GT(loudest, 0.1f);
    ASSERT_EQ(instance.processor->setProcessing(false), kResultOk);
    ASSERT_EQ(instance.component->setActive(false), kResultOk);
    instance.active = false;
  }
}

TEST(Vst3Host, StateSavedThroughOneFaceIsReadThroughTheOther) {
  NamedHost host(u"Some DAW", nullptr);
  {
    SCOPED_TRACE("CLAP to VST3");
    auto clap = clap_instance();
    ASSERT_NE(clap, nullptr);
    // Each value is an exact binary fraction, so the trip through the saved state and the other
    // face can't cost any rounding.
    const std::pair<clap_id, double> values[] = {{kInputGain, 0.25}, {kBypass, 1.0}, {kCeiling, 0.5}};
    ASSERT_TRUE(clap->set_params(values));
    auto saved = clap->save_state();
    ASSERT_TRUE(saved) << saved.error();

    Vst3Instance instance(host, nullptr);
    ASSERT_TRUE(instance.set_state(*saved));
    // The controller shows the loaded values at once.
    for (const auto& [id, value] : values) EXPECT_DOUBLE_EQ(instance.controller->getParamNormalized(id), value) << id;
  }
  {
    SCOPED_TRACE("VST3 to CLAP");
    const product_harness::Blob blob{{{kInputGain, 0.75}, {kBypass, 1.0}, {kCeiling, 0.125}}, {}};
    // The blob goes in through the VST3 face and is saved again from there. The CLAP face thus
    // reads bytes that the VST3 face wrote, not the test's own encoding.
    Vst3Instance instance(host, nullptr);
    ASSERT_TRUE(instance.set_state(product_harness::encode(blob)));
    const std::vector<std::uint8_t> saved = instance.state();

    auto clap = clap_instance();
    ASSERT_NE(clap, nullptr);
    ASSERT_TRUE(clap->load_state(saved));
    for (const auto& [id, value] : blob.params) EXPECT_EQ(clap->param_value(id), value) << id;
  }
}

TEST(Vst3Host, AnObjectReleasedWithoutTerminateLeavesNothingInTheHostsRunLoopAndEndsItsPlugIn) {
  // A host that lets go of an object without terminating it first, active or not:
  // the object's tick leaves the run loop that outlives it, and its plug-in ends
  // as terminate would end it, stopped and deactivated first.
  for (bool active : {false, true}) {
    SCOPED_TRACE(active ? "active" : "initialised");
    ManualRunLoop loop;
    NamedHost host(u"Some DAW", &loop);
    ::testing::internal::CaptureStderr();
    {
      // The object is held by a plain pointer instead of Vst3Instance, whose destructor would
      // terminate it. Leaving the scope just releases the last references, and the loop outlives
      // them.
      IPtr<Vst::IComponent> component = factory().createInstance<Vst::IComponent>(audio_module_class());
      ASSERT_EQ(component->initialize(&host), kResultOk);
      ASSERT_FALSE(loop.timers.empty());
      if (active) {
        // In the active round this pointer holds a second reference. It goes at the end of the
        // `if`, so the release of `component` is still the one that ends the object.
        FUnknownPtr<Vst::IAudioProcessor> processor(component);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kSampleRate};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
        Block<float> block(2, kBlock, tone(2, kBlock, 0));
        ASSERT_EQ(block.run(*processor), kResultOk);
      }
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(loop.timers.empty());
    // A timer still registered would be called here with its object gone.
    loop.tick();  // touches nothing that is gone
    EXPECT_EQ(log.find("destroy while"), std::string::npos) << log;
    EXPECT_EQ(log.find("main thread was"), std::string::npos) << log;
  }
}

TEST(Vst3Host, AValueThatIsNoNumberIsRefusedAndEveryParameterKeepsItsValue) {
  NamedHost host(u"Some DAW", nullptr);
  Vst3Instance instance(host, nullptr);
  const int32 count = instance.controller->getParameterCount();
  // The count is fixed so that the loop can't pass by going over no parameters. It has to change
  // along with the plug-in's parameter list.
  ASSERT_EQ(count, 10);
  for (int32 index = 0; index < count; ++index) {
    Vst::ParameterInfo info{};
    ASSERT_EQ(instance.controller->getParameterInfo(index, info), kResultOk);
    SCOPED_TRACE(info.id);
    // The parameter is put at a known value first. After the refusal it must read exactly 1.0,
    // which shows that the call neither stored the NaN nor fell back to a default.
    ASSERT_EQ(instance.controller->setParamNormalized(info.id, 1.0), kResultOk);
    EXPECT_EQ(instance.controller->setParamNormalized(info.id, std::numeric_limits<double>::quiet_NaN()),
              kInvalidArgument);
    EXPECT_EQ(instance.controller->getParamNormalized(info.id), 1.0);
    // Nor does a typed text give one.
    for (const char* text : {"nan", "NaN dB", "-nan", "inf", "-inf %"}) {
      Vst::String128 typed{};
      VST3::StringConvert::convert(text, typed);
      Vst::ParamValue value = 0.5;
      // The text may be refused or read as some number; both are fine. If it is read, the value
      // must lie within 0 to 1, and since NaN fails both comparisons the check catches that too.
      if (instance.controller->getParamValueByString(info.id, typed, value) == kResultOk) {
        EXPECT_TRUE(value >= 0.0 && value <= 1.0) << text << " gave " << value;
      }
    }
  }
}

TEST(Vst3Host, AParameterThePlugInDoesNotHaveIsRefusedByEveryCallThatNamesOne) {
  // A host's automation lane left from another version, or a call after terminate.
  struct Case {
    const char* label;
    Vst::ParamID id;
    bool terminated;
  };
  const Case cases[] = {
      {"unknown id", 999, false}, {"highest id", 0x7fffffff, false}, {"known id after terminate", kInputGain, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NamedHost host(u"Some DAW", nullptr);
    Vst3Instance instance(host, nullptr);
    if (c.terminated) ASSERT_EQ(instance.component->terminate(), kResultOk);
    Vst::String128 text{};
    EXPECT_NE(instance.controller->getParamStringByValue(c.id, 0.5, text), kResultOk);
    Vst::String128 typed{};
    VST3::StringConvert::convert("-5 dB", typed);
    // -1.0 lies outside the normalised range, so it can't be mistaken for a converted value.
    // Finding it unchanged shows that a refused call leaves the output alone.
    Vst::ParamValue value = -1.0;
    EXPECT_NE(instance.controller->getParamValueByString(c.id, typed, value), kResultOk);
    EXPECT_EQ(value, -1.0);
    EXPECT_NE(instance.controller->setParamNormalized(c.id, 0.5), kResultOk);
    // This call returns a value and has no result code, so 0.0 is the answer for a parameter that
    // isn't there.
    EXPECT_EQ(instance.controller->getParamNormalized(c.id), 0.0);
    if (c.terminated) {
      ASSERT_EQ(instance.component->initialize(&host), kResultOk);  // for the fixture's terminate
      continue;
    }
    // Its automation in a block is passed over; the block is processed as without it.
    const auto render = [&](bool with_unknown) {
      NamedHost other(u"Some DAW", nullptr);
      Vst3Instance fresh(other, nullptr);
      fresh.start();
      Vst::ParameterChanges changes;
      int32 queue_index = 0, point_index = 0;
      if (with_unknown) changes.addParameterData(c.id, queue_index)->addPoint(10, 0.9, point_index);
      return fresh.process(2, tone(2, kBlock, 0), &changes);
    };
    EXPECT_EQ(render(true), render(false));
  }
}

TEST(Vst3Host, AnObjectWithoutItsPlugInAnswersEveryQueryAndCallWithoutHarm) {
  // Hosts ask for optional interfaces, a view and the buses as soon as an
  // object is made, and some still ask after terminating it.
  for (bool initialized_once : {false, true}) {
    SCOPED_TRACE(initialized_once ? "after terminate" : "before initialize");
    NamedHost host(u"Some DAW", nullptr);
    // Vst3Instance would initialise the object at once, so the test holds the component itself and
    // makes each call of the life cycle by hand.
    IPtr<Vst::IComponent> component = factory().createInstance<Vst::IComponent>(audio_module_class());
    ASSERT_TRUE(component);
    if (initialized_once) {
      ASSERT_EQ(component->initialize(&host), kResultOk);
      ASSERT_EQ(component->terminate(), kResultOk);
    }
    FUnknownPtr<Vst::IEditController> controller(component);
    FUnknownPtr<Vst::IAudioProcessor> processor(component);
    ASSERT_TRUE(controller && processor);
    // A refused query has to leave the pointer null as well, since a host may test that instead of
    // the result.
    void* menu_target = nullptr;
    EXPECT_NE(component->queryInterface(Vst::IContextMenuTarget::iid, &menu_target), kResultOk);
    EXPECT_EQ(menu_target, nullptr);
    EXPECT_EQ(controller->createView(Vst::ViewType::kEditor), nullptr);
    Vst::BusInfo bus{};
    EXPECT_NE(component->getBusInfo(Vst::kAudio, Vst::kInput, 0, bus), kResultOk);
    Vst::String128 text{};
    EXPECT_NE(controller->getParamStringByValue(kInputGain, 0.5, text), kResultOk);
    // Latency has no error code either, so an object without its plug-in answers zero samples.
    EXPECT_EQ(processor->getLatencySamples(), 0u);
    // Initialised now, it works as any object.
    ASSERT_EQ(component->initialize(&host), kResultOk);
    EXPECT_EQ(component->getBusInfo(Vst::kAudio, Vst::kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(component->terminate(), kResultOk);
  }
}

TEST(Vst3Host, AStateCallWithoutAStreamIsRefusedAndTheStateStays) {
  NamedHost host(u"Some DAW", nullptr);
  Vst3Instance instance(host, nullptr);
  const product_harness::Blob blob{{{kInputGain, 0.75}, {kBypass, 1.0}, {kCeiling, 0.125}}, {}};
  ASSERT_TRUE(instance.set_state(product_harness::encode(blob)));
  // The state is saved before the two refused calls and again after them. The comparison of the
  // bytes shows that a setState without a stream didn't clear or replace anything.
  const std::vector<std::uint8_t> saved = instance.state();
  EXPECT_NE(instance.component->setState(nullptr), kResultOk);
  EXPECT_NE(instance.component->getState(nullptr), kResultOk);
  EXPECT_EQ(instance.state(), saved);
}

TEST(Vst3Host, ABusIndexBelowZeroIsRefusedWithoutAnExceptionLeavingTheFace) {
  NamedHost host(u"Some DAW", nullptr);
  Vst3Instance instance(host, nullptr);
  // A negative index turned into an unsigned one becomes huge, and the smallest int32 has no
  // positive counterpart, so the two values cover both a near miss and the extreme.
  for (int32 index : {-1, std::numeric_limits<int32>::min()}) {
    for (Vst::MediaType type : {Vst::kAudio, Vst::kEvent}) {
      for (Vst::BusDirection dir : {Vst::kInput, Vst::kOutput}) {
        SCOPED_TRACE(fmt::format("index {} type {} direction {}", index, type, dir));
        Vst::BusInfo bus{};
        EXPECT_NE(instance.component->getBusInfo(type, dir, index, bus), kResultOk);
        EXPECT_NE(instance.component->activateBus(type, dir, index, true), kResultOk);
        Vst::SpeakerArrangement arrangement = 0;
        // getBusArrangement takes no media type, as speaker arrangements belong to audio buses, so
        // it is asked in the audio rounds alone.
        if (type == Vst::kAudio) EXPECT_NE(instance.processor->getBusArrangement(dir, index, arrangement), kResultOk);
      }
    }
  }
  // The buses are as they were.
  instance.start();
  float loudest = 0.0f;
  for (int b = 0; b < 4; ++b) {
    for (float s : instance.process(2, tone(2, kBlock, b * kBlock))) loudest = std::max(loudest, std::fabs(s));
  }
  EXPECT_GT(loudest, 0.1f);
}

}  // namespace

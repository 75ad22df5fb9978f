// Steady-state processing allocates nothing and takes no lock, in every
// processing configuration, both sample types, mono and stereo, and while a
// host holds the latency the processor was built with.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drovik_audio_buffer/audio_port_buffer_resource.hpp"
#include "test_support/realtime_counters.hpp"
#include "vantrel_dsp/processor/vantrel_processor.hpp"

namespace vantrel_pro_core_device {
namespace {

using jelt_core_device::DeviceProcessContext;
using jelt_core_device::PortWindows;

// A low rate keeps the engines' crossfades (80 samples) and ramps short.
constexpr double kRate = 8000.0;
// Longer than the 80-sample crossfade, so a crossfade can finish within one block.
constexpr std::uint64_t kBlock = 128;

// `custom` goes to set_custom_factor for every case, but the list varies it only for mode 3.
struct EngineCase {
  std::uint32_t mode;
  std::uint32_t custom;
  bool minimum_phase;
  bool adaa;
};

// Seven mode and factor pairs, times two phases, times ADAA on and off, make 28 cases.
std::vector<EngineCase> engine_cases() {
  std::vector<EngineCase> cases;
  for (const auto& [mode, custom] : {std::pair{0u, 8u}, {1u, 8u}, {2u, 8u}, {3u, 2u}, {3u, 8u}, {4u, 8u}, {5u, 8u}}) {
    for (const bool minimum_phase : {false, true}) {
      for (const bool adaa : {true, false}) cases.push_back({mode, custom, minimum_phase, adaa});
    }
  }
  return cases;
}

// Owns a processor with everything one block needs. Members are initialized in the order they are
// declared, so counts_ has to stay above the port sets and the store and telemetry above
// processor_.
class Rig {
 public:
  // `host_holds`: every block is told the processor's first latency is
  // the one its host holds.
  Rig(std::uint32_t channels, bool host_holds)
      : store_(params::ParameterStore::create()),
        telemetry_(std::make_shared<telemetry::AtomicTelemetry>(1)),
        counts_{channels},
        set32_(counts_, counts_, kBlock),
        set64_(counts_, counts_, kBlock),
        processor_(store_, telemetry_, kBlock, kRate) {
    if (host_holds) host_latency_ = processor_.latency_samples();
    std::vector<double> signal(kBlock);
    // The input is written once and used for every block. Its peak of 1.5 is above full scale, so
    // the clipping path has work to do.
    for (std::uint64_t i = 0; i < kBlock; ++i) signal[i] = 1.5 * std::sin(0.37 * static_cast<double>(i));
    std::vector<float> signal32(signal.begin(), signal.end());
    set32_.write_input(0, kBlock, [&](std::size_t) { return signal32.data(); });
    set64_.write_input(0, kBlock, [&](std::size_t) { return signal.data(); });
  }

  // Every engine configuration in turn, with strict ceiling and monitor modes,
  // meter visibility, sample type and parameter events changing along.
  void sweep() {
    std::size_t step = 0;
    for (const EngineCase& c : cases_) {
      store_->set_oversampling_mode(vantrel_pro_core_device::params::OversamplingMode{c.mode});
      store_->set_custom_factor(c.custom);
      store_->set_phase_mode(c.minimum_phase ? vantrel_pro_core_device::params::PhaseMode::Minimum
                                             : vantrel_pro_core_device::params::PhaseMode::Linear);
      store_->set_adaa_enabled(c.adaa);
      store_->set_strict_ceiling_mode(static_cast<vantrel_pro_core_device::params::StrictCeilingMode>(step % 3));
      store_->set_monitor_mode(static_cast<vantrel_pro_core_device::params::MonitorMode>((step / 3) % 3));
      telemetry_->set_visible(step % 4 != 3);
      // Three blocks per case and a step that runs on mean that float and double alternate and
      // every case meets both.
      for (int block = 0; block < 3; ++block, ++step) {
        events_.clear();
        // 128 / 16 gives eight events per block, for ids 0 to 7 at samples 0 to 112. Even ids get
        // 0.25 and odd ids 0.75.
        for (std::uint32_t t = 0; t < kBlock; t += 16) {
          const double v = (t / 16) % 2 == 0 ? 0.25 : 0.75;
          (void)events_.push(drovik_event::DeviceEvent{
              drovik_event::DeviceParamEvent{drovik_event::ParamEventKind::Value, (t / 16) % 10, v, t}});
        }
        ASSERT_TRUE(step % 2 == 0 ? run(set32_) : run(set64_));
      }
    }
  }

 private:
  template <class T>
  bool run(drovik_audio_buffer::PortBufferSet<T>& set) {
    DeviceProcessContext context;
    context.ports = PortWindows<T>{set.input_windows(), set.output_windows()};
    context.block_size = kBlock;
    context.length = kBlock;
    context.input_events = &events_;
    // Empty unless the rig was built with host_holds. Otherwise it stays at the latency from
    // construction while the sweep goes on changing the configuration.
    context.host_latency = host_latency_;
    return processor_.process(context).has_value();
  }

  std::vector<EngineCase> cases_ = engine_cases();
  std::shared_ptr<params::ParameterStore> store_;
  std::shared_ptr<telemetry::AtomicTelemetry> telemetry_;
  std::vector<std::uint32_t> counts_;
  drovik_audio_buffer::PortBufferSet<float> set32_;
  drovik_audio_buffer::PortBufferSet<double> set64_;
  drovik_event::EventQueue<drovik_event::DeviceEvent> events_;
  processor::VantrelProcessor processor_;
  std::optional<std::uint32_t> host_latency_;
};

// Runs the same sweep twice per rig and counts only the second. Each sweep starts again at step 0,
// so the counted pass repeats a sequence already seen, including the change from the last case
// back to the first.
TEST(ProcessorRealtime, SteadyStateProcessingNeitherAllocatesNorLocks) {
  for (const bool host_holds : {false, true}) {
    for (const std::uint32_t channels : {2u, 1u}) {
      SCOPED_TRACE(std::to_string(channels) + " channel(s)" + (host_holds ? ", a latency held" : ""));
      Rig rig(channels, host_holds);
      rig.sweep();  // first pass: anything built on first use
      test_support::RealtimeCounters counters(test_support::CountOn::AllThreads);
      rig.sweep();
      // Counting stops before the expectations, so nothing they allocate is included. The trace
      // text above is built before counting starts.
      const test_support::RealtimeCounts counts = counters.stop();
      EXPECT_EQ(counts.allocations, 0u);
      EXPECT_EQ(counts.locks, 0u);
    }
  }
}

// Expects exactly one, so the lock is counted and the unlock is not.
TEST(ProcessorRealtime, TheLockCounterSeesAMutex) {
  std::mutex m;
  test_support::RealtimeCounters counters(test_support::CountOn::AllThreads);
  m.lock();
  m.unlock();
  EXPECT_EQ(counters.stop().locks, 1u);
}

}  // namespace
}  // namespace vantrel_pro_core_device

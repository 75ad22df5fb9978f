// Steady-state processing allocates nothing and takes no lock: every
// operator new and every pthread mutex lock of the armed thread is counted.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"
#include "jelt_clap_adapter/testing/test_product.hpp"
#include "test_support/realtime_counters.hpp"

namespace kit = jelt_clap_adapter::testing;

namespace {

TEST(AudioPath, SteadyStateAllocatesNothingAndTakesNoLock) {
  kit::TestLibrary library;
  kit::FakeHost host;
  // Makes the test product emit four output events per processed block, which the final event
  // count relies on.
  library.script()->output_params_per_block = 4;
  const clap_plugin_t* plugin = library.create(host.host());
  ASSERT_TRUE(plugin->init(plugin));
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));

  const std::vector<std::uint8_t> sysex(200, 0x11);
  kit::FakeInputEvents in;
  // Times run from 0 to 252 in steps of 4, inside the 256-frame block, and the ids cycle through 0
  // to 9.
  for (std::uint32_t i = 0; i < 64; ++i) in.add(kit::param_value_event(i * 4, i % 10, 0.5));
  in.add(kit::note_event(CLAP_EVENT_NOTE_ON, 5, 60)).add(kit::midi_event(6, 0xB0, 1, 2));
  in.add(kit::sysex_event(7, sysex)).add(kit::transport_event(128, 120, 4, 2));
  kit::FakeOutputEvents out(1024, 1 << 20);
  kit::FakeBlock block32(256, {2}, {2}, false);
  kit::FakeBlock block64(256, {2}, {2}, true);
  block32.transport = kit::transport_event(0, 120, 0, 0);
  block64.transport = block32.transport;
  block32.bind(in.list(), out.list());
  block64.bind(in.list(), out.list());

  // Plain variables are enough: the audio thread writes them and this thread reads them only after
  // join().
  std::size_t allocations = 0, locks = 0;
  // Warm-up: the processor's queues and the host's lists reach their working
  // size. The counted calls come from another thread, counted from its first
  // call: a host's new audio thread is no warmer.
  std::thread([&] {
    plugin->process(plugin, &block32.process);
    plugin->process(plugin, &block64.process);
    params->flush(plugin, in.list(), out.list());
  }).join();
  // Drops the warm-up's events so that the size checked at the end comes from the counted loop
  // alone.
  out.clear();
  std::thread audio([&] {
    {
      // Built inside the thread because counting applies to the thread that arms it. The totals
      // are copied out before the scope ends and the counters are gone.
      test_support::RealtimeCounters counters;
      for (int i = 0; i < 100; ++i) {
        // A failing expectation builds a message, which may itself allocate, so look at these
        // failures before trusting the counts.
        EXPECT_EQ(plugin->process(plugin, &block32.process), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
        EXPECT_EQ(plugin->process(plugin, &block64.process), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
        params->flush(plugin, in.list(), out.list());
        // Reset and restart belong to the counted work, so they too must stay free of allocations
        // and locks.
        plugin->reset(plugin);
        plugin->start_processing(plugin);
      }
      allocations = counters.allocations();
      locks = counters.locks();
    }
  });
  audio.join();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
  // This equals the length of one payload, not a sum over all deliveries.
  EXPECT_EQ(library.script()->sysex_bytes, 200u);
  // 100 rounds times 2 blocks times 4 events gives 800, so flush must add no output events.
  EXPECT_EQ(out.size(), 800u);
  plugin->destroy(plugin);
}

// Control for the test above: a zero there means something only if the counters notice a single
// allocation and a single lock. The delete and the unlock are not counted.
TEST(AudioPath, CountersSeeAllocationsAndLocks) {
  std::mutex mutex;
  const test_support::RealtimeCounts counts = test_support::count_during([&] {
    auto* p = new int(1);
    delete p;
    std::lock_guard lock(mutex);
  });
  EXPECT_EQ(counts.allocations, 1u);
  EXPECT_EQ(counts.locks, 1u);
}

}  // namespace

/*
 * Drives the adapter's CLAP plugin callbacks as a host would and checks statuses, audio, events
 * and locking. The fixture gives each test a fresh, initialised plugin. `script` is the state
 * shared with the test processor: a test sets failures, statuses or hooks in it, calls the plugin,
 * then reads back the counters and the last events and transport recorded there. Fake blocks and
 * event lists stand for the host's side, and `bind` joins them into the struct handed to
 * `process`. A plugin has to be activated before it renders; tests that skip this check the
 * refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "foundation/log_capture.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"
#include "jelt_clap_adapter/testing/test_product.hpp"

namespace cabi = jelt_clap_adapter::abi;
namespace iface = jelt_clap_adapter::plugin_interface;
namespace kit = jelt_clap_adapter::testing;
using foundation::log::LogCapture;

namespace {

// Member order matters: `script` refers into `library`, so `library` has to be constructed first.
struct Process : ::testing::Test {
  kit::TestLibrary library;
  kit::FakeHost host;
  kit::TestScript& script = *library.script();
  const clap_plugin_t* plugin = nullptr;

  void SetUp() override {
    plugin = library.create(host.host());
    ASSERT_TRUE(plugin->init(plugin));
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal assertion in SetUp, so a plugin whose init
    // failed is still destroyed. This happens while `host` and `library` are alive, because
    // members go only after TearDown.
    if (plugin != nullptr) plugin->destroy(plugin);
  }
  const clap_plugin_params_t* params() const {
    return static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  }
  // Runs `body` on a separate thread, as a host's audio thread would.
  template <typename Body>
  static void on_audio_thread(Body body) {
    // Joining at once lets the body capture locals by reference and makes its results visible to
    // the test thread. The two threads therefore never overlap here; overlap needs an explicit
    // thread, as in the concurrency test.
    std::thread(body).join();
  }
};

TEST_F(Process, BlocksInBothPrecisionsWithEventsTransportAndFlushes) {
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  script.output_params_per_block = 2;
  const std::vector<std::uint8_t> sysex = {0xF0, 0x43, 0x10, 0xF7};
  kit::FakeInputEvents in;
  // Events are added in ascending sample time, the order CLAP requires of an input list.
  in.add(kit::note_event(CLAP_EVENT_NOTE_ON, 0, 60))
      .add(kit::param_value_event(10, 3, 0.5))
      .add(kit::transport_event(64, 140.0, 8.0, 3.5))
      .add(kit::sysex_event(70, sysex))
      .add(kit::midi_event(80, 0x90, 64, 0));
  kit::FakeOutputEvents out;

  on_audio_thread([&] {
    EXPECT_TRUE(plugin->start_processing(plugin));
    for (const bool f64 : {false, true}) {
      kit::FakeBlock block(256, {2}, {2}, f64);
      block.inputs.fill(0.25);
      block.transport = kit::transport_event(0, 120.0, 1.0, 0.5);
      // Without this the second pass would see the first pass's two output events as well, and the
      // size check below would find four.
      out.clear();
      EXPECT_EQ(plugin->process(plugin, block.bind(in.list(), out.list())), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
      EXPECT_EQ(script.sample_type, f64 ? iface::SampleType::F64 : iface::SampleType::F32);
      // An input of 0.25 is expected back as 0.5. The two precisions look at opposite ends of the
      // block: the last sample of channel 1 for F64, the first sample of channel 0 for F32.
      if (f64) {
        EXPECT_EQ(block.outputs.channel64(0, 1)[255], 0.5);
      } else {
        EXPECT_EQ(block.outputs.channel32(0, 0)[0], 0.5f);
      }
      // The loop below reads five entries, so a wrong count has to stop here. The fatal assertion
      // leaves only this lambda; the checks after the join still run.
      ASSERT_EQ(script.event_count, 5u);
      const std::uint8_t kinds[] = {0, 8, 12, 6, 1};  // the MIDI note-on of velocity 0 is a note-off
      const std::uint32_t times[] = {0, 10, 64, 70, 80};
      for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(script.event_kinds[i], kinds[i]);
        EXPECT_EQ(script.event_times[i], times[i]);
      }
      EXPECT_EQ(script.sysex_bytes, 4u);
      // The block's transport reached the processor converted.
      EXPECT_EQ(script.transport->song_pos_beats, 8.0);  // the last transport event seen
      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(out.header(1).type, CLAP_EVENT_PARAM_VALUE);
      // 56 bytes is the size of clap_event_param_value_t with 8-byte pointers, padding included.
      EXPECT_EQ(out.header(1).size, 56u);
    }
    params()->flush(plugin, in.list(), out.list());  // active flush from the audio thread
  });
  // One block per precision, and the flush is not counted as a block. `param_values` would read 3
  // if the same list's passes through the two blocks were added to the flush.
  EXPECT_EQ(script.blocks, 2u);
  EXPECT_EQ(script.flushes, 1u);
  EXPECT_EQ(script.param_values, 1u);

  plugin->deactivate(plugin);
  params()->flush(plugin, in.list(), out.list());  // inactive flush from the main thread
  EXPECT_EQ(script.flushes, 2u);
}

TEST_F(Process, TransportOfTheBlockIsConverted) {
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 64));
  kit::FakeBlock block(64, {1}, {1}, false);
  block.transport = kit::transport_event(0, 97.5, 2.25, 1.125);
  // CLAP beat times are fixed point with 31 fractional bits, so 3 << 31 means 3.0 beats. The
  // 64-bit operand is needed because the shifted value does not fit in an int.
  block.transport->loop_start_beats = std::int64_t{3} << 31;
  block.transport->bar_number = -2;
  kit::FakeInputEvents in;
  plugin->process(plugin, block.bind(in.list(), nullptr));
  ASSERT_TRUE(script.transport);
  EXPECT_EQ(script.transport->tempo, 97.5);
  EXPECT_EQ(script.transport->song_pos_beats, 2.25);
  EXPECT_EQ(script.transport->song_pos_seconds, 1.125);
  EXPECT_EQ(script.transport->loop_start_beats, 3.0);
  EXPECT_EQ(script.transport->bar_number, -2);
  EXPECT_EQ(script.transport->flags, block.transport->flags);

  // The second block offers no transport, so the recorded one has to disappear instead of keeping
  // the previous block's position.
  block.transport.reset();
  plugin->process(plugin, block.bind(in.list(), nullptr));
  EXPECT_FALSE(script.transport);
}

// Each case activates afresh, fills the outputs with 9.0 and breaks one thing. Whatever the
// status, the host must find zeros and not the stale 9.0.
TEST_F(Process, EveryNonSuccessReturnsSilence) {
  struct Case {
    const char* name;
    std::function<void(kit::FakeBlock&)> arrange;
    clap_process_status expected;
    // The default equals the block's 64 frames; only the "longer than activated" case lowers it,
    // to 32.
    std::uint32_t max_frames = 64;
  };
  float shared[64];
  const Case cases[] = {
      {"processor error", [&](kit::FakeBlock&) { script.process_fails = true; }, CLAP_PROCESS_ERROR},
      {"processor failure raised", [&](kit::FakeBlock&) { script.process_throws = true; }, CLAP_PROCESS_ERROR},
      {"block longer than activated", [](kit::FakeBlock&) {}, CLAP_PROCESS_ERROR, 32},
      {"aliased outputs",
       [&](kit::FakeBlock& b) {
         // Both channels point at the same 64 floats, so writing one would overwrite the other.
         // The block has to be refused before rendering.
         b.outputs.buffers()[0].data32[0] = shared;
         b.outputs.buffers()[0].data32[1] = shared;
       },
       CLAP_PROCESS_ERROR},
      {"not active", [&](kit::FakeBlock&) { plugin->deactivate(plugin); }, CLAP_PROCESS_SLEEP},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(plugin->activate(plugin, 48000, 32, c.max_frames)) << c.name;
    kit::FakeBlock block(64, {2}, {2}, false);
    kit::FakeInputEvents in;
    block.inputs.fill(0.25);
    block.outputs.fill(9.0);
    std::fill_n(shared, 64, 9.0f);
    // Binding comes before `arrange`, and `process` then gets the struct directly, so it sees
    // exactly the pointers the case has changed.
    block.bind(in.list(), nullptr);
    c.arrange(block);
    EXPECT_EQ(plugin->process(plugin, &block.process), c.expected) << c.name;
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
      // Reading through the bound pointer makes the aliased case check `shared`, the memory the
      // host would really play.
      const float* channel = block.outputs.buffers()[0].data32[ch];
      EXPECT_TRUE(std::all_of(channel, channel + 64, [](float s) { return s == 0.0f; })) << c.name;
    }
    // The script outlives a case, so its switches are cleared here. The processor is dropped too,
    // because `activate` refuses while one exists.
    script.process_fails = false;
    script.process_throws = false;
    plugin->deactivate(plugin);
  }
}

TEST_F(Process, LengthAndBufferChecks) {
  kit::FakeInputEvents in;
  kit::FakeBlock long_block(4096, {1}, {1}, false);
  // Before the first activation there is no length limit, only no processor.
  EXPECT_EQ(plugin->process(plugin, long_block.bind(in.list(), nullptr)), CLAP_PROCESS_SLEEP);
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 512));
  // The same 4096-frame block now exceeds the 512 frames agreed in `activate`, so the answer
  // changes from SLEEP to ERROR.
  EXPECT_EQ(plugin->process(plugin, long_block.bind(in.list(), nullptr)), CLAP_PROCESS_ERROR);
  EXPECT_EQ(script.blocks, 0u);

  kit::FakeBlock block(16, {2}, {2}, false);
  block.bind(in.list(), nullptr);
  block.process.audio_inputs = nullptr;  // count 1 with no list
  EXPECT_EQ(plugin->process(plugin, &block.process), CLAP_PROCESS_ERROR);
  // Rebinding restores the input list, so the next failure comes only from the missing pointer of
  // channel 1.
  block.bind(in.list(), nullptr);
  block.inputs.buffers()[0].data32[1] = nullptr;
  EXPECT_EQ(plugin->process(plugin, &block.process), CLAP_PROCESS_ERROR);
  // A null process struct gets SLEEP even while active, unlike malformed buffers, which get ERROR.
  EXPECT_EQ(plugin->process(plugin, nullptr), CLAP_PROCESS_SLEEP);

  // An empty block with declared channels but no pointers passes validation.
  kit::FakeBlock empty(0, {1}, {1}, false);
  empty.bind(in.list(), nullptr);
  empty.outputs.buffers()[0].data32[0] = nullptr;
  EXPECT_EQ(plugin->process(plugin, &empty.process), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  // The earlier calls were all turned away before the processor; the zero-frame block is the only
  // one it ran.
  EXPECT_EQ(script.blocks, 1u);
}

TEST_F(Process, StatusesMapToTheirClapValues) {
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 64));
  kit::FakeBlock block(64, {1}, {1}, true);
  kit::FakeInputEvents in;
  // The numbers are the values of CLAP_PROCESS_CONTINUE, CONTINUE_IF_NOT_QUIET, TAIL and SLEEP.
  // ERROR, which is 0, has no row because it comes from failures, not from a returned status.
  const std::pair<iface::ProcessStatus, clap_process_status> table[] = {{iface::ProcessStatus::Continue, 1},
                                                                        {iface::ProcessStatus::ContinueIfNotQuiet, 2},
                                                                        {iface::ProcessStatus::Tail, 3},
                                                                        {iface::ProcessStatus::Sleep, 4}};
  for (const auto& [status, clap] : table) {
    script.status = status;
    EXPECT_EQ(plugin->process(plugin, block.bind(in.list(), nullptr)), clap);
  }
}

TEST_F(Process, BusyProcessorIsNeverWaitedFor) {
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 64));
  cabi::InstanceState& instance = *cabi::InstanceState::from(plugin);
  kit::FakeInputEvents in;
  kit::FakeBlock block(64, {1}, {1}, false);
  block.outputs.fill(3.0);
  {
    // This thread keeps the processor until the scope closes, while the audio thread is joined
    // inside it. If any callback waited for the guard, the join would never return.
    auto busy = cabi::ProcessorGuard::try_acquire(instance);  // as if activate or a flush held it
    ASSERT_TRUE(busy);
    on_audio_thread([&] {
      EXPECT_EQ(plugin->process(plugin, block.bind(in.list(), nullptr)), CLAP_PROCESS_SLEEP);
      // A busy processor still counts as present, so starting succeeds; it fails only when there
      // is none.
      EXPECT_TRUE(plugin->start_processing(plugin));
      plugin->reset(plugin);
      params()->flush(plugin, in.list(), nullptr);
    });
    // The block was filled with 3.0, so a zero shows that a skipped block is still silenced.
    EXPECT_EQ(block.outputs.channel32(0, 0)[10], 0.0f);
    LogCapture capture;
    EXPECT_FALSE(plugin->activate(plugin, 48000, 32, 64));
    EXPECT_TRUE(capture.contains("plugin.activate: processor already exists or audio callback is busy"));
  }
  // These checks run after the guard is gone: the skipped block, reset and flush were dropped, not
  // kept for later.
  EXPECT_EQ(script.blocks, 0u);
  EXPECT_EQ(script.resets, 0u);
  EXPECT_EQ(script.flushes, 0u);
  EXPECT_EQ(plugin->process(plugin, block.bind(in.list(), nullptr)), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
}

TEST_F(Process, FlushRoutingWhileInactive) {
  cabi::InstanceState& instance = *cabi::InstanceState::from(plugin);
  kit::FakeInputEvents in;
  in.add(kit::param_value_event(0, 1, 0.25));
  {
    // The guard only has to stay alive through the flush. While it is held, an inactive flush
    // gives up and its values are not delivered.
    auto guard = cabi::LifecycleGuard::try_acquire(instance);  // as if state.load ran
    params()->flush(plugin, in.list(), nullptr);
    EXPECT_EQ(script.flushes, 0u);
  }
  params()->flush(plugin, in.list(), nullptr);
  EXPECT_EQ(script.flushes, 1u);
  EXPECT_EQ(script.param_values, 1u);

  // No processor at all (a failed deactivation): nothing to flush into.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 64));
  // The failed deactivation leaves the instance with neither an active nor an inactive processor,
  // so the flush count stays at 1.
  script.deactivate_fails = true;
  plugin->deactivate(plugin);
  params()->flush(plugin, in.list(), nullptr);
  EXPECT_EQ(script.flushes, 1u);
  params()->flush(nullptr, in.list(), nullptr);
}

TEST_F(Process, RealtimeMarkersFollowTheCallingThread) {
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 64));
  cabi::InstanceState& instance = *cabi::InstanceState::from(plugin);
  // Both flags start at the opposite of the expected value, so a probe that never ran would fail
  // the test.
  bool inside_on_audio = false;
  bool inside_elsewhere = true;
  script.probe = [&] {
    inside_on_audio = instance.inside_realtime_callback();
    // The second thread asks while the audio callback is still in progress. A marker kept per
    // instance instead of per thread would wrongly answer true.
    std::thread([&] { inside_elsewhere = instance.inside_realtime_callback(); }).join();
  };
  kit::FakeInputEvents in;
  kit::FakeBlock block(64, {1}, {1}, false);
  on_audio_thread([&] { plugin->process(plugin, block.bind(in.list(), nullptr)); });
  EXPECT_TRUE(inside_on_audio);
  EXPECT_FALSE(inside_elsewhere);
  EXPECT_FALSE(instance.inside_realtime_callback());
  EXPECT_EQ(instance.process_depth(), 0u);
}

// One thread renders and flushes without pause while this one activates and deactivates 200 times.
// Losing the race may cost a block, but must not produce an error.
TEST_F(Process, ConcurrentLifecycleAndAudioThreadsStayConsistent) {
  kit::FakeInputEvents in;
  in.add(kit::param_value_event(0, 1, 0.5));
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    kit::FakeBlock block(64, {2}, {2}, false);
    kit::FakeOutputEvents out;
    while (!stop) {
      const clap_process_status status = plugin->process(plugin, block.bind(in.list(), out.list()));
      // SLEEP covers both an absent and a busy processor; any other answer means the audio thread
      // met a half-changed instance.
      EXPECT_TRUE(status == CLAP_PROCESS_CONTINUE_IF_NOT_QUIET || status == CLAP_PROCESS_SLEEP);
      params()->flush(plugin, in.list(), nullptr);
    }
  });
  for (int i = 0; i < 200; ++i) {
    // activate refuses (never waits) while the audio thread holds the processor.
    while (!plugin->activate(plugin, 48000, 32, 64)) std::this_thread::yield();
    plugin->deactivate(plugin);
  }
  // The audio thread uses `plugin`, so it has to be stopped and joined before the final check and
  // before TearDown destroys the instance.
  stop = true;
  audio.join();
  EXPECT_FALSE(cabi::InstanceState::from(plugin)->has_active());
}

}  // namespace

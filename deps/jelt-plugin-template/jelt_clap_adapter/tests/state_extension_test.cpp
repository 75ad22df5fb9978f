/*
 * Calls the CLAP state extension's save and load directly, with fake streams in place of the
 * host's. Saving takes the plugin's bytes, writes them in as many pieces as the stream accepts and
 * reports the result to an optional completion. Loading reads the stream to its end within a size
 * limit and hands the bytes over only when the read succeeded. It then asks the host for a
 * main-thread callback, where the parameter rescan takes place. `script.state` is shared with the
 * plugin instance, so tests use it both to inject failures and to see what arrived.
 */
#include <gtest/gtest.h>

#include "extension_kit.hpp"
#include "foundation/log_capture.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/host_buffers.hpp"
#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"

namespace cabi = jelt_clap_adapter::abi;
namespace ext = jelt_clap_adapter::testing::ext;
namespace kit = jelt_clap_adapter::testing;
using foundation::log::LogCapture;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct StateCallbacks : ::testing::Test {
  ext::Script script;
  const clap_plugin_state_t& state = cabi::kStateExtension;
  StateCallbacks() { script.state = std::make_shared<ext::FakeState>(); }
};

using StateSave = StateCallbacks;

TEST_F(StateSave, WritesEveryByteAlsoThroughShortWrites) {
  script.state->with_completion = true;
  ext::Instance instance(script);
  // The plugin hands out this very table, so calling `state` directly exercises the same functions
  // a host would reach.
  EXPECT_EQ(&ext::table<clap_plugin_state_t>(instance.plugin(), CLAP_EXT_STATE), &state);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, SIZE_MAX}) {
    kit::FakeOutputStream out(chunk);
    LogCapture capture;
    EXPECT_TRUE(state.save(instance.plugin(), out.stream())) << chunk;
    EXPECT_EQ(out.bytes(), script.state->blob);
    // The state has 5 bytes, so the count is 5 divided by the chunk, rounded up: 5 writes for
    // chunk 1 and (5 + 1) / 2 = 3 for chunk 2. SIZE_MAX is handled apart because the sum would
    // wrap to 3 and give 0 writes.
    EXPECT_EQ(out.writes(), chunk == SIZE_MAX ? 1u : (5 + chunk - 1) / chunk);
    EXPECT_TRUE(capture.contains("state.save: wrote byte_len=5"));
  }
  // Each save reports once, however many writes it needed.
  EXPECT_EQ(script.state->completions, (std::vector<bool>{true, true, true}));
}

TEST_F(StateSave, WriteFailuresFailTheSaveAndTellTheCompletion) {
  script.state->with_completion = true;
  ext::Instance instance(script);
  struct Case {
    std::int64_t result;
    const char* message;
  };
  // A write that accepts 0 bytes counts as a failure just like a negative result; retrying it
  // could loop forever without progress.
  for (const Case& c : {Case{0, "ffi.write_stream: write failed written=0 offset=2 byte_len=5"},
                        Case{-1, "ffi.write_stream: write failed written=-1 offset=2 byte_len=5"}}) {
    kit::FakeOutputStream out(1);
    // The write index starts at 0. With one byte per write, two bytes are already out when write 2
    // fails, hence offset=2 in the message.
    out.fail_write(2, c.result);
    LogCapture capture;
    EXPECT_FALSE(state.save(instance.plugin(), out.stream()));
    EXPECT_TRUE(capture.contains(c.message)) << c.message;
    EXPECT_TRUE(capture.contains("state.save: writing state stream failed byte_len=5"));
  }
  kit::FakeOutputStream no_write;
  no_write.remove_write_callback();
  LogCapture capture;
  EXPECT_FALSE(state.save(instance.plugin(), no_write.stream()));
  EXPECT_TRUE(capture.contains("ffi.write_stream: stream has no write callback byte_len=5"));
  // The missing callback also counts as a failed write, so it adds the third false.
  EXPECT_EQ(script.state->completions, (std::vector<bool>{false, false, false}));
}

TEST_F(StateSave, AnEmptyStateWritesNothing) {
  script.state->blob.clear();
  ext::Instance instance(script);
  kit::FakeOutputStream out;
  EXPECT_TRUE(state.save(instance.plugin(), out.stream()));
  EXPECT_EQ(out.writes(), 0u);
  kit::FakeOutputStream no_write;
  no_write.remove_write_callback();
  // The callback is required even when there is nothing to write, so an empty state does not hide
  // a broken stream.
  EXPECT_FALSE(state.save(instance.plugin(), no_write.stream()));
}

TEST_F(StateSave, Refusals) {
  ext::Instance instance(script);
  kit::FakeOutputStream out;
  LogCapture capture;
  EXPECT_FALSE(state.save(instance.plugin(), nullptr));
  EXPECT_FALSE(state.save(ext::orphan_plugin(), out.stream()));
  script.state->save_fails = true;
  script.state->with_completion = true;
  EXPECT_FALSE(state.save(instance.plugin(), out.stream()));
  // The plugin failed to produce a state, so no write was attempted and the completion has no
  // result to receive.
  EXPECT_TRUE(script.state->completions.empty());

  ext::Script stateless;
  ext::Instance without(stateless);
  EXPECT_EQ(without.plugin()->get_extension(without.plugin(), CLAP_EXT_STATE), nullptr);
  // A host that sees no extension would not get this far, but the shared table can still be called
  // with such an instance and has to refuse by itself.
  EXPECT_FALSE(state.save(without.plugin(), out.stream()));
  ext::Instance uninitialized(script, {}, false);
  EXPECT_FALSE(state.save(uninitialized.plugin(), out.stream()));
  // `out` was passed to every refusal that had a stream, so one zero shows that none of them wrote
  // a partial state.
  EXPECT_EQ(out.writes(), 0u);
  for (const char* message :
       {"state.save: null stream", "state.save: missing plugin instance",
        "state.save: plugin save_state failed: device is gone", "state.save: plugin has no state support"}) {
    EXPECT_TRUE(capture.contains(message)) << message;
  }
}

using StateLoad = StateCallbacks;

TEST_F(StateLoad, ReadsTheWholeStreamAndRescansValuesOnceFromTheNextMainThreadCallback) {
  ext::Instance instance(script);
  const Bytes blob = {9, 8, 7, 6, 5, 4, 3};
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
    kit::FakeInputStream in(blob, chunk);
    instance.host().clear_calls();
    LogCapture capture;
    EXPECT_TRUE(state.load(instance.plugin(), in.stream())) << chunk;
    EXPECT_EQ(script.state->loaded, blob);
    // Not inside the host's load call: the host asked to call back.
    EXPECT_EQ(instance.host().calls(), (std::vector<std::string>{"host.request_callback"}));
    EXPECT_TRUE(capture.contains("state.load: restored byte_len=7"));
    instance.plugin()->on_main_thread(instance.plugin());
    instance.plugin()->on_main_thread(instance.plugin());
    // The first callback consumes the pending rescan and the second finds nothing to do. The 1 is
    // CLAP_PARAM_RESCAN_VALUES: values changed, but not the parameter list.
    EXPECT_EQ(instance.host().calls(), (std::vector<std::string>{"host.request_callback", "params.rescan(1)"}));
  }
}

TEST_F(StateLoad, ReadFailuresLoadNothing) {
  ext::Instance instance(script);
  struct Case {
    const char* name;
    // Zero-based index of the read to tamper with. The stream gives one byte per read, so index 2
    // fails after two good bytes.
    std::size_t call;
    std::int64_t result;
    const char* message;
  };
  const Case cases[] = {
      {"error after two bytes", 2, -1, "ffi.read_stream_to_end: read failed read_count=-1"},
      {"error first", 0, -7, "ffi.read_stream_to_end: read failed read_count=-7"},
      // more than the 4096 bytes asked for: the stream broke its contract
      {"over-report", 1, 5000, nullptr},
  };
  for (const Case& c : cases) {
    kit::FakeInputStream in(Bytes(10, 1), 1);
    in.fail_read(c.call, c.result);
    instance.host().clear_calls();
    LogCapture capture;
    EXPECT_FALSE(state.load(instance.plugin(), in.stream())) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(capture.contains(c.message)) << c.name;
      EXPECT_TRUE(capture.contains("state.load: failed to read state stream")) << c.name;
    }
    // A partial read must not reach the plugin, since it would restore a truncated state.
    EXPECT_EQ(script.state->loads, 0u) << c.name;
    EXPECT_TRUE(instance.host().calls().empty()) << c.name;
  }
  kit::FakeInputStream no_read(Bytes(3, 1));
  no_read.remove_read_callback();
  LogCapture capture;
  EXPECT_FALSE(state.load(instance.plugin(), no_read.stream()));
  EXPECT_TRUE(capture.contains("ffi.read_stream_to_end: stream has no read callback max_len=67108864"));

  // The over-reporting load left no guard behind.
  kit::FakeInputStream good(Bytes{1});
  EXPECT_TRUE(state.load(instance.plugin(), good.stream()));
}

TEST_F(StateLoad, RefusesMoreThan64MiB) {
  ext::Instance instance(script);
  kit::FakeInputStream over(Bytes{});
  // The stream only pretends to be one byte over the limit, so the test needs no 64 MiB buffer of
  // its own.
  over.set_virtual_length(cabi::kMaxStateBytes + 1);
  LogCapture capture;
  EXPECT_FALSE(state.load(instance.plugin(), over.stream()));
  EXPECT_TRUE(capture.contains("ffi.read_stream_to_end: state too large max_len=67108864"));
  EXPECT_TRUE(capture.contains("state.load: failed to read state stream"));
  // 67,108,864 / 4096 = 16,384 full reads reach the limit exactly, and one more read finds the
  // extra byte. Reading stops there.
  EXPECT_EQ(over.reads(), 67'108'864u / 4096 + 1);
  EXPECT_EQ(script.state->loads, 0u);
}

TEST(ReadStreamToEnd, TheLimitItselfIsAccepted) {
  struct Case {
    std::size_t length;
    std::size_t chunk;
    bool accepted;
  };
  // 6000 is not a multiple of 4096, so the limit falls inside the second read: 4096 + 1904 is
  // accepted, 4096 + 1905 is not. Single-byte reads hit the same boundary one byte at a time. An
  // empty stream yields an empty result, not an error.
  for (const Case& c : {Case{6000, 4096, true}, Case{6001, 4096, false}, Case{6000, 1, true}, Case{6001, 1, false},
                        Case{0, 4096, true}}) {
    kit::FakeInputStream in(Bytes(c.length, 7), c.chunk);
    const auto bytes = cabi::read_stream_to_end(*in.stream(), 6000);
    EXPECT_EQ(bytes.has_value(), c.accepted) << c.length << " in " << c.chunk;
    if (bytes) {
      EXPECT_EQ(*bytes, Bytes(c.length, 7));
    }
  }
  EXPECT_EQ(cabi::kMaxStateBytes, 64u << 20);
}

TEST_F(StateLoad, AFailedRestoreAsksForNoRescan) {
  ext::Instance instance(script);
  kit::FakeInputStream in(Bytes{1, 2});
  script.state->load_fails = true;
  LogCapture capture;
  EXPECT_FALSE(state.load(instance.plugin(), in.stream()));
  EXPECT_TRUE(capture.contains("state.load: plugin restore_state failed: invalid state"));

  script.state->load_fails = false;
  // Now the restore throws instead of returning an error. The exception must not cross the C
  // callback, so the host again just sees false.
  script.state->load_throws = true;
  kit::FakeInputStream again(Bytes{1, 2});
  EXPECT_FALSE(state.load(instance.plugin(), again.stream()));
  // Covers both attempts: nothing was restored, so not even a callback was requested.
  EXPECT_TRUE(instance.host().calls().empty());

  // The guard was released on both paths: activation still works.
  EXPECT_TRUE(instance.plugin()->activate(instance.plugin(), 48000, 32, 256));
}

TEST_F(StateLoad, WithoutStateSupportTheStreamIsStillReadToItsEnd) {
  ext::Script stateless;
  ext::Instance instance(stateless);
  kit::FakeInputStream in(Bytes(10, 1), 4);
  LogCapture capture;
  EXPECT_FALSE(state.load(instance.plugin(), in.stream()));
  EXPECT_EQ(in.reads(), 4u);  // 4 + 4 + 2 + end
  EXPECT_TRUE(capture.contains("state.load: plugin has no state support"));
  EXPECT_FALSE(state.load(instance.plugin(), nullptr));
  EXPECT_FALSE(state.load(ext::orphan_plugin(), in.stream()));
  EXPECT_TRUE(capture.contains("state.load: null stream"));
  EXPECT_TRUE(capture.contains("state.load: missing plugin instance"));
}

TEST_F(StateLoad, RefusedFromInsideTheInstancesAudioCallbacks) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  kit::FakeInputStream in(Bytes{1, 2, 3});
  // The optional tells "refused" apart from "the hook never ran", which a plain bool starting at
  // false could not.
  std::optional<bool> answer;
  script.inside_flush = [&] { answer = state.load(plugin, in.stream()); };
  kit::FakeInputEvents events;
  kit::FakeOutputEvents out_events;
  cabi::kParamsExtension.flush(plugin, events.list(), out_events.list());
  EXPECT_EQ(answer, std::optional<bool>(false));

  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  ASSERT_TRUE(plugin->start_processing(plugin));
  // Clearing the answer makes sure the next check sees the result from inside `process`, not the
  // one left by the flush.
  answer.reset();
  script.inside_flush = nullptr;
  script.inside_process = [&] { answer = state.load(plugin, in.stream()); };
  kit::FakeBlock block(32, {}, {}, false);
  EXPECT_EQ(plugin->process(plugin, block.bind(events.list(), out_events.list())), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(answer, std::optional<bool>(false));
  // The refusal comes before the first read, so the stream is still at its start and the final
  // load can use it.
  EXPECT_EQ(in.reads(), 0u);
  EXPECT_EQ(script.state->loads, 0u);

  // Outside the callbacks the same thread may load.
  EXPECT_TRUE(state.load(plugin, in.stream()));
}

TEST_F(StateLoad, RefusesToWaitForALifecycleGuardItsOwnThreadHolds) {
  script.configurable = std::make_shared<ext::FakeConfigurablePorts>();
  ext::Instance instance(script);
  kit::FakeInputStream in(Bytes{1});
  std::optional<bool> answer;
  // The hook runs while `apply_configuration` holds the lifecycle guard on this thread. Waiting
  // for the guard here would be waiting for itself, so `load` has to notice the re-entry and
  // return false.
  script.configurable->inside_apply = [&] { answer = state.load(instance.plugin(), in.stream()); };
  LogCapture capture;
  // The refused load inside the hook does not spoil the outer call, which still succeeds.
  EXPECT_TRUE(cabi::kConfigurableAudioPortsExtension.apply_configuration(instance.plugin(), nullptr, 0));
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_TRUE(capture.contains("state.load: rejected lifecycle re-entry"));
  EXPECT_EQ(script.state->loads, 0u);
}

}  // namespace

// The extension callbacks a host may call on its audio thread: they allocate
// nothing, take no lock, and log only through the real-time ring. This
// program installs the process-wide file logger, so it runs on its own.
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../extension_kit.hpp"
#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"
#include "jelt_log/file_logger.hpp"
#include "test_support/realtime_counters.hpp"
#include "test_support/temp_dir.hpp"

namespace cabi = jelt_clap_adapter::abi;
namespace ext = jelt_clap_adapter::testing::ext;
namespace kit = jelt_clap_adapter::testing;
using jelt_clap_adapter::plugin_interface::AudioPortInfo;

namespace {

// Every audio-thread query on both a plug-in that offers the extensions and
// one that offers none, success and refusal paths alike.
void query_everything(const clap_plugin_t* full, const clap_plugin_t* bare) {
  // Results are thrown away here: the caller looks only at the counts and at the lines left in the
  // log. The out-parameters live on the stack, so the queries themselves add no allocation.
  double value = 0.0;
  clap_audio_port_info_t audio{};
  clap_note_port_info_t note{};
  for (const clap_plugin_t* plugin : {full, bare}) {
    cabi::kParamsExtension.count(plugin);
    cabi::kParamsExtension.get_value(plugin, 1, &value);
    // Id 1 has a value in the full script and 42 has none, so the pair takes the success path and
    // the refusal path.
    cabi::kParamsExtension.get_value(plugin, 42, &value);
    cabi::kTailExtension.get(plugin);
    cabi::kRenderExtension.has_hard_realtime_requirement(plugin);
    // Mode 2 is refused by both plug-ins for different reasons: the full one rejects the mode, the
    // bare one reports missing render support before it looks at the mode.
    cabi::kRenderExtension.set(plugin, 2);
    cabi::kAudioPortsExtension.count(plugin, true);
    cabi::kAudioPortsExtension.get(plugin, 0, true, &audio);
    cabi::kAudioPortsExtension.get(plugin, 5, false, &audio);
    cabi::kNotePortsExtension.count(plugin, true);
    cabi::kNotePortsExtension.get(plugin, 3, false, &note);
    cabi::kGuiExtension.is_api_supported(plugin, "no-such-api", false);
    plugin->get_extension(plugin, CLAP_EXT_TAIL);
  }
  // A null plug-in has its own refusal path with its own messages, which must be as free of locks
  // and allocations as the others.
  cabi::kParamsExtension.get_value(nullptr, 1, &value);
  cabi::kTailExtension.get(nullptr);
  cabi::kAudioPortsExtension.count(nullptr, false);
  cabi::kGuiExtension.is_api_supported(nullptr, "win32", false);
}

TEST(ExtensionAudioPath, QueriesAllocateNothingTakeNoLockAndLogToTheRing) {
  test_support::TempDir dir("extension_ring");
  foundation::Seams seams;
  // Only the log directory and the filter are answered; all other variables read as unset, so the
  // real environment cannot change the outcome. The filter has to let DEBUG through, because the
  // table of expected lines contains some.
  seams.env_var = [&](std::string_view name) -> std::optional<std::string> {
    if (name == jelt_log::kLogDirVariable) return dir.path().string();
    if (name == jelt_log::kFilterVariable) return "trace";
    return std::nullopt;
  };
  foundation::ScopedSeams scoped(seams);
  const jelt_log::FileLoggerHandle logger =
      jelt_log::FileLogger::acquire(jelt_log::FileLogger::shared({{}, "Ring Test"}));
  ASSERT_NE(logger, nullptr);
  // Sends one ordinary line through the logger ahead of the counted part, so that set-up done on
  // first use falls outside the counts.
  JLOG_INFO("jelt_clap_adapter", "formatter built");

  ext::Script script;
  // Gives id 1 a value but lists no parameter infos, hence "count=0" next to "param_id=1
  // value=0.25" in the expected lines.
  script.params->values = {{1, 0.25}};
  script.tail = std::make_shared<ext::FakeTail>();
  script.render = std::make_shared<ext::FakeRender>();
  script.audio_ports = std::make_shared<ext::FakeAudioPorts>();
  AudioPortInfo input;
  input.id = 1;
  input.name = "In";
  input.channel_count = 2;
  script.audio_ports->inputs = {input};
  script.note_ports = std::make_shared<ext::FakeNotePorts>();
  script.gui = std::make_shared<ext::FakeGui>();
  script.state = std::make_shared<ext::FakeState>();
  ext::Instance full(script);
  ext::Script bare_script;
  ext::Instance bare(bare_script);
  const clap_plugin_t* plugin = full.plugin();
  // process() needs an active plug-in. Activation happens on this thread, ahead of the audio
  // thread and outside the counted part.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));

  kit::FakeInputStream stream(std::vector<std::uint8_t>{1, 2, 3});
  std::optional<bool> loaded;
  // Runs on the audio thread in the middle of process(), where loading state must be refused. The
  // optional tells a refusal (false) from a hook that never ran (empty).
  script.inside_process = [&] { loaded = cabi::kStateExtension.load(plugin, stream.stream()); };
  kit::FakeInputEvents in;
  kit::FakeOutputEvents out;
  kit::FakeBlock block(64, {}, {}, false);
  block.bind(in.list(), out.list());

  // Written by the audio thread and read here only after join(), which orders the two accesses
  // without an atomic or a lock that would disturb the counts.
  std::size_t allocations = 0, locks = 0;
  std::thread audio([&] {
    query_everything(plugin, bare.plugin());  // first use of the thread's ids and markers
    plugin->process(plugin, &block.process);
    // Counts ten further rounds after the uncounted one, so only the steady state is measured. A
    // single allocation or lock in any of the rounds makes the test fail.
    const test_support::RealtimeCounts counts = test_support::count_during([&] {
      for (int i = 0; i < 10; ++i) {
        query_everything(plugin, bare.plugin());
        plugin->process(plugin, &block.process);
      }
    });
    allocations = counts.allocations;
    locks = counts.locks;
  });
  audio.join();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
  EXPECT_EQ(loaded, std::optional<bool>(false));
  // The refusal comes before the stream is touched: none of its three bytes was asked for.
  EXPECT_EQ(stream.reads(), 0u);

  // Flush comes first, so that lines still waiting in the ring are in the file before it is read.
  ASSERT_TRUE(jelt_log::flush_file_logger());
  jelt_log::FileLogger::release(logger);
  const std::string text = test_support::read_text(dir.path() / "Ring Test Latest.log");
  std::vector<std::string> lines;
  // Each line is read into a string appended just before. The last, failed read leaves one empty
  // string at the end, which can match nothing.
  for (std::istringstream stream_text(text); std::getline(stream_text, lines.emplace_back());) {
  }
  // A ring line: "[time LEVEL target] [rt] seq=N message".
  const auto has = [&](std::string_view level_and_target, std::string_view message) {
    // The sequence number varies from run to run, so a line is matched by the part before it and
    // by its end. For a missing tail the first part is " WARN
    // jelt_clap_adapter::abi::tail_extension] [rt] seq=". Requiring "[rt]" rules out a message
    // that bypassed the ring, and ends_with rules out extra text after the message.
    for (const std::string& line : lines) {
      const auto head = line.find(fmt::format(" {}] [rt] seq=", level_and_target));
      if (head != std::string::npos && line.ends_with(fmt::format(" {}", message))) return true;
    }
    return false;
  };
  // One entry for each path to be proved, from the full plug-in, the bare one, the null one and
  // the load inside process(). Repeated rounds write the same messages again, so presence is
  // tested and not number.
  const struct {
    const char* where;
    const char* message;
  } expected[] = {
      {"DEBUG jelt_clap_adapter::abi::params_extension", "params.count: count=0"},
      {"DEBUG jelt_clap_adapter::abi::params_extension", "params.get_value: param_id=1 value=0.25"},
      {"WARN jelt_clap_adapter::abi::params_extension", "params.get_value: invalid param_id=42"},
      {"WARN jelt_clap_adapter::abi::params_extension", "params.get_value: missing plugin instance param_id=1"},
      {"WARN jelt_clap_adapter::abi::tail_extension", "tail.get: plugin has no tail support"},
      {"WARN jelt_clap_adapter::abi::tail_extension", "tail.get: missing plugin instance"},
      {"WARN jelt_clap_adapter::abi::render_extension", "render.set: unsupported render mode=2"},
      {"WARN jelt_clap_adapter::abi::render_extension", "render.set: plugin has no render support mode=2"},
      {"WARN jelt_clap_adapter::abi::render_extension",
       "render.has_hard_realtime_requirement: plugin has no render support"},
      {"WARN jelt_clap_adapter::abi::audio_ports", "audio_ports.get: invalid index=5 is_input=false"},
      {"WARN jelt_clap_adapter::abi::audio_ports", "audio_ports.count: plugin has no audio ports is_input=true"},
      {"WARN jelt_clap_adapter::abi::audio_ports", "audio_ports.get: plugin has no audio ports index=0 is_input=true"},
      {"WARN jelt_clap_adapter::abi::audio_ports", "audio_ports.count: missing plugin instance is_input=false"},
      {"WARN jelt_clap_adapter::abi::note_ports", "note_ports.get: invalid index=3 is_input=false"},
      {"WARN jelt_clap_adapter::abi::gui_extension", "gui.is_api_supported: invalid API pointer"},
      {"DEBUG jelt_clap_adapter::abi::gui_extension", "gui.is_api_supported: plugin has no GUI"},
      {"WARN jelt_clap_adapter::abi::gui_extension", "gui.is_api_supported: missing plugin instance"},
      {"WARN jelt_clap_adapter::abi::state_extension", "state.load: rejected from realtime callback"},
  };
  for (const auto& e : expected) EXPECT_TRUE(has(e.where, e.message)) << e.message;
  // A plug-in without note ports answers silently.
  EXPECT_EQ(text.find("note_ports.count"), std::string::npos);
  plugin->deactivate(plugin);
}

}  // namespace

// The audio-thread callbacks report through the real-time ring; this test
// installs the process's file logger in a temporary folder and reads back
// what reached the log.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "foundation/seams.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"
#include "jelt_clap_adapter/testing/test_product.hpp"
#include "jelt_log/file_logger.hpp"
#include "test_support/temp_dir.hpp"

namespace cabi = jelt_clap_adapter::abi;
namespace kit = jelt_clap_adapter::testing;

namespace {

// The calls walk through the plugin's life in order: before init, initialised but inactive, active
// but busy, broken buffers, and finally a failing and a throwing processor. Each stage provokes
// the log lines listed in the table at the end.
TEST(RealtimeLog, AudioThreadCallbacksReportThroughTheRing) {
  const test_support::TempDir dir("adapter_rt");
  foundation::Seams overrides;
  // The logger reads these variables when it formats its first record, so the override has to be
  // in place before anything is logged. The "debug" level is needed because several expected lines
  // are DEBUG records.
  overrides.env_var = [path = dir.path()](std::string_view name) -> std::optional<std::string> {
    if (name == "JELT_LOG_DIR") return path.string();
    if (name == "JELT_LOG") return std::string("debug");
    return std::nullopt;
  };
  foundation::ScopedSeams seams(std::move(overrides));
  const jelt_log::FileLoggerHandle logger =
      jelt_log::FileLogger::acquire(jelt_log::FileLogger::shared({{}, "Adapter RT"}));
  ASSERT_NE(logger, nullptr);

  kit::TestLibrary library;
  kit::FakeHost host;
  const clap_plugin_t* plugin = library.create(host.host());
  EXPECT_EQ(plugin->get_extension(plugin, CLAP_EXT_PARAMS), nullptr);
  ASSERT_TRUE(plugin->init(plugin));
  EXPECT_EQ(plugin->get_extension(plugin, nullptr), nullptr);
  // Init has run but activate has not, so both calls meet no processor. For `reset` that is only a
  // DEBUG record, while `start_processing` warns and returns false.
  plugin->reset(plugin);
  EXPECT_FALSE(plugin->start_processing(plugin));
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 64));
  const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));

  kit::FakeInputEvents in;
  kit::FakeBlock block(64, {1}, {1}, false);
  {
    // The guard needs a name to live until the closing brace; a temporary would be released at
    // once and neither call below would find the processor busy.
    auto busy = cabi::ProcessorGuard::try_acquire(*cabi::InstanceState::from(plugin));
    plugin->process(plugin, block.bind(in.list(), nullptr));
    params->flush(plugin, in.list(), nullptr);
  }  // the release reports the contention
  kit::FakeBlock broken(64, {1}, {1}, false);
  broken.bind(in.list(), nullptr);
  broken.outputs.buffers()[0].data32[0] = nullptr;
  plugin->process(plugin, &broken.process);
  // Returned failure and thrown exception are provoked separately because they are logged under
  // different targets and with different texts.
  library.script()->process_fails = true;
  plugin->process(plugin, block.bind(in.list(), nullptr));
  library.script()->process_fails = false;
  library.script()->process_throws = true;
  plugin->process(plugin, block.bind(in.list(), nullptr));
  plugin->destroy(plugin);

  // The writer thread works through a queue, so the file is read only after the flush has
  // confirmed that the queued lines are on disk.
  ASSERT_TRUE(jelt_log::flush_file_logger());
  jelt_log::FileLogger::release(logger);
  const std::string log = test_support::read_text(dir / "Adapter RT Latest.log");
  const std::pair<const char*, const char*> expected[] = {
      {"WARN jelt_clap_adapter::abi::plugin_callbacks]", "plugin.get_extension: plugin instance is not initialized"},
      {"WARN jelt_clap_adapter::abi::plugin_callbacks]", "plugin.get_extension: null extension id"},
      {"DEBUG jelt_clap_adapter::abi::plugin_callbacks]", "plugin.reset: no processor is available"},
      {"WARN jelt_clap_adapter::abi::plugin_callbacks]", "plugin.start_processing: no processor is available"},
      {"DEBUG jelt_clap_adapter::abi::plugin_callbacks]", "plugin.process busy fd=0"},
      {"WARN jelt_clap_adapter::abi::plugin_callbacks]", "plugin.process: processor is busy"},
      {"WARN jelt_clap_adapter::abi::params_extension]", "params.flush: active processor is busy"},
      {"DEBUG jelt_clap_adapter::abi]", "processor.busy clear pd=0 fd=0"},
      {"ERROR jelt_clap_adapter::abi::plugin_callbacks]",
       "plugin.process: invalid audio buffers: invalid audio channel buffer"},
      {"ERROR jelt_clap_adapter::abi::plugin_callbacks]", "plugin.process: processor failed: test processor failed"},
      {"ERROR jelt_clap_adapter::abi::ffi]", "panic in CLAP callback: test processor broke"},
  };
  for (const auto& [level_and_target, message] : expected) {
    bool found = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      // Both parts must be on the same line. The closing bracket in the target stops "abi]" from
      // matching "abi::ffi]", and `ends_with` rejects text after the message. Order and repetition
      // are not checked.
      if (line.find(level_and_target) != std::string::npos && line.ends_with(message)) found = true;
    }
    EXPECT_TRUE(found) << level_and_target << " " << message;
  }
}

}  // namespace

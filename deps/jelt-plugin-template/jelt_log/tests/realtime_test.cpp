// The audio thread's side of logging: pushing a record neither allocates nor locks.
#include <mutex>

#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "internal.hpp"
#include "jelt_log/file_logger.hpp"
#include "jelt_log/rt_log.hpp"
#include "support.hpp"
#include "test_support/realtime_counters.hpp"

namespace jelt_log {
namespace {

using foundation::log::Level;
using test_support::count_during;
using Counted = test_support::RealtimeCounts;

// Runs the real logger with the level at debug, counts allocations and locks while records are
// pushed, and then reads the file to see that the records arrived.
TEST(RealTimeLogging, PushingNeitherAllocatesNorLocks) {
  testing::use_utc();
  testing::TempDir dir;
  testing::StderrToFile quiet("/dev/null");
  foundation::ScopedSeams seams(testing::environment({{"JELT_LOG_DIR", dir.path().string()}, {"JELT_LOG", "debug"}}));

  // The counters see what they are meant to see.
  std::mutex probe;
  // Shows that the counters are live; without this, the zeros expected below would also pass if
  // nothing were counted.
  const Counted probed = count_during([&] {
    std::lock_guard lock(probe);
    delete new int(1);
  });
  ASSERT_EQ(probed.allocations, 1u);
  ASSERT_EQ(probed.locks, 1u);

  const FileLoggerHandle logger = FileLogger::acquire(FileLogger::shared({{}, "Vantrel Pro"}));
  ASSERT_NE(logger, nullptr);
  // An ordinary record goes through first, so that first-use work falls outside the counted block.
  JLOG_INFO("vantrel", "formatter built");

  // Longer than a message slot, and built here because creating the string allocates.
  const std::string long_text(400, 'x');
  // Three records per pass get a number and the trace line is filtered out, so pass i uses 3i, 3i
  // + 1 and 3i + 2. The last pass, 999, ends with 2998 for the debug line and 2999 for the error
  // line.
  const Counted pushed = count_during([&] {
    for (int i = 0; i < 1000; ++i) {
      if (rt_log_enabled(Level::Warn, "jelt_clap_adapter::abi::plugin_callbacks"))
        rt_log_push(Level::Warn, "jelt_clap_adapter::abi::plugin_callbacks", "plugin.process: processor is busy");
      JRT_LOG(Level::Debug, "jelt_clap_adapter::abi", "processor.busy clear pd={} fd={} {}", i, 2 * i, 0.5);
      JRT_LOG(Level::Error, "jelt_clap_adapter::abi::ffi", "{}", long_text);
      JRT_LOG(Level::Trace, "jelt_clap_adapter::abi", "filtered {}", i);
    }
  });
  EXPECT_EQ(pushed.allocations, 0u);
  EXPECT_EQ(pushed.locks, 0u);

  // Queued records reach the file only through the writer, so flush and release come before
  // reading it.
  ASSERT_TRUE(flush_file_logger());
  FileLogger::release(logger);
  const std::string text = testing::read_text(dir.path() / "Vantrel Pro Latest.log");
  // The 400 characters are cut to 256, directly followed by the line end.
  EXPECT_NE(text.find("[rt] seq=2999 " + long_text.substr(0, 256) + "\n"), std::string::npos);
  EXPECT_NE(text.find("DEBUG jelt_clap_adapter::abi] [rt] seq=2998 processor.busy clear pd=999 fd=1998 0.5\n"),
            std::string::npos);
  EXPECT_EQ(text.find("filtered"), std::string::npos);
}

}  // namespace
}  // namespace jelt_log

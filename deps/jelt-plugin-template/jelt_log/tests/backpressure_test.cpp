// A writer thread that cannot keep up: lost lines are counted and reported,
// and nobody waits on a stalled writer for longer than the limit.
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "internal.hpp"
#include "jelt_log/file_logger.hpp"
#include "support.hpp"

namespace jelt_log {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// How long a wait limited to 200 ms may take on a loaded machine (a test run
// beside others, under wine): far below a wait that was never limited.
constexpr auto kLimitedWait = std::chrono::seconds(10);

std::string line(std::string_view message) { return fmt::format("[2026-12-12T20:16:30Z INFO  vantrel] {}\n", message); }

TEST(FileLoggerBackpressure, FullChannelStalledWriterAndShutdown) {
  testing::use_utc();
  testing::TempDir dir;
  const fs::path live = dir.path() / "Vantrel Pro Latest.log";
  testing::StderrToFile quiet("/dev/null");
  foundation::ScopedSeams seams(testing::environment({{"JELT_LOG_DIR", dir.path().string()}}));
  detail::set_writer_wait_limit(std::chrono::milliseconds(200));

  const FileLoggerHandle logger = FileLogger::acquire(FileLogger::shared({{}, "Vantrel Pro"}));
  ASSERT_NE(logger, nullptr);
  JLOG_INFO("vantrel", "start");
  ASSERT_TRUE(flush_file_logger());

  // 4096 lines fill the channel; the next one is counted, and the write still succeeds.
  detail::set_writer_stalled(true);
  for (int i = 0; i < 4097; ++i) JLOG_INFO("vantrel", "queued {}", i);
  EXPECT_EQ(detail::queued_lines(), kWriterChannelCapacity);

  // A flush cannot even queue its request: it gives up after the limit.
  auto started = Clock::now();
  auto flushed = flush_file_logger();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message, "log flush timed out");
  EXPECT_LT(Clock::now() - started, kLimitedWait);

  detail::set_writer_stalled(false);
  ASSERT_TRUE(flush_file_logger());
  std::string expected = line("start") + "[jelt_log] dropped 1 async file log records\n";
  for (int i = 0; i < 4096; ++i) expected += line(fmt::format("queued {}", i));
  EXPECT_EQ(testing::read_text(live), expected);

  // The request is queued but the reply does not come in time.
  detail::set_writer_stalled(true);
  flushed = flush_file_logger();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message, "log flush timed out");
  detail::set_writer_stalled(false);
  ASSERT_TRUE(flush_file_logger());

  // Shutdown waits for the queued lines: all reach the file before release returns.
  detail::set_writer_wait_limit(std::chrono::seconds(10));
  detail::set_writer_stalled(true);
  for (int i = 0; i < 100; ++i) JLOG_INFO("vantrel", "at shutdown {}", i);
  std::thread resume([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    detail::set_writer_stalled(false);
  });
  FileLogger::release(logger);
  resume.join();
  std::string tail;
  for (int i = 0; i < 100; ++i) tail += line(fmt::format("at shutdown {}", i));
  EXPECT_TRUE(testing::read_text(live).ends_with(tail));

  // A writer that never stops is left behind after the limit; logging goes on synchronously.
  detail::set_writer_wait_limit(std::chrono::milliseconds(200));
  const FileLoggerHandle again = FileLogger::acquire(logger);
  ASSERT_TRUE(detail::writer_running());
  detail::set_writer_stalled(true);
  started = Clock::now();
  FileLogger::release(again);
  EXPECT_LT(Clock::now() - started, kLimitedWait);
  EXPECT_FALSE(detail::writer_running());
  JLOG_INFO("vantrel", "after");
  EXPECT_TRUE(testing::read_text(live).ends_with(line("after")));
  detail::set_writer_stalled(false);
}

}  // namespace
}  // namespace jelt_log

// One process's whole logging session: facade and real-time records from
// several threads reach the live log in the exact line layout.
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "internal.hpp"
#include "jelt_log/file_logger.hpp"
#include "jelt_log/rt_log.hpp"
#include "support.hpp"

namespace jelt_log {
namespace {

namespace fs = std::filesystem;
using foundation::log::Level;

TEST(FileLoggerSession, ThreadsAndTheRingWriteTheLiveLogAndThePreviousOneIsArchived) {
  testing::use_utc();
  testing::TempDir dir;
  const fs::path live = dir.path() / "Vantrel Pro Latest.log";
  const fs::path archived = dir.path() / "Vantrel Pro 20261212_201630_123.log";
  testing::write_file(live, "from the previous process\n");
  testing::StderrToFile stderr_copy(dir.path() / "stderr.txt");
  foundation::ScopedSeams seams(testing::environment(
      {{"JELT_LOG_DIR", dir.path().string()}, {"JELT_LOG", "info,vantrel::noisy=warn,bad=level"}}));

  EXPECT_FALSE(rt_log_enabled(Level::Error, "a"));
  const FileLoggerHandle logger = FileLogger::shared({{}, "Vantrel Pro"});
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(FileLogger::shared({{LogLocationKind::Disabled, ""}, "Other"}), logger);
  EXPECT_TRUE(fs::exists(live)) << "installing opens no file";
  EXPECT_FALSE(rt_log_enabled(Level::Error, "a")) << "no users, no ring";

  // A flush before any instance opens the log: the old live log is archived.
  ASSERT_TRUE(flush_file_logger());
  EXPECT_EQ(testing::read_text(archived), "from the previous process\n");
  EXPECT_EQ(testing::read_text(live), "");
  const auto live_identity = testing::file_identity(live);

  const FileLoggerHandle user = FileLogger::acquire(logger);
  ASSERT_EQ(user, logger);
  EXPECT_TRUE(detail::writer_running());
  // Formatter not built yet: the ring assumes info.
  EXPECT_TRUE(rt_log_enabled(Level::Info, "a"));
  EXPECT_FALSE(rt_log_enabled(Level::Debug, "a"));
  // The first line builds it, filter warning and all, before any ring record
  // can reach standard error; this one is filtered out.
  JLOG_INFO("vantrel::noisy", "filtered");

  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string target = "vantrel::t" + std::to_string(t);
      for (int i = 0; i < kLines; ++i) {
        JLOG_INFO(target, "line {}", i);
        JLOG_DEBUG(target, "filtered {}", i);
        JLOG_INFO("vantrel::noisy", "filtered {}", i);
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 20; ++i) JRT_LOG(Level::Warn, "jelt_clap_adapter::abi", "process depth={}", i);
    JRT_LOG(Level::Debug, "jelt_clap_adapter::abi", "filtered");
  });
  for (auto& thread : threads) thread.join();
  JLOG_WARN("", "two\nlines");
  ASSERT_TRUE(flush_file_logger());

  const auto lines = testing::lines_of(testing::read_text(live));
  std::vector<int> next_line(kThreads, 0);
  std::uint64_t next_seq = 0;
  int rt_lines = 0;
  int two_line_messages = 0;
  const std::regex ordinary(R"(\[2026-12-12T20:16:30Z INFO  vantrel::t(\d)\] line (\d+))");
  const std::regex realtime(
      R"(\[20261212_201630_123 WARN jelt_clap_adapter::abi\] \[rt\] seq=(\d+) process depth=(\d+))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, ordinary)) {
      const int t = std::stoi(m[1]);
      EXPECT_EQ(std::stoi(m[2]), next_line[t]++) << lines[i];
    } else if (std::regex_match(lines[i], m, realtime)) {
      const std::uint64_t seq = std::stoull(m[1]);
      if (rt_lines > 0) {
        EXPECT_EQ(seq, next_seq) << lines[i];
      }
      EXPECT_EQ(std::stoi(m[2]), rt_lines) << lines[i];
      next_seq = seq + 1;
      ++rt_lines;
    } else {
      // Real-time records may still follow the last ordinary line.
      EXPECT_EQ(lines[i], "[2026-12-12T20:16:30Z WARN ] two");
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[++i], "    lines");
      ++two_line_messages;
    }
  }
  EXPECT_EQ(two_line_messages, 1);
  EXPECT_EQ(next_line, std::vector<int>(kThreads, kLines));
  EXPECT_EQ(rt_lines, 20);

  // The last user leaves: the ring closes and lines are written at once.
  FileLogger::release(user);
  EXPECT_FALSE(detail::writer_running());
  EXPECT_FALSE(rt_log_enabled(Level::Error, "a"));
  const auto seq_before = detail::process_ring().next_seq();
  rt_log_push(Level::Error, "a", "ignored");
  EXPECT_EQ(detail::process_ring().next_seq(), seq_before);
  JLOG_INFO("vantrel::after", "synchronous");
  EXPECT_TRUE(testing::read_text(live).ends_with("[2026-12-12T20:16:30Z INFO  vantrel::after] synchronous\n"));
  ASSERT_TRUE(flush_file_logger());

  // A new first user starts a new writer on the same file.
  const FileLoggerHandle again = FileLogger::acquire(logger);
  EXPECT_TRUE(detail::writer_running());
  JLOG_INFO("vantrel::again", "queued");
  ASSERT_TRUE(flush_file_logger());
  FileLogger::release(again);
  EXPECT_TRUE(testing::read_text(live).ends_with("[2026-12-12T20:16:30Z INFO  vantrel::again] queued\n"));
  EXPECT_EQ(testing::file_identity(live), live_identity);

  const auto listed = collect_log_files(30, 5'242'880);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<fs::path>{fs::canonical(live), fs::canonical(archived)}));

  // Standard error carries the filter warning, then the same lines as the file.
  const std::string warning = "warning: invalid logging spec 'bad=level', ignoring it\n";
  EXPECT_EQ(testing::read_text(dir.path() / "stderr.txt"), warning + testing::read_text(live));
}

}  // namespace
}  // namespace jelt_log

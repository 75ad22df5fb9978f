// Standard error that a host leaves a pipe nobody reads, then one whose
// reader is gone, then none at all: logging never waits for it, the file gets
// every record as it comes, and once standard error takes a record again both
// get the count of those it did not take.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "jelt_log/file_logger.hpp"
#include "support.hpp"

namespace jelt_log {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string line(std::string_view message) { return fmt::format("[2026-12-12T20:16:30Z INFO  vantrel] {}\n", message); }

// Fills the pipe through its write end, which is left blocking again, as a
// host that never reads leaves it.
void fill(HANDLE write_end) {
  DWORD mode = PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr));
  const std::string chunk(4096, 'x');
  DWORD written = 0;
  while (WriteFile(write_end, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) && written > 0) {
  }
  while (WriteFile(write_end, chunk.data(), 1, &written, nullptr) && written > 0) {
  }
  mode = PIPE_WAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr));
}

// Reads the pipe on a thread of its own until the pipe ends.
class Reader {
 public:
  explicit Reader(HANDLE read_end)
      : thread_([this, read_end] {
          char chunk[4096];
          DWORD n = 0;
          while (ReadFile(read_end, chunk, sizeof chunk, &n, nullptr) && n > 0) {
            std::lock_guard lock(mutex_);
            text_.append(chunk, n);
            last_ = Clock::now();
          }
        }) {}
  ~Reader() { thread_.join(); }
  // What it has read once nothing came for a while (at most 10 s).
  std::string settled() {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard lock(mutex_);
      if (Clock::now() - last_ > std::chrono::milliseconds(1500) || Clock::now() > limit) return text_;
    }
  }

 private:
  std::mutex mutex_;
  std::string text_;
  Clock::time_point last_ = Clock::now();
  std::thread thread_;
};

TEST(FileLoggerStandardError, APipeNobodyReadsABrokenOneOrNoneCostTheFileNothing) {
  testing::use_utc();
  testing::TempDir dir;
  // A folder named outside the BMP and with an accent: UTF-8 in the
  // variable, UTF-16 at every call.
  const fs::path folder = dir.path() / fs::path(u8"journal \u00E9 \U0001D11E");
  const std::u8string folder_text = folder.u8string();
  const fs::path live = folder / "Vantrel Pro Latest.log";
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
  fill(write_end);
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, write_end);
  foundation::ScopedSeams seams(
      testing::environment({{"JELT_LOG_DIR", std::string(folder_text.begin(), folder_text.end())}}));

  const FileLoggerHandle logger = FileLogger::acquire(FileLogger::shared({{}, "Vantrel Pro"}));
  ASSERT_NE(logger, nullptr);
  // Far more than standard error's side holds while the pipe is full.
  constexpr int kLines = 2000;
  const auto started = Clock::now();
  JLOG_INFO("vantrel", "one");
  JLOG_INFO("vantrel", "two\nof two lines");
  for (int i = 0; i < kLines; ++i) JLOG_INFO("vantrel", "filler {:04}", i);
  ASSERT_TRUE(flush_file_logger());
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
  std::string expected = line("one") + line("two\n    of two lines");
  for (int i = 0; i < kLines; ++i) expected += line(fmt::format("filler {:04}", i));
  EXPECT_EQ(testing::read_text(live), expected);

  // The host reads again: what standard error took comes out in order (the
  // lines before the room ran out), then the next record and the count.
  {
    Reader reader(read_end);
    std::string taken = reader.settled();
    taken.erase(0, taken.find_first_not_of('x'));
    ASSERT_TRUE(taken.starts_with(line("one") + line("two\n    of two lines"))) << taken.substr(0, 200);
    int filler_taken = 0;
    std::string prefix = line("one") + line("two\n    of two lines");
    while (filler_taken < kLines && taken.starts_with(prefix + line(fmt::format("filler {:04}", filler_taken))))
      prefix += line(fmt::format("filler {:04}", filler_taken++));
    EXPECT_EQ(taken, prefix) << "whole lines, in order, none after the first one lost";
    ASSERT_LT(filler_taken, kLines);

    JLOG_INFO("vantrel", "four");
    ASSERT_TRUE(flush_file_logger());
    const std::string note =
        fmt::format("[jelt_log] standard error did not take {} log records\n", kLines - filler_taken);
    EXPECT_EQ(testing::read_text(live), expected + line("four") + note);
    taken = reader.settled();
    taken.erase(0, taken.find_first_not_of('x'));
    EXPECT_EQ(taken, prefix + line("four") + note);

    // The reader goes: a write finds no one, and nothing waits.
    CloseHandle(read_end);
  }
  JLOG_INFO("vantrel", "five");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  JLOG_INFO("vantrel", "six");
  ASSERT_TRUE(flush_file_logger());

  // No standard error at all.
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  JLOG_INFO("vantrel", "seven");
  ASSERT_TRUE(flush_file_logger());
  FileLogger::release(logger);
  EXPECT_TRUE(testing::read_text(live).ends_with(line("five") + line("six") + line("seven")));

  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(write_end);
}

}  // namespace
}  // namespace jelt_log

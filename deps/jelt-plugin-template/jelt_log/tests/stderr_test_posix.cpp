// A standard error that is full for a while: the file gets every record as it
// comes, and once standard error takes a record again both get the count of
// those it did not take.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "jelt_log/file_logger.hpp"
#include "support.hpp"

namespace jelt_log {
namespace {

namespace fs = std::filesystem;

std::string line(std::string_view message) { return fmt::format("[2026-12-12T20:16:30Z INFO  vantrel] {}\n", message); }

// What the pipe holds now, read without waiting.
std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

TEST(FileLoggerStandardError, AFullPipeCostsTheFileNothingAndTheLossIsCounted) {
  testing::use_utc();
  testing::TempDir dir;
  const fs::path live = dir.path() / "Vantrel Pro Latest.log";
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (::write(ends[1], filler.data(), filler.size()) > 0) {
  }
  while (::write(ends[1], filler.data(), 1) > 0) {
  }
  // Blocking again, as a host that never reads leaves it.
  ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  foundation::ScopedSeams seams(testing::environment({{"JELT_LOG_DIR", dir.path().string()}}));

  const FileLoggerHandle logger = FileLogger::acquire(FileLogger::shared({{}, "Vantrel Pro"}));
  ASSERT_NE(logger, nullptr);
  JLOG_INFO("vantrel", "one");
  JLOG_INFO("vantrel", "two\nof two lines");
  JLOG_INFO("vantrel", "three");
  ASSERT_TRUE(flush_file_logger());
  EXPECT_EQ(testing::read_text(live), line("one") + line("two\n    of two lines") + line("three"));

  drain(ends[0]);
  JLOG_INFO("vantrel", "four");
  ASSERT_TRUE(flush_file_logger());
  const std::string note = "[jelt_log] standard error did not take 3 log records\n";
  EXPECT_EQ(testing::read_text(live),
            line("one") + line("two\n    of two lines") + line("three") + line("four") + note);
  EXPECT_EQ(drain(ends[0]), line("four") + note);
  FileLogger::release(logger);

  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace jelt_log

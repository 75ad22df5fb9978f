// A log folder that cannot be created: the process logs to standard error only
// (here in colour, as the style variable asks).
#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "jelt_log/file_logger.hpp"
#include "support.hpp"

namespace jelt_log {
namespace {

namespace fs = std::filesystem;

TEST(FileLoggerFallback, AFolderThatCannotBeCreatedLeavesStandardErrorOnly) {
  testing::TempDir dir;
  // A plain file stands where a parent folder is needed, so creating "occupied/logs" fails.
  testing::write_file(dir.path() / "occupied", "a file, not a folder\n");
  const fs::path folder = dir.path() / "occupied" / "logs";
  const fs::path captured = dir.path() / "stderr.txt";
  {
    // Declared first and so destroyed last: standard error is still captured while the seams are
    // restored. The file is read after this scope closes.
    testing::StderrToFile stderr_copy(captured);
    foundation::ScopedSeams seams(
        testing::environment({{"JELT_LOG_DIR", folder.string()}, {"JELT_LOG_STYLE", "always"}}));
    const FileLoggerHandle logger = FileLogger::acquire(FileLogger::shared({{}, "Vantrel Pro"}));
    ASSERT_NE(logger, nullptr);
    JLOG_WARN("vantrel", "still logged");
    // Flushing succeeds even though no log file was opened.
    ASSERT_TRUE(flush_file_logger());
    FileLogger::release(logger);
  }
  const auto lines = testing::lines_of(testing::read_text(captured));
  ASSERT_EQ(lines.size(), 2u);
  // The text after the colon comes from the system, so just the start is compared.
  EXPECT_TRUE(lines[0].starts_with("Failed to create log directory '" + folder.string() + "': ")) << lines[0];
  // Dim brackets and a yellow level. The space that pads WARN to five columns stands after the
  // colour reset.
  EXPECT_EQ(lines[1], "\x1b[2m[\x1b[0m2026-12-12T20:16:30Z \x1b[33mWARN\x1b[0m  vantrel\x1b[2m]\x1b[0m still logged");

  // With no log file in use, listing gives an error instead of an empty list.
  const auto listed = collect_log_files(30, 5'242'880);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "jelt_log is not writing to a log file");
}

}  // namespace
}  // namespace jelt_log

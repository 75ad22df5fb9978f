// Another logger already holds the facade: the file logger stays out of the way.
#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "jelt_log/file_logger.hpp"
#include "jelt_log/rt_log.hpp"
#include "support.hpp"

namespace jelt_log {
namespace {

// Accepts all levels and counts the records, so the test can tell which logger a message reached.
class CountingLogger final : public foundation::log::Logger {
 public:
  bool enabled(foundation::log::Level, std::string_view) override { return true; }
  void log(const foundation::log::Record&) override { ++records; }
  void flush() override {}
  int records = 0;
};

TEST(FileLoggerFallback, ARefusedRegistrationInstallsNothing) {
  testing::TempDir dir;
  foundation::ScopedSeams seams(testing::environment({{"JELT_LOG_DIR", dir.path().string()}}));
  // Static because the facade is given a plain pointer and may still use it after the test body
  // ends.
  static CountingLogger other;
  // Must come before FileLogger::shared, so that the file logger finds the place taken.
  ASSERT_TRUE(foundation::log::set_logger(&other));

  EXPECT_EQ(FileLogger::shared({{}, "Vantrel Pro"}), nullptr);
  // A null handle goes through acquire and release without effect, so callers need no check of
  // their own.
  EXPECT_EQ(FileLogger::acquire(nullptr), nullptr);
  FileLogger::release(nullptr);
  JLOG_ERROR("vantrel", "goes to the other logger");
  EXPECT_EQ(other.records, 1);
  // With no file logger there is nothing to write out, and that counts as success.
  EXPECT_TRUE(flush_file_logger());
  EXPECT_FALSE(rt_log_enabled(foundation::log::Level::Error, "vantrel"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no log file is ever opened";
}

}  // namespace
}  // namespace jelt_log

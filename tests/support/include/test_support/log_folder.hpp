// Points JELT_LOG_DIR at a fresh scratch folder for a whole test program, so
// a loaded plug-in writes its log there and not into the user's folders, at
// its own level whatever the caller's log filter JELT_LOG.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace test_support {

class LogFolder : public ::testing::Environment {
 public:
  explicit LogFolder(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    folder_.emplace(prefix_);
    ::setenv("JELT_LOG_DIR", folder_->path().c_str(), 1);
    ::unsetenv("JELT_LOG");
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::string prefix_;
  std::optional<TempDir> folder_;
};

// Registers a LogFolder with the test program; use at namespace scope.
inline ::testing::Environment* add_log_folder(std::string prefix) {
  return ::testing::AddGlobalTestEnvironment(new LogFolder(std::move(prefix)));
}

}  // namespace test_support

// The logger tests' hold on the process, on POSIX.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace jelt_log::testing {

// Local time is UTC in these tests.
inline void use_utc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

// Sends standard error to a file for its lifetime.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& path) {
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

}  // namespace jelt_log::testing

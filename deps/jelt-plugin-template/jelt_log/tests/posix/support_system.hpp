// The logger tests' hold on the process, on POSIX.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace jelt_log::testing {

// The root of an absolute path: "/x" is one.
inline const std::string kRoot = "";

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

// Which file stands at `path` (device and inode): the same while the file lives.
inline std::pair<std::uint64_t, std::uint64_t> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_dev, st.st_ino};
}

}  // namespace jelt_log::testing

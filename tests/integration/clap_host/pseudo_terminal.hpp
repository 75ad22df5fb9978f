// A pseudo-terminal, to run the host as on a person's terminal: the test
// holds the master side and reads what the terminal shows; a child opens the
// terminal side by its path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace clap_host_test {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      ADD_FAILURE() << "cannot set up a pseudo-terminal";
      return;
    }
    path_ = name;
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The terminal side, for a child to open.
  const std::string& path() const { return path_; }

  // Types `text` on the terminal.
  void type(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(master_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Adds what the terminal shows to seen(), waiting up to `limit` for the
  // first bytes.
  void drain(std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    int wait = static_cast<int>(limit.count());
    while (true) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, wait) <= 0) return;
      char chunk[4096];
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) return;  // EIO: nothing holds the terminal side open
      seen_.append(chunk, static_cast<std::size_t>(n));
      wait = 0;
    }
  }
  const std::string& seen() const { return seen_; }

 private:
  int master_ = -1;
  std::string path_;
  std::string seen_;
};

}  // namespace clap_host_test

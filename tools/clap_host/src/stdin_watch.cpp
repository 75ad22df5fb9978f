#include "clap_host/stdin_watch.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace clap_host_tool {

namespace {

constexpr std::size_t kChunkBytes = 4096;

StdinWatch::Kind kind_of_stdin() {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0) return StdinWatch::Kind::Ignored;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return StdinWatch::Kind::Stream;
  if (::isatty(STDIN_FILENO) != 0) return StdinWatch::Kind::Terminal;
  return StdinWatch::Kind::Ignored;
}

// A job reads its terminal only while it is the terminal's foreground.
bool owns_terminal() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

}  // namespace

StdinWatch::StdinWatch(bool ignore) : kind_(ignore ? Kind::Ignored : kind_of_stdin()) {}

bool StdinWatch::ended() {
  if (kind_ == Kind::Ignored) return false;
  if (kind_ == Kind::Terminal && !owns_terminal()) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & POLLNVAL) != 0) {
    kind_ = Kind::Ignored;
    return false;
  }
  char buffer[kChunkBytes];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) return false;
  if (n == 0) {
    kind_ = Kind::Ignored;
    return true;
  }
  // EIO: the job went to the background between the check and the read
  // (SIGTTIN is ignored, so the read fails instead of stopping the job).
  if (errno != EINTR && errno != EAGAIN && errno != EIO) kind_ = Kind::Ignored;
  return false;
}

}  // namespace clap_host_tool

#include "clap_host/quiet_log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "clap_host/write_all.hpp"
#include "foundation/log.hpp"

namespace clap_host_tool {

namespace {

// A line longer than this is passed on in pieces.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// The text without terminal colour escapes (ESC [ ... letter).
std::string without_escapes(std::string_view line) {
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
      continue;
    }
    plain += line[i];
  }
  return plain;
}

}  // namespace

bool is_quiet_record(std::string_view line) {
  if (!line.starts_with("[") && !line.starts_with("\x1b")) return false;
  const std::string plain = without_escapes(line.substr(0, 160));
  // "[" time " " level: the time starts with a digit.
  if (plain.size() < 3 || plain[0] != '[' || plain[1] < '0' || plain[1] > '9') return false;
  const auto space = plain.find(' ');
  if (space == std::string::npos) return false;
  const std::string_view rest = std::string_view(plain).substr(space + 1);
  const auto level_end = rest.find(' ');
  if (level_end == std::string_view::npos) return false;
  const std::string_view level = rest.substr(0, level_end);
  using foundation::log::Level;
  for (Level quiet : {Level::Info, Level::Debug, Level::Trace}) {
    if (level == foundation::log::level_name(quiet)) return true;
  }
  return false;
}

std::unique_ptr<QuietLog> QuietLog::install() {
  if (::fcntl(STDERR_FILENO, F_GETFD) < 0) return nullptr;
  const int real = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (real < 0) return nullptr;
  int data[2], stop[2];
  if (::pipe2(data, O_CLOEXEC) != 0) {
    ::close(real);
    return nullptr;
  }
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(real);
    ::close(data[0]);
    ::close(data[1]);
    return nullptr;
  }
  std::fflush(stderr);
  if (::dup2(data[1], STDERR_FILENO) < 0) {
    for (int fd : {real, data[0], data[1], stop[0], stop[1]}) ::close(fd);
    return nullptr;
  }
  ::close(data[1]);
  ::fcntl(data[0], F_SETFL, O_NONBLOCK);
  auto quiet = std::unique_ptr<QuietLog>(new QuietLog(real, data[0], stop[1]));
  quiet->stop_read_ = stop[0];
  // The thread takes no signal: the main thread keeps its handlers' wake-ups,
  // and a write to a closed standard error fails instead of ending the process.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  quiet->thread_ = std::thread([q = quiet.get()] { q->copy_lines(); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return quiet;
}

QuietLog::QuietLog(int real_stderr, int read_end, int stop_write)
    : real_stderr_(real_stderr), read_end_(read_end), stop_write_(stop_write) {}

QuietLog::~QuietLog() {
  std::fflush(stderr);
  ::dup2(real_stderr_, STDERR_FILENO);  // closes this process's write end of the pipe
  const char stop = 0;
  while (::write(stop_write_, &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  for (int fd : {real_stderr_, read_end_, stop_read_, stop_write_}) ::close(fd);
}

void QuietLog::copy_lines() {
  std::string pending;    // the start of a line not complete yet
  bool dropping = false;  // inside a quiet record (its continuation lines start with spaces)
  const auto pass_on = [&](std::string_view line) {
    if (dropping && line.starts_with("    ")) return;
    dropping = is_quiet_record(line);
    if (!dropping) write_all(real_stderr_, line);
  };
  const auto take_lines = [&] {
    std::size_t start = 0;
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n', start)) {
      pass_on(std::string_view(pending).substr(start, newline + 1 - start));
      start = newline + 1;
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLineBytes) {
      write_all(real_stderr_, pending);
      pending.clear();
    }
  };
  bool stopping = false;
  while (true) {
    pollfd fds[2] = {{read_end_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    if (!stopping && ::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if ((fds[1].revents & POLLIN) != 0) stopping = true;
    // Everything waiting now; once stopping, until the pipe is empty (a writer
    // that outlives the redirection, such as a child, is not waited for).
    char chunk[16384];
    ssize_t n = 0;
    while ((n = ::read(read_end_, chunk, sizeof chunk)) > 0) {
      pending.append(chunk, static_cast<std::size_t>(n));
      take_lines();
    }
    if (n == 0 || stopping) break;
  }
  if (!pending.empty()) pass_on(pending);
}

}  // namespace clap_host_tool

#include "clap_host/stderr_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "clap_host/status_line_writer.hpp"
#include "clap_host/write_all.hpp"
#include "foundation/log.hpp"
#include "foundation/unique_fd.hpp"

namespace clap_host_tool {

namespace {

// A line longer than this is passed on in pieces.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

constexpr std::string_view kPrefix = "clap_host: ";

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

std::optional<foundation::log::Level> record_level(std::string_view line) {
  if (!line.starts_with("[") && !line.starts_with("\x1b")) return std::nullopt;
  const std::string plain = without_escapes(line.substr(0, 160));
  // "[" time " " level: the time starts with a digit.
  if (plain.size() < 3 || plain[0] != '[' || plain[1] < '0' || plain[1] > '9') return std::nullopt;
  const auto space = plain.find(' ');
  if (space == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(plain).substr(space + 1);
  const auto level_end = rest.find(' ');
  if (level_end == std::string_view::npos) return std::nullopt;
  const std::string_view level = rest.substr(0, level_end);
  using foundation::log::Level;
  for (Level named : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    if (level == foundation::log::level_name(named)) return named;
  }
  return std::nullopt;
}

bool is_quiet_record(std::string_view line) {
  const auto level = record_level(line);
  return level && *level > foundation::log::Level::Warn;
}

namespace {

// What the fatal-signal handler needs, set once before it is installed.
int g_real_stderr = -1;
int g_stop_write = -1;
pid_t g_filter = -1;

// Hands standard error back to the terminal and waits until the filter has
// passed on everything written before. Async-signal-safe.
void finish_filter() {
  if (g_filter <= 0) return;
  ::dup2(g_real_stderr, STDERR_FILENO);
  const char stop = 0;
  while (::send(g_stop_write, &stop, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  while (::waitpid(g_filter, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_filter = -1;
}

// A fatal signal lets the filter finish first, so a crash's last words and
// an abort's message (an uncaught exception's included) are on the terminal
// before the shell reports the end; then the signal ends the process as it would have.
extern "C" void on_fatal_signal(int signal) {
  const int saved = errno;
  finish_filter();
  errno = saved;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

extern "C" void on_sanitizer_death() { finish_filter(); }

}  // namespace

}  // namespace clap_host_tool

// Present in sanitizer builds only.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace clap_host_tool {

using foundation::UniqueFd;

std::unique_ptr<StderrRelay> StderrRelay::install(Lines lines) {
  if (::fcntl(STDERR_FILENO, F_GETFD) < 0) return nullptr;
  UniqueFd real(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!real) return nullptr;
  int data_ends[2], stop_ends[2];
  if (::pipe2(data_ends, O_CLOEXEC) != 0) return nullptr;
  UniqueFd data_read(data_ends[0]), data_write(data_ends[1]);
  // The control channel is a socket: a byte is sent without SIGPIPE when the
  // filter has already ended (it ends on its own once every writer is gone),
  // and the filter answers on it.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stop_ends) != 0) return nullptr;
  UniqueFd stop_read(stop_ends[0]), stop_write(stop_ends[1]);
  std::fflush(stderr);
  const pid_t filter = ::fork();
  if (filter < 0) return nullptr;
  if (filter == 0) {
    // The filter process. It outlives a host that dies, and ends once the
    // host sends a stop byte or its end of the control socket is closed,
    // after passing on what is in the pipe by then. Ctrl+C is the host's to
    // act on; a closed standard error fails a write instead of ending the
    // filter.
    data_write.reset();
    stop_write.reset();
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) ::close(fd);
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) ::signal(signal, SIG_IGN);
    ::fcntl(data_read.get(), F_SETFL, O_NONBLOCK);
    copy_lines(real.get(), data_read.get(), stop_read.get(), lines);
    ::_exit(0);
  }
  data_read.reset();
  stop_read.reset();
  if (::dup2(data_write.get(), STDERR_FILENO) < 0) {
    data_write.reset();
    stop_write.reset();
    ::waitpid(filter, nullptr, 0);
    return nullptr;
  }
  data_write.reset();
  g_real_stderr = real.get();
  g_stop_write = stop_write.release();
  g_filter = filter;
  // abort() (an uncaught exception's end too) always; crash signals only
  // where nobody handles them already (a sanitizer reports them itself).
  struct sigaction action {};
  action.sa_handler = &on_fatal_signal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  ::sigaction(SIGABRT, &action, nullptr);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0)
      ::sigaction(signal, &action, nullptr);
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(&on_sanitizer_death);
  return std::unique_ptr<StderrRelay>(new StderrRelay(real.release(), g_stop_write));
}

StderrRelay::StderrRelay(int real_stderr, int control) : real_stderr_(real_stderr), control_(control) {}

StderrRelay::~StderrRelay() {
  std::fflush(stderr);
  finish_filter();
  ::signal(SIGABRT, SIG_DFL);
  ::close(g_stop_write);
  ::close(real_stderr_);
  g_stop_write = g_real_stderr = -1;
}

namespace {

// Requests of the host on the control socket, each ended by a newline: a
// status line to show, or the status to clear, answered with one byte once it
// is. A zero byte (what finish_filter sends) stops the filter.
constexpr char kShowStatus = 'S';
constexpr char kClearStatus = 'C';

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void StderrRelay::show_status(std::string_view status) {
  std::string request(1, kShowStatus);
  // One line: a newline would end the request, a zero byte stop the filter.
  for (const char c : status) request += c == '\n' || c == '\0' ? ' ' : c;
  request += '\n';
  send_all(control_, request);
}

void StderrRelay::clear_status() {
  std::fflush(stderr);
  if (!send_all(control_, std::string{kClearStatus, '\n'})) return;
  char answer = 0;
  while (::recv(control_, &answer, 1, 0) < 0 && errno == EINTR) {
  }
}

void StderrRelay::copy_lines(int real_stderr, int read_end, int control, Lines lines) {
  const bool quiet = lines == Lines::Quiet;
  std::string pending;     // the start of a line not complete yet
  bool dropping = false;   // inside a quiet record (its continuation lines start with spaces)
  bool in_record = false;  // inside a record of any level
  StatusLineWriter terminal(real_stderr);
  // A line that is no log record, nor a line of one, is the host's to say:
  // it carries the host's prefix, whoever in the process wrote it.
  const auto write_line = [&](std::string_view text) {
    if (quiet && terminal.at_line_start() && !in_record && !text.starts_with(kPrefix)) {
      terminal.write(fmt::format("{}{}", kPrefix, text));
    } else {
      terminal.write(text);
    }
  };
  const auto pass_on = [&](std::string_view line) {
    if (!terminal.at_line_start()) {  // the rest of a line passed on in pieces
      write_line(line);
      return;
    }
    const bool continuation = line.starts_with("    ");
    if (dropping && continuation) return;
    dropping = quiet && is_quiet_record(line);
    if (!continuation || !in_record) in_record = record_level(line).has_value();
    if (!dropping) write_line(line);
  };
  const auto take_lines = [&] {
    std::size_t start = 0;
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n', start)) {
      pass_on(std::string_view(pending).substr(start, newline + 1 - start));
      start = newline + 1;
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLineBytes) {
      write_line(pending);
      pending.clear();
    }
  };
  // Passes on everything in the pipe now; false once every writer is gone.
  const auto drain = [&] {
    char chunk[16384];
    ssize_t n = 0;
    while ((n = ::read(read_end, chunk, sizeof chunk)) > 0) {
      pending.append(chunk, static_cast<std::size_t>(n));
      take_lines();
    }
    return n != 0;
  };
  bool open = true;
  std::string request;
  const auto answer = [&] {
    if (request.starts_with(kShowStatus)) {
      terminal.show(request.substr(1));
    } else if (request.starts_with(kClearStatus)) {
      open = drain() && open;
      terminal.clear();
      send_all(control, std::string_view(&kClearStatus, 1));
    }
  };
  // The host's requests waiting now; false at a stop byte, or once the host
  // is gone (its end of the socket closed).
  const auto take_requests = [&] {
    char bytes[4096];
    while (true) {
      const ssize_t n = ::recv(control, bytes, sizeof bytes, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      for (const char c : std::string_view(bytes, static_cast<std::size_t>(n))) {
        if (c == '\0') return false;
        if (c != '\n') {
          request += c;
          continue;
        }
        answer();
        request.clear();
      }
    }
  };
  bool stopping = false;
  while (open && !stopping) {
    pollfd fds[2] = {{read_end, POLLIN, 0}, {control, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    open = drain();
    if (fds[1].revents != 0) stopping = !take_requests();
    if (open && !stopping) terminal.draw();
  }
  // Once stopping, what is in the pipe by then (a writer that outlives the
  // host, such as a child of its, is not waited for).
  if (stopping && open) drain();
  if (!pending.empty()) pass_on(pending);
  // The status of a host that ended without clearing it goes too: the shell's
  // word on its end starts on a clean line.
  terminal.clear();
}

}  // namespace clap_host_tool

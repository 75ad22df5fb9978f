// A host that leaves the plug-in's standard error full: a non-blocking pipe
// it reads when it likes (a DAW capturing it), a blocking pipe nobody reads,
// a pipe whose reader is gone, a terminal nobody reads (a remote session
// whose link stalled), or no descriptor at all. The bare host creates,
// runs and destroys an instance with such a standard error; it must return,
// and the log file must hold every record a host with a free standard error
// gets, with the count of those standard error did not take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "test_support/default_signals.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Far beyond what creating and destroying an instance takes on a loaded machine.
constexpr int kHangLimitMs = 60'000;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  // Writes until the pipe takes no more; leaves the write end `blocking` or not.
  void fill(bool blocking) const {
    const int flags = ::fcntl(write, F_GETFL);
    ::fcntl(write, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(write, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(write, chunk.data(), 1) > 0) {
    }
    if (blocking) ::fcntl(write, F_SETFL, flags & ~O_NONBLOCK);
  }
  // Makes the ends a terminal in its usual mode (read: its master) that takes
  // a few bytes now and is never read again: filled until it takes no more,
  // then read until it takes some again.
  void terminal_taking_little() {
    ::close(std::exchange(read, ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)));
    ::close(std::exchange(write, -1));
    if (read < 0 || ::grantpt(read) != 0 || ::unlockpt(read) != 0) return;
    const char* terminal = ::ptsname(read);
    write = ::open(terminal, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    const int filler = ::open(terminal, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const std::string line = std::string(99, 'x') + '\n';
    while (::write(filler, line.data(), line.size()) > 0) {
    }
    ::close(filler);
    char scrap[256];
    for (pollfd room{write, POLLOUT, 0}; ::poll(&room, 1, 1000) == 0;) {
      if (::read(read, scrap, sizeof scrap) <= 0) break;
    }
  }
};

// How many of its records standard error did not take (Any: as many as its
// room leaves out).
enum class Refused { None, Any, Every };

struct HostRun {
  bool ended = false;  // within the hang limit
  int status = 0;
  std::string log;  // the live log file's text
};

// Runs the bare host with `standard_error` as its descriptor 2 (none: closed),
// logging at debug level into a folder of its own.
HostRun run_host(const test_support::TempDir& dir, const std::string& name, std::optional<int> standard_error) {
  const fs::path home = dir / name;
  fs::create_directories(home);
  const std::vector<std::string> environment{"HOME=" + home.string(), "JELT_LOG_DIR=" + (home / "logs").string(),
                                             "JELT_LOG=debug"};
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<std::string> arguments{BARE_HOST_PATH, VANTREL_PLUGIN_PATH};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (standard_error)
    posix_spawn_file_actions_adddup2(&actions, *standard_error, STDERR_FILENO);
  else
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  const test_support::DefaultSignals signals;
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, signals.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  HostRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "spawning the bare host: " << std::strerror(spawned);
    return run;
  }
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{process, POLLIN, 0};
  run.ended = process >= 0 && ::poll(&ended, 1, kHangLimitMs) == 1;
  if (!run.ended) ::kill(pid, SIGKILL);
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  if (process >= 0) ::close(process);
  std::ifstream file(home / "logs" / "Vantrel Pro Latest.log", std::ios::binary);
  run.log.assign(std::istreambuf_iterator<char>(file), {});
  return run;
}

// The records of a log's text: its lines that neither continue a message nor
// are notes of the logger itself.
std::size_t records(const std::string& log) {
  std::size_t count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("    ") && !line.starts_with("[jelt_log]")) ++count;
  }
  return count;
}

// The counts the logger noted of records standard error did not take.
std::size_t not_taken(const std::string& log) {
  static const std::regex note(R"(\[jelt_log\] standard error did not take (\d+) log records)");
  std::size_t total = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), note); it != std::sregex_iterator(); ++it)
    total += std::stoul((*it)[1]);
  return total;
}

struct Case {
  const char* name;
  // The descriptor the host gets as standard error; none: closed.
  std::function<std::optional<int>(Pipe&)> standard_error;
  Refused refused;
};

TEST(StandardErrorOfTheHost, CostsTheLogFileNothingAndNeverStallsTheHost) {
  test_support::TempDir dir("vantrel-standard-error");
  const fs::path captured = dir / "stderr.txt";
  const int free_file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(free_file, 0);
  const HostRun reference = run_host(dir, "free", free_file);
  ::close(free_file);
  ASSERT_TRUE(reference.ended && WIFEXITED(reference.status) && WEXITSTATUS(reference.status) == 0);
  const std::size_t expected = records(reference.log);
  ASSERT_GT(expected, 5u) << reference.log;
  EXPECT_EQ(not_taken(reference.log), 0u) << reference.log;

  const Case cases[] = {
      {"a full non-blocking pipe",
       [](Pipe& pipe) {
         pipe.fill(false);
         return std::optional(pipe.write);
       },
       Refused::Every},
      {"a full blocking pipe nobody reads",
       [](Pipe& pipe) {
         pipe.fill(true);
         return std::optional(pipe.write);
       },
       Refused::Every},
      {"a pipe whose reader is gone",
       [](Pipe& pipe) {
         ::close(std::exchange(pipe.read, -1));
         return std::optional(pipe.write);
       },
       Refused::Every},
      {"a terminal nobody reads",
       [](Pipe& ends) {
         ends.terminal_taking_little();
         return std::optional(ends.write);
       },
       Refused::Any},
      {"a closed descriptor", [](Pipe&) { return std::optional<int>(); }, Refused::None},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ASSERT_GE(pipe.write, 0);
    const HostRun run = run_host(dir, "case" + std::to_string(index++), c.standard_error(pipe));
    EXPECT_TRUE(run.ended) << "the host still waits after " << kHangLimitMs << " ms";
    if (!run.ended) continue;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << (WIFSIGNALED(run.status) ? std::string("killed by ") + strsignal(WTERMSIG(run.status)) : "");
    EXPECT_EQ(records(run.log), expected) << run.log;
    const std::size_t refused = not_taken(run.log);
    if (c.refused == Refused::Any)
      EXPECT_LE(refused, expected) << run.log;
    else
      EXPECT_EQ(refused, c.refused == Refused::Every ? expected : 0u) << run.log;
  }
}

// Reads `fd` until its writers are all gone (true) or nothing more comes
// within the hang limit (false).
bool read_to_end(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char scrap[4096];
  for (pollfd more{fd, POLLIN, 0}; ::poll(&more, 1, kHangLimitMs) == 1;) {
    const ssize_t n = ::read(fd, scrap, sizeof scrap);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
  return false;
}

// A host that lets go of the pipe it gave as standard error, closing
// descriptor 2 as a process that detaches does, ends the pipe for its reader:
// the plug-in keeps no writer of the host's pipe of its own.
TEST(StandardErrorOfTheHost, EndsForItsReaderWhenTheHostClosesIt) {
  auto library = clap_host_tool::PluginLibrary::load(VANTREL_PLUGIN_PATH);
  ASSERT_TRUE(library.has_value()) << library.error();
  Pipe pipe;
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 0);
  ::dup2(pipe.write, STDERR_FILENO);
  ::close(std::exchange(pipe.write, -1));
  auto plugin = clap_host_tool::HostedPlugin::create(*library);
  // The plug-in has written to the pipe (its instance's records).
  pollfd written{pipe.read, POLLIN, 0};
  const bool wrote = ::poll(&written, 1, kHangLimitMs) == 1;
  ::close(STDERR_FILENO);
  const bool ended = read_to_end(pipe.read);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ASSERT_TRUE(plugin.has_value()) << plugin.error();
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(ended) << "the pipe still has a writer after the host closed its standard error";
}

}  // namespace

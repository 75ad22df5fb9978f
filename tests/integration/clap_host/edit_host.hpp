// One running `clap_host edit` for the tests that drive it as a browser
// would: its address, its output, its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_process.hpp"
#include "orlenby_gui_bridge_testing/ws_client.hpp"
#include "test_support/temp_dir.hpp"

namespace clap_host_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct PageAddress {
  int http_port = 0;
  std::uint16_t bridge_port = 0;
  std::string token;
};

inline std::optional<PageAddress> parse_address(const std::string& line) {
  static const std::regex pattern(R"(http://127\.0\.0\.1:(\d+)/#bridge=(\d+)&token=([0-9a-f-]{36}))");
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) return std::nullopt;
  return PageAddress{std::stoi(match[1]), static_cast<std::uint16_t>(std::stoi(match[2])), match[3]};
}

// One running `clap_host edit` with its standard input and output on pipes,
// its error output in a file, and every folder the plug-in writes inside `dir`.
// Or a shell running the host, the shell's standard input /dev/null.
class EditHost {
 public:
  struct InShell {};

  // The environment the host gets: host_environment(dir), which `adjust` may change.
  using AdjustEnvironment = std::function<void(std::vector<std::string>&)>;

  EditHost(const fs::path& dir, std::vector<std::string> extra, AdjustEnvironment adjust = {})
      : dir_(dir), adjust_(std::move(adjust)) {
    std::vector<std::string> argv_text{CLAP_HOST_PATH, "edit", VANTREL_PLUGIN_PATH};
    argv_text.insert(argv_text.end(), extra.begin(), extra.end());
    start(argv_text, true);
  }
  // bash running `script`, in which "$0" is the host and "$1" the plug-in.
  EditHost(const fs::path& dir, InShell, const std::string& script) : dir_(dir) {
    start({"/bin/bash", "-c", script, CLAP_HOST_PATH, VANTREL_PLUGIN_PATH}, false);
  }
  ~EditHost() {
    if (stdin_ >= 0) ::close(stdin_);
    // While the shell runs, the host it started is its child, not reaped yet.
    if (host_pid_ > 0 && !exit_code_) ::kill(host_pid_, SIGKILL);
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
  }

  // The next line of standard output, waiting up to `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (true) {
      if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{stdout_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The page's address: the first line the host prints. None, with a test
  // failure saying what came instead, when there is none.
  std::optional<PageAddress> read_address() {
    const auto line = read_line();
    if (!line) {
      ADD_FAILURE() << "no address from clap_host edit: " << err();
      return std::nullopt;
    }
    auto address = parse_address(*line);
    if (!address) ADD_FAILURE() << "not a page address: " << *line;
    return address;
  }

  void close_stdin() {
    ::close(stdin_);
    stdin_ = -1;
  }
  void signal(int number) { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }
  // Stops the host (SIGSTOP) and returns once it is stopped; SIGCONT resumes it.
  bool freeze() {
    ::kill(pid_, SIGSTOP);
    const fs::path stat = fs::path("/proc") / std::to_string(pid_) / "stat";
    return until_state(stat, 'T');
  }
  void thaw() { ::kill(pid_, SIGCONT); }

  // Reads up to the shell's "pid N" line: the host it started in the
  // background, killed with the shell if the test ends early.
  pid_t read_host_pid() {
    const auto line = read_line(std::chrono::seconds(10));
    if (!line || !line->starts_with("pid ")) return 0;
    host_pid_ = std::stoi(line->substr(4));
    return host_pid_;
  }

  // The exit status, waiting up to `limit`; none when it is still running.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = Clock::now() + limit;
    while (!exit_code_ && Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_code_;
  }
  std::string err() const { return test_support::read_text(dir_ / "stderr.txt"); }
  bool has_connection_record() const {
    const fs::path folder = dir_ / "run" / "orlenby_gui_bridge";
    return fs::exists(folder) && !fs::is_empty(folder);
  }

 private:
  void start(std::vector<std::string> argv_text, bool stdin_pipe) {
    auto argv = pointers(argv_text);
    auto env_text = host_environment(dir_);
    if (adjust_) adjust_(env_text);
    auto envp = pointers(env_text);
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_pipe) {
      posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const fs::path err_path = dir_ / "stderr.txt";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const clap_host_test::DefaultSignals signals;
    const int spawned = posix_spawn(&pid_, argv[0], &actions, signals.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  // Whether the process state in /proc/<pid>/stat (after the name's ")") becomes `state`.
  static bool until_state(const fs::path& stat, char state) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      const std::string text = test_support::read_text(stat);
      const auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  fs::path dir_;
  AdjustEnvironment adjust_;
  pid_t pid_ = 0;
  pid_t host_pid_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

// Whether `done` holds within `limit`, asked every 5 ms.
inline bool until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Opens a browser connection on the bridge and waits for its handshake.
inline bool connect_browser(bridge_test::WsClient& client, const PageAddress& address) {
  client.send_upgrade("/?token=" + address.token);
  return until([&] { return client.pump() && client.take_http_response().has_value(); });
}

// Connections waiting in the listen socket's queue for the bridge to accept
// them (the receive-queue column of a listening socket in /proc/net/tcp).
inline std::optional<int> waiting_connections(std::uint16_t port) {
  const std::string local = fmt::format("0100007F:{:04X}", port);
  std::istringstream table(test_support::read_text("/proc/net/tcp"));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues;
    fields >> slot >> local_address >> remote_address >> state >> queues;
    if (local_address != local || state != "0A") continue;
    return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

}  // namespace clap_host_test

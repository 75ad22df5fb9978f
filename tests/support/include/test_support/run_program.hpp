// Runs a program with an argument vector, never through a shell, and collects
// what it prints: a path with spaces, quotes or non-ASCII letters is one
// argument as it stands. The child starts with every signal at its default
// disposition and none blocked, whatever the test's caller ignored (nohup, a
// background job of a script), and with standard input on /dev/null.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "test_support/default_signals.hpp"

extern char** environ;

namespace test_support {

struct ProgramRun {
  // The wait status; -1 when the program did not start (then `output` says why).
  int status = -1;
  // Standard output, followed or interleaved by standard error when merged.
  std::string output;

  bool exited_with(int code) const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

struct RunOptions {
  // Standard error joins standard output; otherwise it goes to /dev/null.
  bool merge_standard_error = true;
  // "NAME=value" entries; empty: the test's own environment.
  std::vector<std::string> environment{};
  // Replaces the environment even when empty (as `env -i`).
  bool clear_environment = false;
};

inline ProgramRun run_program(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
  ProgramRun run;
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char** environment = options.clear_environment || !options.environment.empty() ? envp.data() : environ;

  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.output = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  if (options.merge_standard_error) {
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  const DefaultSignals signals;
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, signals.get(), argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    run.output = arguments.front() + ": " + std::strerror(spawned);
    return run;
  }
  char chunk[4096];
  for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = status;
  return run;
}

}  // namespace test_support

// The launcher's POSIX side: xdg-open, started without a shell.
#include "launcher_system.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "foundation/opener_spawn.hpp"

extern char** environ;

namespace foundation {
namespace {

// How one opener ended, filled by whoever reaps it.
struct OpenerExit {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<std::expected<int, int>> outcome;  // wait status, or the errno of a failed wait
};

// Waits for the child until it ends: on a thread of its own, which reaps it
// whenever that is, however long the caller waited.
void reap_opener(pid_t child, const std::shared_ptr<OpenerExit>& exit) {
  int status = 0;
  std::expected<int, int> outcome = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      outcome = std::unexpected(errno);
      break;
    }
  }
  if (outcome) outcome = status;
  {
    std::lock_guard lock(exit->mutex);
    exit->outcome = outcome;
  }
  exit->ended.notify_all();
}

std::expected<void, std::string> describe_exit(std::expected<int, int> outcome) {
  if (!outcome) return std::unexpected(fmt::format("failed to wait for xdg-open: {}", std::strerror(outcome.error())));
  const int status = *outcome;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return std::unexpected(fmt::format("xdg-open exited with status {}", WEXITSTATUS(status)));
  return std::unexpected("xdg-open was terminated");
}

std::expected<void, std::string> xdg_open(std::string_view target) {
  std::string program = "xdg-open";
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int spawned = spawn_opener(child, argv);
  if (spawned != 0) return std::unexpected(fmt::format("failed to start xdg-open: {}", std::strerror(spawned)));
  auto exit = std::make_shared<OpenerExit>();
  try {
    std::thread([child, exit] { reap_opener(child, exit); }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it later: ask once; an opener still running stays
    // unreaped rather than holding the caller.
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return describe_exit(status);
    return {};
  }
  std::unique_lock lock(exit->mutex);
  if (!exit->ended.wait_for(lock, kOpenerAnswerLimit, [&] { return exit->outcome.has_value(); })) {
    // Still running (an opener may stay until the browser it started
    // closes): the launch was handed over; its thread reaps it later.
    return {};
  }
  return describe_exit(*exit->outcome);
}

}  // namespace

int spawn_opener(pid_t& child, char* const argv[]) {
  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) return error;
  int error = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (error == 0) error = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return error;
}

std::expected<void, std::string> open_with_system_handler(std::string_view target) { return xdg_open(target); }

}  // namespace foundation

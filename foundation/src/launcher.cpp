#include "foundation/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace foundation {
namespace {

std::expected<void, std::string> xdg_open(std::string_view target) {
  std::string program = "xdg-open";
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (spawned != 0) return std::unexpected(fmt::format("failed to start xdg-open: {}", std::strerror(spawned)));
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fmt::format("failed to wait for xdg-open: {}", std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return std::unexpected(fmt::format("xdg-open exited with status {}", WEXITSTATUS(status)));
  return std::unexpected("xdg-open was terminated");
}

std::mutex g_mutex;
Launcher g_launcher;

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view target) {
  Launcher launcher;
  {
    std::lock_guard lock(g_mutex);
    launcher = g_launcher;
  }
  return launcher ? launcher(target) : xdg_open(target);
}

ScopedLauncher::ScopedLauncher(Launcher launcher) {
  std::lock_guard lock(g_mutex);
  previous_ = std::exchange(g_launcher, std::move(launcher));
}

ScopedLauncher::~ScopedLauncher() {
  std::lock_guard lock(g_mutex);
  g_launcher = std::move(previous_);
}

}  // namespace foundation

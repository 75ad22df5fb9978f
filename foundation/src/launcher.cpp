/*
 * Opens a target with the currently installed launcher, or with the system handler when none is
 * set.
 */
#include "foundation/launcher.hpp"

#include <mutex>
#include <utility>

#include "launcher_system.hpp"

namespace foundation {
namespace {

std::mutex g_mutex;
Launcher g_launcher;

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view target) {
  Launcher launcher;
  {
    std::lock_guard lock(g_mutex);
    // Copied so that the call runs outside the lock and may itself install a launcher without
    // deadlock.
    launcher = g_launcher;
  }
  return launcher ? launcher(target) : open_with_system_handler(target);
}

ScopedLauncher::ScopedLauncher(Launcher launcher) {
  std::lock_guard lock(g_mutex);
  previous_ = std::exchange(g_launcher, std::move(launcher));
}

// Nested scopes must end in reverse order, or an outdated launcher is put back.
ScopedLauncher::~ScopedLauncher() {
  std::lock_guard lock(g_mutex);
  g_launcher = std::move(previous_);
}

}  // namespace foundation

// Opens a file, a folder or a URL with the handler the user's system has
// chosen for it: xdg-open, started without a shell; on Windows the shell,
// given only web addresses, folders and pages (nothing it would run). Tests
// replace the launcher with ScopedLauncher and record what would have been opened.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace foundation {

using Launcher = std::function<std::expected<void, std::string>(std::string_view target)>;

// How long a launch waits for the opener's exit status: an opener that ends
// by then is answered by its status; one still running has been handed the
// target (some stay until the program they started closes) and is reaped
// when it ends, without anyone waiting for it.
inline constexpr std::chrono::milliseconds kOpenerAnswerLimit{2000};

// Blocks until the launch was handed to the system, at most about
// kOpenerAnswerLimit; the error is a text.
std::expected<void, std::string> open_with_default_handler(std::string_view target);

// Replaces the launcher for its lifetime.
class ScopedLauncher {
 public:
  explicit ScopedLauncher(Launcher launcher);
  ~ScopedLauncher();
  ScopedLauncher(const ScopedLauncher&) = delete;
  ScopedLauncher& operator=(const ScopedLauncher&) = delete;

 private:
  Launcher previous_;
};

}  // namespace foundation

// Injectable process facts: clocks, environment and the temporary folder.
// Production code asks these functions; tests replace them with ScopedSeams.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

MonotonicTime monotonic_now();
WallTime wall_now();
// The variable's value, or nothing when unset. Values that are not valid UTF-8 are returned as they are.
std::optional<std::string> env_var(std::string_view name);
std::filesystem::path temp_folder();

// The variable as a path when it holds an absolute one; an empty or relative
// value counts as unset.
std::optional<std::filesystem::path> absolute_env_path(std::string_view name);

// A known folder as Windows resolves it: APPDATA or LOCALAPPDATA when it is an
// absolute path, else HOME/AppData/Roaming or HOME/AppData/Local.
enum class KnownFolder { RoamingAppData, LocalAppData };
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

struct Seams {
  std::function<MonotonicTime()> monotonic_now;
  std::function<WallTime()> wall_now;
  std::function<std::optional<std::string>(std::string_view)> env_var;
  std::function<std::filesystem::path()> temp_folder;
};

// Replaces the seams it is given (empty members keep the current ones) for
// its lifetime. Install before starting threads that use them.
class ScopedSeams {
 public:
  explicit ScopedSeams(Seams overrides);
  ~ScopedSeams();
  ScopedSeams(const ScopedSeams&) = delete;
  ScopedSeams& operator=(const ScopedSeams&) = delete;

 private:
  Seams previous_;
};

}  // namespace foundation

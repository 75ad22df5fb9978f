/*
 * Answers questions about time, environment variables and well-known folders through a set of
 * replaceable functions. Readers take a shared lock on one mutex and call the current function
 * while holding it. ScopedSeams takes the same mutex exclusively to put replacements in, and gives
 * back the earlier set when it is destroyed. absolute_env_path and known_folder build on env_var
 * and take no lock of their own.
 */
#include "foundation/seams.hpp"

#include <mutex>
#include <shared_mutex>

#include "environment.hpp"
#include "foundation/path_text.hpp"

namespace foundation {
namespace {

Seams default_seams() {
  return Seams{
      [] { return std::chrono::steady_clock::now(); },
      [] { return std::chrono::system_clock::now(); },
      detail::system_env_var,
      [] {
        // The error_code overload does not throw when the system names no usable folder; ec then
        // selects the fallback.
        std::error_code ec;
        auto path = std::filesystem::temp_directory_path(ec);
        return ec ? std::filesystem::path("/tmp") : path;
      },
  };
}

// Never destroyed: worker threads may read the seams while the process exits.
std::shared_mutex& seams_mutex() {
  static auto& mutex = *new std::shared_mutex;
  return mutex;
}

Seams& current() {
  static auto& seams = *new Seams(default_seams());
  return seams;
}

}  // namespace

MonotonicTime monotonic_now() {
  // Held until the function returns, so a replacement must not create or destroy a ScopedSeams:
  // that would lock a mutex its own thread already holds.
  std::shared_lock lock(seams_mutex());
  return current().monotonic_now();
}

WallTime wall_now() {
  std::shared_lock lock(seams_mutex());
  return current().wall_now();
}

std::optional<std::string> env_var(std::string_view name) {
  std::shared_lock lock(seams_mutex());
  return current().env_var(name);
}

std::optional<std::filesystem::path> absolute_env_path(std::string_view name) {
  auto value = env_var(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path = path_from_utf8(*value);
  // A relative value would depend on the current directory, so it counts as unset, as an empty one
  // does.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  const bool roaming = folder == KnownFolder::RoamingAppData;
  if (auto base = absolute_env_path(roaming ? "APPDATA" : "LOCALAPPDATA")) return base;
  // With APPDATA unset and HOME at C:\Users\me, the roaming folder becomes
  // C:\Users\me\AppData\Roaming.
  if (auto home = absolute_env_path("HOME")) return *home / "AppData" / (roaming ? "Roaming" : "Local");
  return std::nullopt;
}

std::filesystem::path temp_folder() {
  std::shared_lock lock(seams_mutex());
  return current().temp_folder();
}

ScopedSeams::ScopedSeams(Seams overrides) {
  std::unique_lock lock(seams_mutex());
  // The whole set is copied before any change, so nested scopes must end in reverse order for each
  // to restore what it found. An empty function in the overrides leaves the current one in place.
  previous_ = current();
  if (overrides.monotonic_now) current().monotonic_now = std::move(overrides.monotonic_now);
  if (overrides.wall_now) current().wall_now = std::move(overrides.wall_now);
  if (overrides.env_var) current().env_var = std::move(overrides.env_var);
  if (overrides.temp_folder) current().temp_folder = std::move(overrides.temp_folder);
}

ScopedSeams::~ScopedSeams() {
  std::unique_lock lock(seams_mutex());
  current() = std::move(previous_);
}

}  // namespace foundation

// What host detection reads about the running process and system; tests
// replace it with ScopedProcessFacts.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace jelt_quor_gui::host_identity {

struct ProcessFacts {
  // Full path of the process's executable as raw bytes; nothing when unreadable.
  std::function<std::optional<std::string>()> executable_path;
  // The system version as "major.minor.build"; nothing when the system does not tell.
  std::function<std::optional<std::string>()> os_version;
};

// The facts of the real process: /proc/self/exe and uname().
ProcessFacts system_process_facts();

// Replaces the facts it is given (empty members keep the current ones) and
// forgets the cached system version, both on entry and on exit.
class ScopedProcessFacts {
 public:
  explicit ScopedProcessFacts(ProcessFacts overrides);
  ~ScopedProcessFacts();
  ScopedProcessFacts(const ScopedProcessFacts&) = delete;
  ScopedProcessFacts& operator=(const ScopedProcessFacts&) = delete;

 private:
  ProcessFacts previous_;
};

}  // namespace jelt_quor_gui::host_identity

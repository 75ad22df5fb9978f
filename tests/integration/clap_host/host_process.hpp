// What the clap_host tests start the built host with: an environment that
// keeps every folder the plug-in writes inside the test's folder.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/default_signals.hpp"

extern char** environ;

namespace clap_host_test {

// This process's environment with the plug-in's log, home and runtime
// folders inside `dir`, and the log filter variable JELT_LOG as given (none:
// unset).
inline std::vector<std::string> host_environment(const std::filesystem::path& dir,
                                                 const std::optional<std::string>& jelt_log = std::nullopt) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool ours = false;
    for (const char* name : {"JELT_LOG=", "JELT_LOG_DIR=", "HOME=", "APPDATA=", "LOCALAPPDATA=", "XDG_RUNTIME_DIR="})
      ours = ours || entry.starts_with(name);
    if (!ours) env_text.push_back(entry);
  }
  std::filesystem::create_directories(dir / "run");
  env_text.push_back("JELT_LOG_DIR=" + (dir / "logs").string());
  env_text.push_back("HOME=" + (dir / "home").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
  if (jelt_log) env_text.push_back("JELT_LOG=" + *jelt_log);
  return env_text;
}

using test_support::DefaultSignals;

// Blocks SIGPIPE on the calling thread: a write to a host that stopped
// reading fails instead of ending the test.
inline void block_pipe_signal() {
  sigset_t pipe_signal;
  ::sigemptyset(&pipe_signal);
  ::sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

// Pointers to the texts, ending in a null pointer, for argv and envp.
inline std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace clap_host_test

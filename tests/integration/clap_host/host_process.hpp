// What the clap_host tests start the built host with: an environment that
// keeps every folder the plug-in writes inside the test's folder.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Spawn attributes that start the host with every signal at its default
// action and none blocked, whatever the test's caller ignored (nohup, a
// script's background job ignores SIGINT and SIGQUIT) or blocked; apart from
// `kept`, which the test itself ignores for the host.
class DefaultSignals {
 public:
  explicit DefaultSignals(const std::vector<int>& kept = {}) {
    ::posix_spawnattr_init(&attributes_);
    sigset_t all, none;
    ::sigfillset(&all);
    for (const int signal : kept) ::sigdelset(&all, signal);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~DefaultSignals() { ::posix_spawnattr_destroy(&attributes_); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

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

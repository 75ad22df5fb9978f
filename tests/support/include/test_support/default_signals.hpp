// Spawn attributes that start a child with every signal at its default
// disposition and none blocked, whatever the caller of the test ignored or
// blocked (nohup, a script's background job).
#pragma once

#include <signal.h>
#include <spawn.h>

#include <vector>

namespace test_support {

// Spawn attributes that start the child with every signal at its default
// action and none blocked, whatever the test's caller ignored (nohup, a
// script's background job ignores SIGINT and SIGQUIT) or blocked; apart from
// `kept`, which the test itself ignores for the child.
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
  // Adds spawn flags (POSIX_SPAWN_SETSID, ...) to the two these attributes set.
  void add_flags(short flags) {
    short set = 0;
    ::posix_spawnattr_getflags(&attributes_, &set);
    ::posix_spawnattr_setflags(&attributes_, static_cast<short>(set | flags));
  }
  ~DefaultSignals() { ::posix_spawnattr_destroy(&attributes_); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace test_support

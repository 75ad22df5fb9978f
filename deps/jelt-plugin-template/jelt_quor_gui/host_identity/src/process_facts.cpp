/*
 * Keeps the functions that answer for the process's executable path and system version, and lets a
 * ScopedProcessFacts swap them for its lifetime. The path is asked for on each call, while the
 * version is cached, so a swap must also clear the cache. Where both locks are held, the cache
 * mutex is taken before the facts mutex.
 */
#include "jelt_quor_gui/host_identity/process_facts.hpp"

#include <mutex>
#include <shared_mutex>

#include "jelt_quor_gui/host_identity/host_identity.hpp"
#include "process_facts_internal.hpp"
#include "process_facts_system.hpp"

namespace jelt_quor_gui::host_identity {
namespace {

std::shared_mutex& facts_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

ProcessFacts& current_facts() {
  static ProcessFacts facts = system_process_facts();
  return facts;
}

// The system version is asked for once per process (or per ScopedProcessFacts).
struct OsVersionCache {
  std::mutex mutex;
  bool filled = false;
  std::optional<std::string> value;
};

OsVersionCache& os_version_cache() {
  static OsVersionCache cache;
  return cache;
}

void forget_os_version() {
  auto& cache = os_version_cache();
  std::lock_guard lock(cache.mutex);
  cache.filled = false;
  cache.value.reset();
}

}  // namespace

ProcessFacts system_process_facts() { return ProcessFacts{os::read_executable_path, os::read_os_version}; }

std::optional<std::string> detail::executable_path() {
  std::shared_lock lock(facts_mutex());
  return current_facts().executable_path();
}

std::optional<std::string> query_os_version() {
  auto& cache = os_version_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.filled) {
    std::shared_lock facts_lock(facts_mutex());
    cache.value = current_facts().os_version();
    // Set even when no version came back, so an absent answer is kept too and not asked for again.
    cache.filled = true;
  }
  return cache.value;
}

ScopedProcessFacts::ScopedProcessFacts(ProcessFacts overrides) {
  {
    std::unique_lock lock(facts_mutex());
    previous_ = current_facts();
    // An empty function leaves the current one in place.
    if (overrides.executable_path) current_facts().executable_path = std::move(overrides.executable_path);
    if (overrides.os_version) current_facts().os_version = std::move(overrides.os_version);
  }
  // Runs after the facts lock is released: taking the cache mutex under it would reverse
  // query_os_version's order and could deadlock.
  forget_os_version();
}

ScopedProcessFacts::~ScopedProcessFacts() {
  {
    std::unique_lock lock(facts_mutex());
    current_facts() = std::move(previous_);
  }
  forget_os_version();
}

}  // namespace jelt_quor_gui::host_identity

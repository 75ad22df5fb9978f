#include "jelt_quor_gui/host_identity/process_facts.hpp"

#include <sys/utsname.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "jelt_quor_gui/host_identity/host_identity.hpp"
#include "process_facts_internal.hpp"

namespace jelt_quor_gui::host_identity {
namespace {

std::optional<std::string> read_executable_path() {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return target.native();
}

// Up to three leading dot-separated numbers of the kernel release ("6.1.0-13-amd64" -> "6.1.0").
std::optional<std::string> read_os_version() {
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  const std::string_view release = names.release;
  std::size_t end = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t start = end;
    if (part > 0) {
      if (end >= release.size() || release[end] != '.') break;
      ++start;
    }
    std::size_t stop = start;
    while (stop < release.size() && std::isdigit(static_cast<unsigned char>(release[stop]))) ++stop;
    if (stop == start) break;
    end = stop;
  }
  if (end == 0) return std::nullopt;
  return std::string(release.substr(0, end));
}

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

ProcessFacts system_process_facts() { return ProcessFacts{read_executable_path, read_os_version}; }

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
    cache.filled = true;
  }
  return cache.value;
}

ScopedProcessFacts::ScopedProcessFacts(ProcessFacts overrides) {
  {
    std::unique_lock lock(facts_mutex());
    previous_ = current_facts();
    if (overrides.executable_path) current_facts().executable_path = std::move(overrides.executable_path);
    if (overrides.os_version) current_facts().os_version = std::move(overrides.os_version);
  }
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

/*
 * Numbers threads from 1 as they first ask; relaxed order is enough because only uniqueness of the
 * counter's values matters.
 */
#include "foundation/thread_id.hpp"

#include <atomic>

#include <fmt/format.h>

namespace foundation {

ThreadId current_thread_id() noexcept {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return ThreadId{id};
}

std::string to_string(ThreadId id) { return fmt::format("ThreadId({})", id.value); }

}  // namespace foundation

// Process-unique thread ids: positive integers from an atomic counter,
// assigned on a thread's first use and printed "ThreadId(N)".
#pragma once

#include <cstdint>
#include <string>

namespace foundation {

struct ThreadId {
  std::uint64_t value = 0;
  friend bool operator==(ThreadId, ThreadId) = default;
};

ThreadId current_thread_id() noexcept;
std::string to_string(ThreadId id);  // "ThreadId(7)"

}  // namespace foundation

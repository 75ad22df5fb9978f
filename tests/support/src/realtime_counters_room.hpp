// What each system's side of the realtime counters gives the shared part
// (realtime_counters.cpp): the allocator operator new forwards to, and the
// lock entry points it counts (realtime_counters_posix.cpp,
// realtime_counters_windows.cpp).
#pragma once

#include <cstddef>

namespace test_support::detail {

// Adds one allocation or one lock to the counts while armed.
void count_allocation() noexcept;
void count_lock() noexcept;

// Whether the counters are armed on the calling thread, kept where reading it
// neither allocates nor locks.
bool armed_on_this_thread() noexcept;
void arm_this_thread(bool armed) noexcept;

// True where the C allocation functions count themselves, so operator new
// counts through them.
bool c_allocations_counted() noexcept;

// The system's allocation of `size` bytes (at least 1) aligned to
// `alignment` (0: the default alignment); null when there is no memory.
// release() frees what allocate() gave, `aligned` as it was asked.
void* allocate(std::size_t size, std::size_t alignment) noexcept;
void release(void* p, bool aligned) noexcept;

}  // namespace test_support::detail

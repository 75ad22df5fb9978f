/*
 * Arms RealtimeCounters around known allocations and locks, then compares the totals with a hand
 * count. Counting begins when the object is constructed and ends at stop(), so set-up that
 * allocates or locks has to come before the constructor. count_during() takes the code to measure
 * as a callable instead.
 */
#include "test_support/realtime_counters.hpp"
#include "test_support/sanitizers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace test_support {
namespace {

// Allocation through a pointer the optimiser cannot see through.
void* (*volatile g_new)(std::size_t) = ::operator new;

// Aligned to 64, beyond what plain operator new promises on the usual platforms, so new Wide goes
// through the overloads that take std::align_val_t.
struct alignas(64) Wide {
  char bytes[64];
};

TEST(RealtimeCounters, CountsEveryFormOfOperatorNew) {
  RealtimeCounters counters;
  void* plain = g_new(8);
  ::operator delete(plain);
  delete new int(1);
  delete[] new int[4];
  delete new Wide;
  delete[] new Wide[2];
  delete new (std::nothrow) int(2);
  delete[] new (std::nothrow) int[3];
  ::operator delete (::operator new (16, std::align_val_t{128}, std::nothrow), std::align_val_t{128});
  // One for each of the eight allocations above; the deletes add nothing.
  EXPECT_EQ(counters.stop().allocations, 8u);
}

#if !defined(TEST_SUPPORT_SANITIZER_OWNS_MALLOC)
// The C allocation functions, through pointers the optimiser cannot see through.
void* (*volatile g_malloc)(std::size_t) = std::malloc;
void* (*volatile g_calloc)(std::size_t, std::size_t) = std::calloc;
void* (*volatile g_realloc)(void*, std::size_t) = std::realloc;
void* (*volatile g_aligned_alloc)(std::size_t, std::size_t) = std::aligned_alloc;
int (*volatile g_posix_memalign)(void**, std::size_t, std::size_t) = ::posix_memalign;

TEST(RealtimeCounters, CountsTheCAllocationFunctions) {
  RealtimeCounters counters;
  void* p = g_realloc(g_calloc(2, 8), 64);
  std::free(p);
  std::free(g_malloc(8));
  p = g_aligned_alloc(64, 128);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
  std::free(p);
  ASSERT_EQ(g_posix_memalign(&p, 256, 100), 0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u);
  std::free(p);
  EXPECT_EQ(g_posix_memalign(&p, 3, 100), EINVAL);
  EXPECT_EQ(counters.stop().allocations, 5u);
}
#endif

TEST(RealtimeCounters, AlignedAllocationsHonourTheirAlignment) {
  auto wide = std::make_unique<Wide>();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 64, 0u);
  // The size is no multiple of the alignment; on POSIX allocate() rounds it up for aligned_alloc:
  // (100 + 255) / 256 * 256 = 256.
  void* p = ::operator new (100, std::align_val_t{256});
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u);
  ::operator delete (p, std::align_val_t{256});
}

TEST(RealtimeCounters, CountsMutexAndReaderWriterLocks) {
  std::mutex mutex;
  std::shared_mutex shared;
  const RealtimeCounts counts = count_during([&] {
    { std::lock_guard lock(mutex); }
    if (mutex.try_lock()) mutex.unlock();
    { std::shared_lock lock(shared); }
    { std::unique_lock lock(shared); }
  });
  EXPECT_EQ(counts.allocations, 0u);
  // One each for lock, try_lock, the shared lock and the exclusive lock; unlocking adds nothing.
  // Where a reader-writer lock is built on mutexes, the inner ones must not raise the total.
  EXPECT_EQ(counts.locks, 4u);
}

TEST(RealtimeCounters, CountsNothingOnceStoppedOrBeforeArmed) {
  std::mutex mutex;
  { std::lock_guard lock(mutex); }
  delete new int(0);
  RealtimeCounters counters;
  EXPECT_EQ(counters.counts().allocations, 0u);
  counters.stop();
  delete new int(0);
  { std::lock_guard lock(mutex); }
  EXPECT_EQ(counters.allocations(), 0u);
  EXPECT_EQ(counters.locks(), 0u);
}

// Allocates once on a thread started before the counters are armed.
void allocate_on_other_thread(CountOn scope, RealtimeCounts& seen) {
  // The thread waits by spinning on an atomic because a mutex would add locks of its own, and it
  // starts before arming so that its creation stays out of the totals.
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go.load()) std::this_thread::yield();
    delete new int(0);
  });
  {
    RealtimeCounters counters(scope);
    go = true;
    // Joining before stop() guarantees that the other thread's allocation falls inside the armed
    // period.
    other.join();
    seen = counters.stop();
  }
}

TEST(RealtimeCounters, ThreadScopeIgnoresOtherThreadsAndGlobalScopeSeesThem) {
  RealtimeCounts seen;
  allocate_on_other_thread(CountOn::ThisThread, seen);
  EXPECT_EQ(seen.allocations, 0u);
  allocate_on_other_thread(CountOn::AllThreads, seen);
  // At least one, not exactly one: with all threads counted, allocations the runtime makes for
  // itself may be included.
  EXPECT_GE(seen.allocations, 1u);
}

}  // namespace
}  // namespace test_support

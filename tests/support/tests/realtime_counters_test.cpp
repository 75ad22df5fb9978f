#include "test_support/realtime_counters.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
  EXPECT_EQ(counters.stop().allocations, 8u);
}

TEST(RealtimeCounters, AlignedAllocationsHonourTheirAlignment) {
  auto wide = std::make_unique<Wide>();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 64, 0u);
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
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go.load()) std::this_thread::yield();
    delete new int(0);
  });
  {
    RealtimeCounters counters(scope);
    go = true;
    other.join();
    seen = counters.stop();
  }
}

TEST(RealtimeCounters, ThreadScopeIgnoresOtherThreadsAndGlobalScopeSeesThem) {
  RealtimeCounts seen;
  allocate_on_other_thread(CountOn::ThisThread, seen);
  EXPECT_EQ(seen.allocations, 0u);
  allocate_on_other_thread(CountOn::AllThreads, seen);
  EXPECT_GE(seen.allocations, 1u);
}

}  // namespace
}  // namespace test_support

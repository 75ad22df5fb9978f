/*
 * Calls the C allocation functions while RealtimeCounters is armed and checks both the blocks they
 * return and the number counted; under a sanitizer that owns malloc no test is built here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "test_support/realtime_counters.hpp"
#include "test_support/sanitizers.hpp"

namespace test_support {
namespace {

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
  // Five calls count: calloc, realloc, malloc, aligned_alloc and the first posix_memalign. Frees
  // add nothing, and alignment 3 is refused with EINVAL before count_allocation() is reached.
  EXPECT_EQ(counters.stop().allocations, 5u);
}
#endif

}  // namespace
}  // namespace test_support

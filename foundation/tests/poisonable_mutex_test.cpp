/*
 * Checks that a mutex guarding a value becomes poisoned when its holder leaves by an exception,
 * that later lockers get this as an error, and that they can ignore or clear it. The last test
 * covers the error type and the macro that hands a failed result on to the caller.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/poisonable_mutex.hpp"
#include "foundation/result.hpp"

namespace foundation {
namespace {

TEST(PoisonableMutex, GuardGivesAccessAndReleases) {
  // The arguments go to the vector's constructor: two elements of 7, then the 9 pushed below.
  PoisonableMutex<std::vector<int>> mutex(2, 7);
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(9);
    EXPECT_EQ(mutex.try_lock().error(), LockError::WouldBlock);
  }
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, (std::vector<int>{7, 7, 9}));
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonableMutex, FailureWhileHoldingPoisonsForLaterLockers) {
  PoisonableMutex<int> mutex(1);
  std::thread failing([&] {
    try {
      // Unwinding destroys the guard before the handler runs, and that poisons the mutex. The
      // handler is needed because an exception leaving a thread's function ends the process.
      auto guard = mutex.lock();
      **guard = 2;
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();

  EXPECT_TRUE(mutex.is_poisoned());
  EXPECT_EQ(mutex.lock().error(), LockError::Poisoned);
  EXPECT_EQ(mutex.try_lock().error(), LockError::Poisoned);
  // The lock was released: holders that ignore poison still get in and see the write.
  EXPECT_EQ(*mutex.lock_ignoring_poison(), 2);
  mutex.clear_poison();
  EXPECT_TRUE(mutex.lock().has_value());
}

TEST(PoisonableMutex, GuardTakenWhileUnwindingIsNotPoisonedByThatException) {
  PoisonableMutex<int> mutex(0);
  struct LocksInDestructor {
    PoisonableMutex<int>& mutex;
    // The guard is both taken and released while the exception is already under way, so its holder
    // did not fail and the mutex must stay clean.
    ~LocksInDestructor() { **mutex.lock() += 1; }  // runs while an exception unwinds
  };
  try {
    LocksInDestructor locker{mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
  EXPECT_EQ(*mutex.lock_ignoring_poison(), 1);
}

TEST(PoisonableMutex, TestHookPoisons) {
  PoisonableMutex<std::string> mutex("x");
  mutex.poison_for_testing();
  EXPECT_EQ(mutex.lock().error(), LockError::Poisoned);
}

enum class Kind { Invalid, Internal };
using TestError = KindError<Kind>;

std::expected<int, TestError> half(int value) {
  if (value % 2 != 0) return std::unexpected(TestError{Kind::Invalid, "odd"});
  return value / 2;
}

// quarter(8) goes 8, 4, 2. quarter(6) gets 3 from the first half and fails in the second;
// quarter(3) fails in the first.
std::expected<int, TestError> quarter(int value) {
  const int h = FOUNDATION_TRY(half(value));
  return FOUNDATION_TRY(half(h));
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), (TestError{Kind::Invalid, "odd"}));
  // Only the error is mapped: quarter(4) below keeps its value of 1.
  const auto mapped = map_error(quarter(3), [](TestError e) { return e.message + "!"; });
  EXPECT_EQ(mapped.error(), "odd!");
  EXPECT_EQ(map_error(quarter(4), [](TestError e) { return e.message; }).value(), 1);
}

}  // namespace
}  // namespace foundation

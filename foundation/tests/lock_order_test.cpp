/*
 * Checks the witness that notes in which order named locks are nested and counts an inversion when
 * two names are nested both ways. Each case resets the witness, locks a pair of mutexes in some
 * pattern and reads back the count and the last message. The witness's state is shared by the
 * threads and tests of the process, so a reset comes before each pattern, and the counting tests
 * end with the mode set to Off.
 */
#include "foundation/lock_order.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "foundation/poisonable_mutex.hpp"

namespace foundation {
namespace {

constexpr LockName kFirst{"first"};
constexpr LockName kSecond{"second"};

// Runs `f` on a thread of its own, as another caller of the locks would.
void on_thread(const std::function<void()>& f) { std::thread(f).join(); }

TEST(LockOrder, EveryPairOfNamedLocksKeepsOneOrder) {
  struct Case {
    const char* name;
    std::function<void(PoisonableMutex<int>&, PoisonableMutex<int>&)> run;  // (first, second)
    std::size_t inversions;
  };
  const Case cases[] = {
      {"one order on two threads",
       [](auto& a, auto& b) {
         // The second round repeats the first on a new thread: an order seen before adds no
         // inversion.
         for (int i = 0; i < 2; ++i) {
           on_thread([&] {
             auto ga = a.lock();
             auto gb = b.lock();
           });
         }
       },
       0},
      {"the opposite order on another thread",
       [](auto& a, auto& b) {
         on_thread([&] {
           auto ga = a.lock();
           auto gb = b.lock();
         });
         // on_thread joins, so the first thread has let go of both locks by now and nothing can
         // deadlock. The inversion is found from the order noted earlier, not from a clash.
         on_thread([&] {
           auto gb = b.lock();
           auto ga = a.lock();
         });
       },
       1},
      {"the opposite order, locking regardless of poison",
       [](auto& a, auto& b) {
         {
           auto ga = a.lock();
           auto gb = b.lock_ignoring_poison();
         }
         // Both nestings take their inner lock with lock_ignoring_poison, so the count of 1 shows
         // that this way of locking is noted and checked as well.
         auto gb = b.lock();
         auto ga = a.lock_ignoring_poison();
       },
       1},
      {"one after the other, never nested",
       [](auto& a, auto& b) {
         { auto ga = a.lock(); }
         { auto gb = b.lock(); }
         { auto ga = a.lock(); }
       },
       0},
      {"a try_lock makes no pair, but what is taken while it is held does",
       [](auto& a, auto& b) {
         {
           auto ga = a.lock();
           auto gb = b.try_lock();
           ASSERT_TRUE(gb);
         }
         {
           // The block above noted nothing for "second" under "first", as that was a try_lock.
           // This nesting is therefore the only order known, and the count stays 0.
           auto gb = b.try_lock();
           auto ga = a.lock();
         }
       },
       0},
      {"a try_lock held while the other order is taken",
       [](auto& a, auto& b) {
         {
           auto ga = a.lock();
           auto gb = b.lock();
         }
         // Here "first" then "second" was noted by two plain locks, so taking `a` under the
         // try-locked `b` is the one inversion.
         auto gb = b.try_lock();
         auto ga = a.lock();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the same two names, so orders noted by one case would show up as inversions
    // in the next without this reset.
    lock_order::reset_for_testing(lock_order::Mode::Count);
    PoisonableMutex<int> a(kFirst, 0);
    PoisonableMutex<int> b(kSecond, 0);
    c.run(a, b);
    EXPECT_EQ(lock_order::inversions(), c.inversions);
    if (c.inversions > 0) {
      // The text is the same for each inverting case, since each ends by taking "first" while it
      // holds "second".
      EXPECT_EQ(
          lock_order::last_inversion(),
          R"(lock order inversion: "first" taken while holding "second", and elsewhere "second" taken while holding "first")");
    }
  }
  lock_order::reset_for_testing(lock_order::Mode::Off);
}

TEST(LockOrder, UnnamedLocksLocksOfOneNameAndAnOffWitnessOrderNothing) {
  lock_order::reset_for_testing(lock_order::Mode::Count);
  PoisonableMutex<int> unnamed_a(0), unnamed_b(0);
  PoisonableMutex<int> one(kFirst, 0), other(kFirst, 0);
  auto nest = [](auto& outer, auto& inner) {
    auto go = outer.lock();
    auto gi = inner.lock();
  };
  nest(unnamed_a, unnamed_b);
  nest(unnamed_b, unnamed_a);
  nest(one, other);
  nest(other, one);
  EXPECT_EQ(lock_order::inversions(), 0u);

  lock_order::reset_for_testing(lock_order::Mode::Off);
  // Both orders are nested while the witness is off. After the switch to Count only "second" then
  // "first" is nested, so an inversion there would mean that something from the Off phase had been
  // kept.
  PoisonableMutex<int> a(kFirst, 0), b(kSecond, 0);
  nest(a, b);
  nest(b, a);
  lock_order::reset_for_testing(lock_order::Mode::Count);
  nest(b, a);
  EXPECT_EQ(lock_order::inversions(), 0u);
  lock_order::reset_for_testing(lock_order::Mode::Off);
}

// Takes the two locks in one order, then in the other.
void invert(lock_order::Mode mode) {
  lock_order::reset_for_testing(mode);
  PoisonableMutex<int> a(kFirst, 0);
  PoisonableMutex<int> b(kSecond, 0);
  {
    auto ga = a.lock();
    auto gb = b.lock();
  }
  auto gb = b.lock();
  auto ga = a.lock();
}

TEST(LockOrderDeathTest, AnInversionEndsAFatalRunNamingBothLocks) {
  // The statement runs in a child process, so neither the Fatal mode nor the abort reaches the
  // other tests.
  EXPECT_DEATH(invert(lock_order::Mode::Fatal), R"(lock order inversion: "first" taken while holding "second")");
}

}  // namespace
}  // namespace foundation

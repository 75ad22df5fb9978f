// Counts what the audio thread must never do: every operator new (all forms),
// every C allocation (malloc and its kin, the C library's and the dynamic
// loader's own included; not under a sanitizer, which owns them) and every
// pthread mutex / reader-writer lock taken while armed. Linking
// `realtime_counters` replaces the global operators, the C allocation
// functions and the lock entry points of the whole test program.
#pragma once

#include <cstddef>
#include <utility>

namespace test_support {

enum class CountOn {
  ThisThread,  // only calls made by the thread that armed the counters
  AllThreads,  // calls made by any thread
};

struct RealtimeCounts {
  std::size_t allocations = 0;
  std::size_t locks = 0;
};

// Resets the counts and arms counting for its lifetime.
class RealtimeCounters {
 public:
  explicit RealtimeCounters(CountOn scope = CountOn::ThisThread);
  ~RealtimeCounters();
  RealtimeCounters(const RealtimeCounters&) = delete;
  RealtimeCounters& operator=(const RealtimeCounters&) = delete;

  // Disarms early; the counts stay readable.
  RealtimeCounts stop();

  std::size_t allocations() const;
  std::size_t locks() const;
  RealtimeCounts counts() const { return {allocations(), locks()}; }

 private:
  CountOn scope_;
  bool armed_ = true;
};

// Counts what `f` does on the calling thread.
template <typename F>
RealtimeCounts count_during(F&& f, CountOn scope = CountOn::ThisThread) {
  RealtimeCounters counters(scope);
  std::forward<F>(f)();
  return counters.stop();
}

}  // namespace test_support

// A witness of the order in which threads take named locks, for test runs.
// Each named lock is a class of locks (every instance's device lock is one
// name); the witness remembers, for the whole process, every ordered pair "A
// held while B was taken" and reports B taken while A is held after A was
// taken while B was held, naming both: two such threads could deadlock.
//
// Off unless the process starts with VANTREL_LOCK_ORDER_CHECK set to a
// non-empty value, read once when the library is loaded: then an inversion
// ends the process with foundation::fatal. Off, a named lock costs one load
// of an atomic per lock and unlock; unnamed locks cost nothing.
//
// On, it allocates nothing, takes no lock and makes no system call when a
// thread records or drops a lock it holds (try_lock included): what each
// thread holds lives in a fixed table keyed by the thread's descriptor, not in
// a thread-local, which in a library loaded with dlopen would be allocated on
// a thread's first access. Only a blocking lock taken while another named lock
// is held records a pair, under a mutex of the witness's own. A lock taken
// with try_lock records no pair (it cannot wait), but locks taken after it
// while it is held do. Two locks of one name, held together, are not ordered.
// A condition-variable wait counts its lock as held throughout.
#pragma once

#include <cstddef>
#include <string>

namespace foundation {

// The name of a class of locks; `text` has static storage.
struct LockName {
  const char* text;
};

namespace lock_order {

inline constexpr const char* kVariable = "VANTREL_LOCK_ORDER_CHECK";

enum class Mode {
  Off,
  Count,  // inversions are counted and the last one kept (the witness's own tests)
  Fatal,  // an inversion ends the process
};

// Before a blocking acquisition of `name` by this thread.
void before_lock(const char* name) noexcept;
// After this thread acquired `name`, and before it releases it.
void acquired(const char* name) noexcept;
void released(const char* name) noexcept;

// For the witness's own tests, while this thread holds no named lock: sets the
// mode and forgets every pair and count.
void reset_for_testing(Mode mode) noexcept;
std::size_t inversions() noexcept;
std::string last_inversion();

}  // namespace lock_order
}  // namespace foundation

/*
 * Puts counting wrappers in front of operator new, four pthread lock functions and, unless a
 * sanitizer owns them, the C allocation functions. Each wrapper asks armed() whether to count,
 * then passes the call on: operator new to malloc or aligned_alloc, the C functions to glibc's
 * internal entry points, and the locks to pointers found with dlsym. RealtimeCounters zeroes the
 * two totals and then sets a thread-local or a process-wide flag; stop() clears that flag and
 * reads the totals. The totals are shared by the whole process, so counters whose lifetimes
 * overlap would reset and mix each other's numbers.
 */
#include "test_support/realtime_counters.hpp"
#include "test_support/sanitizers.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<bool> g_armed_everywhere{false};
thread_local bool t_armed = false;
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_locks{0};

// The thread's own flag serves CountOn::ThisThread, the global one CountOn::AllThreads. Relaxed
// order is enough to count, but it does not order the test's own work between threads.
bool armed() { return t_armed || g_armed_everywhere.load(std::memory_order_relaxed); }

void count_allocation() {
  if (armed()) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

// Without a sanitizer, which owns the C allocator, the C allocation functions
// are replaced too (they forward to the C library's own), so the counts
// include what never passes operator new: the C library's and the dynamic
// loader's allocations, such as the thread-local block a thread's first
// access to a dlopen'ed library's thread-local makes. Operator new counts
// through them then.
#if defined(TEST_SUPPORT_SANITIZER_OWNS_MALLOC)
constexpr bool kCountsCAllocations = false;
#else
constexpr bool kCountsCAllocations = true;
#endif

void* counted_alloc(std::size_t size, std::size_t alignment = 0) {
  // Where malloc is replaced, the call below counts itself; counting here as well would make one
  // operator new two allocations.
  if (!kCountsCAllocations) count_allocation();
  // Operator new must not return null for a size of zero, which malloc(0) may do.
  if (size == 0) size = 1;
  // aligned_alloc is given a multiple of the alignment: 100 bytes at alignment 64 become (100 +
  // 63) / 64 * 64 = 128. Alignments that malloc already meets, and the default 0, take the plain
  // path.
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* counted_alloc_nothrow(std::size_t size, std::size_t alignment = 0) noexcept {
  // The nothrow forms share the throwing path and turn its bad_alloc into null; an exception
  // leaving a noexcept function would end the program.
  try {
    return counted_alloc(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

void count_lock() {
  if (armed()) g_locks.fetch_add(1, std::memory_order_relaxed);
}

template <typename Fn>
Fn next_symbol(const char* name) {
  // RTLD_NEXT searches the objects after this one, so the wrapper finds the library's function and
  // not itself. The result is null when there is none.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
using LockFn = int (*)(pthread_mutex_t*);
using RwLockFn = int (*)(pthread_rwlock_t*);

LockFn next_mutex_lock() {
  // Looked up on the first call and kept, so a lock taken before g_resolved_early is set still
  // finds its target.
  static const LockFn next = next_symbol<LockFn>("pthread_mutex_lock");
  return next;
}
LockFn next_mutex_trylock() {
  static const LockFn next = next_symbol<LockFn>("pthread_mutex_trylock");
  return next;
}
RwLockFn next_rwlock_rdlock() {
  static const RwLockFn next = next_symbol<RwLockFn>("pthread_rwlock_rdlock");
  return next;
}
RwLockFn next_rwlock_wrlock() {
  static const RwLockFn next = next_symbol<RwLockFn>("pthread_rwlock_wrlock");
  return next;
}

// Resolved before any test runs, so no lookup happens while counting; a
// program that cannot forward its locks stops at once.
const bool g_resolved_early = [] {
  // Calling each accessor fills its static pointer. The wrappers call these pointers without a
  // null test, so this check has to cover every one of them.
  if (!next_mutex_lock() || !next_mutex_trylock() || !next_rwlock_rdlock() || !next_rwlock_wrlock()) {
    std::fputs("realtime_counters: cannot find the pthread lock functions\n", stderr);
    std::abort();
  }
  return true;
}();

std::size_t raw(std::align_val_t a) { return static_cast<std::size_t>(a); }

}  // namespace

// The forms differ only in the alignment they pass and in how they report failure, by exception or
// by null.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc(size, raw(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc(size, raw(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc_nothrow(size); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_alloc_nothrow(size, raw(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_alloc_nothrow(size, raw(a));
}
// Memory from both malloc and aligned_alloc is released with free, so every form of delete can
// ignore size and alignment. Releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#if !defined(TEST_SUPPORT_SANITIZER_OWNS_MALLOC)
extern "C" {
// glibc's own names for its allocator. Calling them directly needs no dlsym, which may itself
// allocate and so come back into these wrappers.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

// Default visibility lets calls from shared libraries bind to this definition too, even in a build
// that hides symbols.
__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  count_allocation();
  return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
  count_allocation();
  return __libc_calloc(count, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, std::size_t size) {
  // Each call counts as one allocation, even when the block shrinks or stays in place.
  count_allocation();
  return __libc_realloc(p, size);
}
__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count_allocation();
  // Goes straight to glibc and not through memalign above, which would count the call a second
  // time.
  return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  // With 8-byte pointers, 4 fails the first test and 24 the second, since 24 & 23 is 16. A refused
  // call is not counted, and the error is returned with `out` untouched.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  count_allocation();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

// Every mutex and reader-writer lock of the process passes through these.
extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m) {
  count_lock();
  return next_mutex_lock()(m);
}
extern "C" __attribute__((visibility("default"))) int pthread_mutex_trylock(pthread_mutex_t* m) {
  // Counted before the attempt, so a trylock that finds the mutex busy counts as well.
  count_lock();
  return next_mutex_trylock()(m);
}
extern "C" __attribute__((visibility("default"))) int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  count_lock();
  return next_rwlock_rdlock()(l);
}
extern "C" __attribute__((visibility("default"))) int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  count_lock();
  return next_rwlock_wrlock()(l);
}

namespace test_support {

RealtimeCounters::RealtimeCounters(CountOn scope) : scope_(scope) {
  // The totals are cleared before arming; in the other order, a call counted by another thread in
  // between would be lost.
  g_allocations.store(0);
  g_locks.store(0);
  if (scope_ == CountOn::ThisThread) {
    t_armed = true;
  } else {
    g_armed_everywhere.store(true);
  }
}

RealtimeCounters::~RealtimeCounters() { stop(); }

RealtimeCounts RealtimeCounters::stop() {
  // The destructor calls this again after an early stop, and `armed_` makes that second call
  // harmless. With CountOn::ThisThread it must run on the thread that built the object, because
  // `t_armed` belongs to that thread.
  if (armed_) {
    if (scope_ == CountOn::ThisThread) {
      t_armed = false;
    } else {
      g_armed_everywhere.store(false);
    }
    armed_ = false;
  }
  return counts();
}

// Reads the live total, which stays until the next RealtimeCounters clears it.
std::size_t RealtimeCounters::allocations() const { return g_allocations.load(); }
std::size_t RealtimeCounters::locks() const { return g_locks.load(); }

}  // namespace test_support

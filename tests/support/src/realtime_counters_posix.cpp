// The POSIX side of the realtime counters: the C allocation functions and the
// pthread lock entry points of the whole program are replaced, and forward to
// the C library's own.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "realtime_counters_room.hpp"
#include "test_support/sanitizers.hpp"

using test_support::detail::count_allocation;
using test_support::detail::count_lock;

namespace {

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

template <typename Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
using LockFn = int (*)(pthread_mutex_t*);
using RwLockFn = int (*)(pthread_rwlock_t*);

LockFn next_mutex_lock() {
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
  if (!next_mutex_lock() || !next_mutex_trylock() || !next_rwlock_rdlock() || !next_rwlock_wrlock()) {
    std::fputs("realtime_counters: cannot find the pthread lock functions\n", stderr);
    std::abort();
  }
  return true;
}();

}  // namespace

namespace test_support::detail {

namespace {
thread_local bool t_armed = false;
}  // namespace

bool armed_on_this_thread() noexcept { return t_armed; }
void arm_this_thread(bool armed) noexcept { t_armed = armed; }

bool c_allocations_counted() noexcept { return kCountsCAllocations; }

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  return alignment != 0 ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                        : std::malloc(size);
}

void release(void* p, bool) noexcept { std::free(p); }

}  // namespace test_support::detail

#if !defined(TEST_SUPPORT_SANITIZER_OWNS_MALLOC)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  count_allocation();
  return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
  count_allocation();
  return __libc_calloc(count, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, std::size_t size) {
  count_allocation();
  return __libc_realloc(p, size);
}
__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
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

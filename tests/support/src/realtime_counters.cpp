#include "test_support/realtime_counters.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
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

bool armed() { return t_armed || g_armed_everywhere.load(std::memory_order_relaxed); }

void* counted_alloc(std::size_t size, std::size_t alignment = 0) {
  if (armed()) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* counted_alloc_nothrow(std::size_t size, std::size_t alignment = 0) noexcept {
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

std::size_t raw(std::align_val_t a) { return static_cast<std::size_t>(a); }

}  // namespace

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

namespace test_support {

RealtimeCounters::RealtimeCounters(CountOn scope) : scope_(scope) {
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

std::size_t RealtimeCounters::allocations() const { return g_allocations.load(); }
std::size_t RealtimeCounters::locks() const { return g_locks.load(); }

}  // namespace test_support

// The Windows side of the realtime counters. The C runtime's allocator cannot
// be replaced in a statically linked program, so operator new counts for
// itself; the pthread lock entry points (under std::mutex and
// std::shared_mutex with winpthreads) are wrapped at link time
// (-Wl,--wrap=<name>, set where the counters are built), each forwarding to
// the library's own (__real_<name>); so is the reader-writer unlock, which
// takes a mutex of its own. The per-thread flag lives in a Win32 TLS
// slot: g++'s thread_local here is emulated, and its first use on a thread
// takes a lock, which would be counted and come back here.
#include <pthread.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "realtime_counters_room.hpp"

namespace test_support::detail {

namespace {
// TLS_OUT_OF_INDEXES until the program's static initialisation allocates the
// slot; nothing is armed before then.
std::atomic<DWORD> g_armed_slot{TLS_OUT_OF_INDEXES};
const bool g_slot_allocated = [] {
  g_armed_slot.store(TlsAlloc());
  return true;
}();
}  // namespace

bool armed_on_this_thread() noexcept {
  const DWORD slot = g_armed_slot.load(std::memory_order_relaxed);
  return slot != TLS_OUT_OF_INDEXES && TlsGetValue(slot) != nullptr;
}

void arm_this_thread(bool armed) noexcept {
  const DWORD slot = g_armed_slot.load(std::memory_order_relaxed);
  if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, armed ? reinterpret_cast<void*>(1) : nullptr);
}

bool c_allocations_counted() noexcept { return false; }

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  return alignment != 0 ? _aligned_malloc(size, alignment) : std::malloc(size);
}

void release(void* p, bool aligned) noexcept {
  if (aligned) {
    _aligned_free(p);
  } else {
    std::free(p);
  }
}

}  // namespace test_support::detail

namespace {

// The lock calls the calling thread is inside: winpthreads builds its
// reader-writer locks on its mutexes, and a mutex taken inside a reader-writer
// lock's own call (its unlock's included) is part of that call, not one the
// program asked for.
std::atomic<DWORD> g_depth_slot{TLS_OUT_OF_INDEXES};
const bool g_depth_slot_allocated = [] {
  g_depth_slot.store(TlsAlloc());
  return true;
}();

template <typename Lock, typename Object>
int inside(bool counts, Lock real, Object* object) {
  const DWORD slot = g_depth_slot.load(std::memory_order_relaxed);
  if (slot == TLS_OUT_OF_INDEXES) return real(object);
  const auto depth = reinterpret_cast<std::uintptr_t>(TlsGetValue(slot));
  if (counts && depth == 0) test_support::detail::count_lock();
  TlsSetValue(slot, reinterpret_cast<void*>(depth + 1));
  const int result = real(object);
  TlsSetValue(slot, reinterpret_cast<void*>(depth));
  return result;
}

}  // namespace

extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* m);
int __real_pthread_mutex_trylock(pthread_mutex_t* m);
int __real_pthread_rwlock_rdlock(pthread_rwlock_t* l);
int __real_pthread_rwlock_wrlock(pthread_rwlock_t* l);
int __real_pthread_rwlock_unlock(pthread_rwlock_t* l);

int __wrap_pthread_mutex_lock(pthread_mutex_t* m) { return inside(true, __real_pthread_mutex_lock, m); }
int __wrap_pthread_mutex_trylock(pthread_mutex_t* m) { return inside(true, __real_pthread_mutex_trylock, m); }
int __wrap_pthread_rwlock_rdlock(pthread_rwlock_t* l) { return inside(true, __real_pthread_rwlock_rdlock, l); }
int __wrap_pthread_rwlock_wrlock(pthread_rwlock_t* l) { return inside(true, __real_pthread_rwlock_wrlock, l); }
int __wrap_pthread_rwlock_unlock(pthread_rwlock_t* l) { return inside(false, __real_pthread_rwlock_unlock, l); }
}

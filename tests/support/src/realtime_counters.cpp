#include "test_support/realtime_counters.hpp"

#include <atomic>
#include <new>

#include "realtime_counters_room.hpp"

namespace test_support::detail {
namespace {

std::atomic<bool> g_armed_everywhere{false};
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_locks{0};

bool armed() { return armed_on_this_thread() || g_armed_everywhere.load(std::memory_order_relaxed); }

}  // namespace

void count_allocation() noexcept {
  if (armed()) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void count_lock() noexcept {
  if (armed()) g_locks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace test_support::detail

namespace {

namespace detail = test_support::detail;

void* counted_alloc(std::size_t size, std::size_t alignment = 0) {
  if (!detail::c_allocations_counted()) detail::count_allocation();
  void* p = detail::allocate(size == 0 ? 1 : size, alignment > alignof(std::max_align_t) ? alignment : 0);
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

std::size_t raw(std::align_val_t a) { return static_cast<std::size_t>(a); }
bool over_aligned(std::align_val_t a) { return raw(a) > alignof(std::max_align_t); }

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
void operator delete(void* p) noexcept { detail::release(p, false); }
void operator delete[](void* p) noexcept { detail::release(p, false); }
void operator delete(void* p, std::size_t) noexcept { detail::release(p, false); }
void operator delete[](void* p, std::size_t) noexcept { detail::release(p, false); }
void operator delete(void* p, std::align_val_t a) noexcept { detail::release(p, over_aligned(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { detail::release(p, over_aligned(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { detail::release(p, over_aligned(a)); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { detail::release(p, over_aligned(a)); }
void operator delete(void* p, const std::nothrow_t&) noexcept { detail::release(p, false); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { detail::release(p, false); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  detail::release(p, over_aligned(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  detail::release(p, over_aligned(a));
}

namespace test_support {

RealtimeCounters::RealtimeCounters(CountOn scope) : scope_(scope) {
  detail::g_allocations.store(0);
  detail::g_locks.store(0);
  if (scope_ == CountOn::ThisThread) {
    detail::arm_this_thread(true);
  } else {
    detail::g_armed_everywhere.store(true);
  }
}

RealtimeCounters::~RealtimeCounters() { stop(); }

RealtimeCounts RealtimeCounters::stop() {
  if (armed_) {
    if (scope_ == CountOn::ThisThread) {
      detail::arm_this_thread(false);
    } else {
      detail::g_armed_everywhere.store(false);
    }
    armed_ = false;
  }
  return counts();
}

std::size_t RealtimeCounters::allocations() const { return detail::g_allocations.load(); }
std::size_t RealtimeCounters::locks() const { return detail::g_locks.load(); }

}  // namespace test_support

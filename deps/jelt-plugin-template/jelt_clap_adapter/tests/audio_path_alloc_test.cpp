// Steady-state processing allocates nothing and takes no lock: every
// operator new and every pthread mutex lock of the armed thread is counted.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"
#include "jelt_clap_adapter/testing/test_product.hpp"

namespace {
thread_local bool t_armed = false;
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_locks{0};

void* counted_alloc(std::size_t size, std::size_t alignment = 0) {
  if (t_armed) g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

template <typename Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
using LockFn = int (*)(pthread_mutex_t*);
using RwLockFn = int (*)(pthread_rwlock_t*);
void count_lock() {
  if (t_armed) g_locks.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// The replaced operators pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// Every mutex and reader-writer lock of the process passes through these.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  static const LockFn next = next_symbol<LockFn>("pthread_mutex_lock");
  count_lock();
  return next(m);
}
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
  static const LockFn next = next_symbol<LockFn>("pthread_mutex_trylock");
  count_lock();
  return next(m);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  static const RwLockFn next = next_symbol<RwLockFn>("pthread_rwlock_rdlock");
  count_lock();
  return next(l);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  static const RwLockFn next = next_symbol<RwLockFn>("pthread_rwlock_wrlock");
  count_lock();
  return next(l);
}

namespace kit = jelt_clap_adapter::testing;

namespace {

struct Armed {
  Armed() { t_armed = true; }
  ~Armed() { t_armed = false; }
};

TEST(AudioPath, SteadyStateAllocatesNothingAndTakesNoLock) {
  kit::TestLibrary library;
  kit::FakeHost host;
  library.script()->output_params_per_block = 4;
  const clap_plugin_t* plugin = library.create(host.host());
  ASSERT_TRUE(plugin->init(plugin));
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));

  const std::vector<std::uint8_t> sysex(200, 0x11);
  kit::FakeInputEvents in;
  for (std::uint32_t i = 0; i < 64; ++i) in.add(kit::param_value_event(i * 4, i % 10, 0.5));
  in.add(kit::note_event(CLAP_EVENT_NOTE_ON, 5, 60)).add(kit::midi_event(6, 0xB0, 1, 2));
  in.add(kit::sysex_event(7, sysex)).add(kit::transport_event(128, 120, 4, 2));
  kit::FakeOutputEvents out(1024, 1 << 20);
  kit::FakeBlock block32(256, {2}, {2}, false);
  kit::FakeBlock block64(256, {2}, {2}, true);
  block32.transport = kit::transport_event(0, 120, 0, 0);
  block64.transport = block32.transport;
  block32.bind(in.list(), out.list());
  block64.bind(in.list(), out.list());

  std::size_t allocations = 0, locks = 0;
  std::thread audio([&] {
    // Warm-up: first-use work of the thread (ids, markers) happens here.
    plugin->process(plugin, &block32.process);
    plugin->process(plugin, &block64.process);
    params->flush(plugin, in.list(), out.list());
    out.clear();
    g_allocations = 0;
    g_locks = 0;
    {
      Armed armed;
      for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(plugin->process(plugin, &block32.process), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
        EXPECT_EQ(plugin->process(plugin, &block64.process), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
        params->flush(plugin, in.list(), out.list());
        plugin->reset(plugin);
        plugin->start_processing(plugin);
      }
    }
    allocations = g_allocations;
    locks = g_locks;
  });
  audio.join();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
  EXPECT_EQ(library.script()->sysex_bytes, 200u);
  EXPECT_EQ(out.size(), 800u);
  plugin->destroy(plugin);
}

TEST(AudioPath, CountersSeeAllocationsAndLocks) {
  std::mutex mutex;
  g_allocations = 0;
  g_locks = 0;
  {
    Armed armed;
    auto* p = new int(1);
    delete p;
    std::lock_guard lock(mutex);
  }
  EXPECT_EQ(g_allocations, 1u);
  EXPECT_EQ(g_locks, 1u);
}

}  // namespace

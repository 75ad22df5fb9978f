// The audio thread's side of logging: pushing a record neither allocates nor locks.
// The replaced operators pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "internal.hpp"
#include "jelt_log/file_logger.hpp"
#include "jelt_log/rt_log.hpp"
#include "support.hpp"

namespace {

thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_locks = 0;

void* counted_alloc(std::size_t size, std::size_t alignment = 0) {
  if (t_counting) ++t_allocations;
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                  : std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

using LockFn = int (*)(pthread_mutex_t*);
using RwLockFn = int (*)(pthread_rwlock_t*);

template <typename Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// Every mutex and reader-writer lock of the process passes through these.
extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m) {
  static const LockFn next = next_symbol<LockFn>("pthread_mutex_lock");
  if (t_counting) ++t_locks;
  return next(m);
}
extern "C" __attribute__((visibility("default"))) int pthread_mutex_trylock(pthread_mutex_t* m) {
  static const LockFn next = next_symbol<LockFn>("pthread_mutex_trylock");
  if (t_counting) ++t_locks;
  return next(m);
}
extern "C" __attribute__((visibility("default"))) int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  static const RwLockFn next = next_symbol<RwLockFn>("pthread_rwlock_rdlock");
  if (t_counting) ++t_locks;
  return next(l);
}
extern "C" __attribute__((visibility("default"))) int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  static const RwLockFn next = next_symbol<RwLockFn>("pthread_rwlock_wrlock");
  if (t_counting) ++t_locks;
  return next(l);
}

namespace jelt_log {
namespace {

using foundation::log::Level;

struct Counted {
  std::size_t allocations;
  std::size_t locks;
};

template <typename F>
Counted count_during(F&& f) {
  t_allocations = 0;
  t_locks = 0;
  t_counting = true;
  f();
  t_counting = false;
  return {t_allocations, t_locks};
}

TEST(RealTimeLogging, PushingNeitherAllocatesNorLocks) {
  testing::use_utc();
  testing::TempDir dir;
  testing::StderrToFile quiet("/dev/null");
  foundation::ScopedSeams seams(testing::environment({{"JELT_LOG_DIR", dir.path().string()}, {"JELT_LOG", "debug"}}));

  // The counters see what they are meant to see.
  std::mutex probe;
  const Counted probed = count_during([&] {
    std::lock_guard lock(probe);
    delete new int(1);
  });
  ASSERT_EQ(probed.allocations, 1u);
  ASSERT_EQ(probed.locks, 1u);

  const FileLoggerHandle logger = FileLogger::acquire(FileLogger::shared({{}, "Vantrel Pro"}));
  ASSERT_NE(logger, nullptr);
  JLOG_INFO("vantrel", "formatter built");

  const std::string long_text(400, 'x');
  const Counted pushed = count_during([&] {
    for (int i = 0; i < 1000; ++i) {
      if (rt_log_enabled(Level::Warn, "jelt_clap_adapter::abi::plugin_callbacks"))
        rt_log_push(Level::Warn, "jelt_clap_adapter::abi::plugin_callbacks", "plugin.process: processor is busy");
      JRT_LOG(Level::Debug, "jelt_clap_adapter::abi", "processor.busy clear pd={} fd={} {}", i, 2 * i, 0.5);
      JRT_LOG(Level::Error, "jelt_clap_adapter::abi::ffi", "{}", long_text);
      JRT_LOG(Level::Trace, "jelt_clap_adapter::abi", "filtered {}", i);
    }
  });
  EXPECT_EQ(pushed.allocations, 0u);
  EXPECT_EQ(pushed.locks, 0u);

  ASSERT_TRUE(flush_file_logger());
  FileLogger::release(logger);
  const std::string text = testing::read_file(dir.path() / "Vantrel Pro Latest.log");
  EXPECT_NE(text.find("[rt] seq=2999 " + long_text.substr(0, 256) + "\n"), std::string::npos);
  EXPECT_NE(text.find("DEBUG jelt_clap_adapter::abi] [rt] seq=2998 processor.busy clear pd=999 fd=1998 0.5\n"),
            std::string::npos);
  EXPECT_EQ(text.find("filtered"), std::string::npos);
}

}  // namespace
}  // namespace jelt_log

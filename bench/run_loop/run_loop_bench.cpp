// Run-loop costs: cross-thread send-to-run latency, posted closure
// throughput, pending one-shot timers and block_on wake latency.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "run_loop/run_loop.hpp"
#include "win32_shim/testing.hpp"
#include "win32_shim/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using run_loop::RunLoop;

// A closure sent from another thread, measured from send to run.
void BM_CrossThreadSendToRun(benchmark::State& state) {
  auto loop = RunLoop::init().value();
  auto sender = loop->new_sender();
  std::atomic<int> requested{0};
  std::atomic<bool> stop{false};
  // A plain variable: the other thread writes it before sending, and this thread reads it only
  // after a dispatch.
  Clock::time_point sent_at;
  std::thread other([&] {
    int served = 0;
    while (!stop.load(std::memory_order_acquire)) {
      // `requested` counts up and `served` follows it, so each request yields one closure: at
      // requested 3 and served 2 the thread sends once, then yields until requested is 4.
      if (requested.load(std::memory_order_acquire) == served) {
        std::this_thread::yield();
        continue;
      }
      ++served;
      sent_at = Clock::now();
      sender.send([] {});
    }
  });
  for (auto _ : state) {
    requested.fetch_add(1, std::memory_order_release);
    // The other thread's closure has run once a message was dispatched.
    const auto before = win32_shim::counters().dispatched_messages;
    MSG msg{};
    // Messages are dispatched here, on this thread, so a closure sent before `before` was read is
    // still waiting and still raises the count.
    while (win32_shim::counters().dispatched_messages == before) {
      // MWMO_INPUTAVAILABLE also returns for messages already in the queue; the 100 ms limit only
      // makes the loop check the count again.
      MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    const auto elapsed = std::chrono::duration<double>(Clock::now() - sent_at).count();
    // Manual time leaves out the handover of the request to the other thread, since the clock
    // starts at sent_at.
    state.SetIterationTime(elapsed);
  }
  stop = true;
  // The thread uses the sender and this function's locals by reference, so it must end before the
  // loop is released and they go.
  other.join();
  RunLoop::release();
}
BENCHMARK(BM_CrossThreadSendToRun)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 10,000 closures sent on the loop thread, then run by the host's loop.
void BM_TenThousandPostedClosures(benchmark::State& state) {
  auto loop = RunLoop::init().value();
  auto sender = loop->new_sender();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) sender.send([&sum, i] { sum += static_cast<std::uint64_t>(i); });
    // Draining the queue inside the timed part counts the running as well as the sending, and each
    // round adds 49,995,000 to the sum.
    win32_shim::pump_until_idle();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 10'000);
  RunLoop::release();
}
BENCHMARK(BM_TenThousandPostedClosures)->Unit(benchmark::kMillisecond);

// 1,000 pending one-shot timers: schedule them all, then fire them all.
void BM_ThousandPendingTimers(benchmark::State& state) {
  win32_shim::ManualClock clock;
  auto loop = RunLoop::init().value();
  int fired = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1'000; ++i) {
      // Delays run from 10 to 1,009 ms, so the 1,100 ms step below passes the last one; the manual
      // clock means no real waiting.
      loop->schedule(std::chrono::milliseconds(10 + i), [&fired] { ++fired; })->detach();
    }
    clock.advance(std::chrono::milliseconds(1'100));
    win32_shim::pump_until_idle();
  }
  benchmark::DoNotOptimize(fired);
  state.SetItemsProcessed(state.iterations() * 1'000);
  RunLoop::release();
}
BENCHMARK(BM_ThousandPendingTimers)->Unit(benchmark::kMillisecond);

// block_on waiting; a running helper thread wakes the future; measured from wake to poll.
void BM_BlockOnWakeLatency(benchmark::State& state) {
  auto loop = RunLoop::init().value();
  std::mutex mutex;
  foundation::async::Waker pending_waker;
  std::atomic<bool> has_request{false};
  std::atomic<bool> ready{false};
  std::atomic<bool> stop{false};
  Clock::time_point woken_at;
  std::thread helper([&] {
    while (!stop.load(std::memory_order_acquire)) {
      if (!has_request.load(std::memory_order_acquire)) {
        std::this_thread::yield();
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));  // let block_on start waiting
      foundation::async::Waker waker;
      {
        std::lock_guard lock(mutex);
        // The waker is moved out under the lock and woken after it is released.
        waker = std::move(pending_waker);
      }
      // Cleared before the wake: the wake can let the next round post its request at once, and
      // clearing later would erase it, leaving block_on waiting.
      has_request.store(false, std::memory_order_release);
      // Written before the release store to `ready`, so a poll that sees `ready` also sees this
      // time.
      woken_at = Clock::now();
      ready.store(true, std::memory_order_release);
      waker.wake();
    }
  });
  for (auto _ : state) {
    ready = false;
    double elapsed = 0;
    loop->block_on(foundation::async::Future<void>(
        foundation::async::poll_fn([&](foundation::async::Context& cx) -> foundation::async::Poll<void> {
          // The first poll of a round normally finds false and parks its waker; the poll after the
          // wake finds true and takes the time.
          if (ready.load(std::memory_order_acquire)) {
            elapsed = std::chrono::duration<double>(Clock::now() - woken_at).count();
            return foundation::async::Poll<void>::ready();
          }
          {
            std::lock_guard lock(mutex);
            pending_waker = cx.waker().clone();
          }
          // Set only once the waker is stored, or the helper could take an empty one and wake
          // nothing.
          has_request.store(true, std::memory_order_release);
          return foundation::async::pending;
        })));
    state.SetIterationTime(elapsed);
  }
  // The last block_on has returned, so no request is left for the helper to serve when it stops.
  stop = true;
  helper.join();
  RunLoop::release();
}
BENCHMARK(BM_BlockOnWakeLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

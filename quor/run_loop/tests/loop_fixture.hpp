// Shared pieces of the run-loop tests: the calling thread plays the host's
// main thread and pumps the shim's queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "foundation/async.hpp"
#include "foundation/log_capture.hpp"
#include "run_loop/run_loop.hpp"
#include "win32_shim/testing.hpp"

namespace run_loop_test {

using foundation::async::Context;
using foundation::async::Future;
using foundation::async::Poll;
using foundation::async::Waker;
using run_loop::RunLoop;
using run_loop::RunLoopError;

// Each test starts and ends without a loop in the process.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(RunLoop::is_loop_thread());
    ASSERT_FALSE(RunLoop::main_thread_sender().has_value());
  }
  void TearDown() override {
    while (RunLoop::is_loop_thread()) RunLoop::release();
    win32_shim::pump_until_idle();
  }
  std::shared_ptr<RunLoop> init() {
    auto loop = RunLoop::init();
    EXPECT_TRUE(loop.has_value());
    return loop.value_or(nullptr);
  }
};

// A future that counts its polls, keeps the latest waker and is ready once
// `ready` is set (or at once when `ready_after` polls were made).
struct Probe {
  std::atomic<int> polls{0};
  std::atomic<bool> ready{false};
  int ready_after = -1;
  Waker waker;
  std::atomic<bool> destroyed{false};
};

inline Future<void> probe_future(std::shared_ptr<Probe> probe) {
  struct Guard {
    std::shared_ptr<Probe> probe;
    ~Guard() {
      if (probe) probe->destroyed = true;
    }
    Guard(std::shared_ptr<Probe> p) : probe(std::move(p)) {}
    Guard(Guard&& other) noexcept : probe(std::move(other.probe)) {}
  };
  return foundation::async::poll_fn([guard = Guard(std::move(probe))](Context& cx) -> Poll<void> {
    auto& p = *guard.probe;
    const int polls = ++p.polls;
    p.waker = cx.waker().clone();
    if (p.ready || (p.ready_after > 0 && polls >= p.ready_after)) return Poll<void>::ready();
    return foundation::async::pending;
  });
}

}  // namespace run_loop_test

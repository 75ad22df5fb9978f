/*
 * Exercises the pool from the test's own thread: jobs go in by spawning or direct enqueueing, and
 * results come back by polling handles to completion. Gates hold jobs inside workers so that the
 * started and queued counts can be checked at a known moment, while yielding spins wait for states
 * the workers reach in their own time. Later cases cover work that throws, threads that cannot
 * start, exceptions that escape a job and a pool released by its own worker.
 */
#include "drovik_worker_pool/worker_pool.hpp"

#include <pthread.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log_capture.hpp"

namespace drovik_worker_pool {
namespace {

// Blocks the calling thread until the job's result is ready, rethrowing its failure; the lambda
// may hold the handle by reference because block_on returns only afterwards.
template <typename R>
R wait_for(JobHandle<R>& handle) {
  return async::block_on(
      async::Future<R>(async::poll_fn([&](async::Context& context) { return await_job(handle, context); })));
}

// Spins (yielding) until the condition holds.
template <typename Condition>
void eventually(Condition condition) {
  while (!condition()) std::this_thread::yield();
}

// A gate that blocking jobs wait on until the test opens it.
struct Gate {
  std::promise<void> promise;
  // Shared so that several jobs can each wait on their own copy; it must stay declared after the
  // promise it is made from.
  std::shared_future<void> future = promise.get_future().share();
  // Call at most once per gate: a second set_value throws std::future_error.
  void open() { promise.set_value(); }
};

TEST(WorkerPoolTest, SharedPoolStartsEmptyAndLivesWhileHeld) {
  std::weak_ptr<WorkerPool> first;
  {
    auto pool = shared_pool();
    first = pool;
    EXPECT_EQ(pool->started_workers(), 0u);
    EXPECT_EQ(shared_pool(), pool);

    auto handle = spawn([] { return 42; });
    EXPECT_EQ(wait_for(handle), 42);
    EXPECT_EQ(pool->started_workers(), 1u);
  }
  // Workers hold only the pool's state, not the pool, so even a live worker does not keep it from
  // expiring.
  EXPECT_TRUE(first.expired());
  auto next = shared_pool();
  EXPECT_EQ(next->started_workers(), 0u);
}

TEST(WorkerPoolTest, StartsWorkersOnlyWhenIdleOnesAreTooFew) {
  auto pool = WorkerPool::create();
  Gate gate;
  auto first = spawn_on(pool, [f = gate.future] {
    f.wait();
    return 1;
  });
  auto second = spawn_on(pool, [f = gate.future] {
    f.wait();
    return 2;
  });
  // Exact whether or not the first job has been taken: the queue then holds one or two jobs with
  // no idle worker, and both cases start a thread.
  EXPECT_EQ(pool->started_workers(), 2u);
  gate.open();
  EXPECT_EQ(wait_for(first), 1);
  EXPECT_EQ(wait_for(second), 2);

  // A result can arrive before its worker is waiting again. With two idle and one job queued, 2 <
  // 1 is false, so no third thread starts.
  eventually([&] { return pool->idle_workers() == 2; });
  auto third = spawn_on(pool, [] { return 3; });
  EXPECT_EQ(wait_for(third), 3);
  EXPECT_EQ(pool->started_workers(), 2u);
}

TEST(WorkerPoolTest, AtTheLimitJobsWaitInOrder) {
  auto pool = WorkerPool::create(1);
  Gate gate;
  std::mutex order_mutex;
  std::vector<int> order;
  auto blocker = spawn_on(pool, [f = gate.future] {
    f.wait();
    return 0;
  });
  // Once the queue is empty the only worker is inside the blocker, so the next three jobs must all
  // stay queued.
  eventually([&] { return pool->queued_jobs() == 0; });
  std::vector<JobHandle<int>> queued;
  for (int i = 1; i <= 3; ++i) {
    queued.push_back(spawn_on(pool, [i, &order, &order_mutex] {
      std::lock_guard lock(order_mutex);
      order.push_back(i);
      return i;
    }));
  }
  EXPECT_EQ(pool->started_workers(), 1u);
  EXPECT_EQ(pool->queued_jobs(), 3u);
  gate.open();
  for (auto& handle : queued) wait_for(handle);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pool->started_workers(), 1u);
}

// With workers to spare, a sequence's later jobs still wait for a slow first
// one; a withdrawn job is skipped, and a refused worker fails the waiting ones.
TEST(WorkerPoolTest, ASequenceRunsItsJobsOneAtATimeInSpawnOrder) {
  auto pool = WorkerPool::create();
  auto sequence = JobSequence::create();
  Gate gate;
  std::mutex order_mutex;
  std::vector<int> order;
  const auto record = [&](int i) {
    std::lock_guard lock(order_mutex);
    order.push_back(i);
    return i;
  };
  std::vector<JobHandle<int>> handles;
  handles.push_back(spawn_in(sequence, pool, [&, f = gate.future] {
    f.wait();
    return record(1);
  }));
  for (int i = 2; i <= 4; ++i) handles.push_back(spawn_in(sequence, pool, [&, i] { return record(i); }));
  {
    // Dropping the handle at the end of this scope withdraws the job while the first one still
    // blocks the sequence, so 99 is never recorded.
    auto withdrawn = spawn_in(sequence, pool, [&] { return record(99); });
  }
  auto other = spawn_on(pool, [] { return 7; });
  EXPECT_EQ(wait_for(other), 7);  // the pool itself is not held up
  gate.open();
  for (auto& handle : handles) wait_for(handle);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  // The sequence's runner may or may not have finished by now: it either picks this job up itself
  // or a new runner is enqueued.
  handles.push_back(spawn_in(sequence, pool, [&] { return record(5); }));
  EXPECT_EQ(wait_for(handles.back()), 5);

  auto refusing = WorkerPool::create();
  // The refused runner receives the failure and passes it on to the jobs waiting in its sequence.
  testing::ScopedThreadStartFailure refuse;
  auto refused = spawn_in(JobSequence::create(), refusing, [] { return 1; });
  EXPECT_THROW(wait_for(refused), WorkerPoolError);
}

TEST(WorkerPoolTest, DroppedHandleCancelsAQueuedJob) {
  auto pool = WorkerPool::create(1);
  Gate gate;
  std::atomic<bool> ran{false};
  auto blocker = spawn_on(pool, [f = gate.future] {
    f.wait();
    return 0;
  });
  {
    auto cancelled = spawn_on(pool, [&ran] {
      ran = true;
      return 1;
    });
  }
  // Queued behind the cancelled job on a single worker, so its result proves that the cancelled
  // one has already been passed over.
  auto after = spawn_on(pool, [] { return 2; });
  gate.open();
  EXPECT_EQ(wait_for(after), 2);
  EXPECT_FALSE(ran.load());
}

TEST(WorkerPoolTest, FailureOfTheWorkReachesTheAwaitingTask) {
  auto pool = WorkerPool::create();
  auto failing = spawn_on(pool, []() -> int { throw std::runtime_error("disk full"); });
  try {
    wait_for(failing);
    FAIL() << "expected the job's failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  // Without this wait the worker might not be idle yet, and the next spawn would start a second
  // one.
  eventually([&] { return pool->idle_workers() == 1; });
  auto next = spawn_on(pool, [] { return 7; });
  EXPECT_EQ(wait_for(next), 7);
  EXPECT_EQ(pool->started_workers(), 1u);
}

TEST(WorkerPoolTest, WorkersCarryThePoolName) {
  auto pool = WorkerPool::create();
  auto handle = spawn_on(pool, [] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name) + "|" + std::string(current_thread_name());
  });
  // The system name is the pool name cut to 15 bytes, which with the terminator fills the 16-byte
  // buffer.
  EXPECT_EQ(wait_for(handle), "drovik-worker-p|drovik-worker-pool");
  EXPECT_EQ(current_thread_name(), "");
}

TEST(WorkerPoolTest, RefusedThreadFailsTheJobInsteadOfLeavingItQueued) {
  foundation::log::LogCapture capture;
  auto pool = WorkerPool::create();
  testing::ScopedThreadStartFailure refuse;
  auto handle = spawn_on(pool, [] { return 1; });
  try {
    wait_for(handle);
    FAIL() << "expected the spawn failure";
  } catch (const WorkerPoolError& e) {
    EXPECT_STREQ(e.what(), "failed to spawn drovik_worker_pool thread");
  }
  // The failed start takes the job back out of the queue before its closure is given the error.
  EXPECT_EQ(pool->queued_jobs(), 0u);
  EXPECT_TRUE(capture.contains_fragment("failed to spawn drovik_worker_pool thread"));
}

TEST(WorkerPoolTest, SlotCompletedWithoutValueIsAnError) {
  JobResultSlot<int> slot;
  slot.complete();
  async::Waker waker;
  async::Context context(waker);
  EXPECT_THROW(
      {
        try {
          (void)slot.poll(context);
        } catch (const WorkerPoolError& e) {
          EXPECT_STREQ(e.what(), "drovik_worker_pool job was dropped without running");
          // Rethrown so that the outer EXPECT_THROW still sees the exception type.
          throw;
        }
      },
      WorkerPoolError);
}

TEST(WorkerPoolTest, FailureEscapingAJobEndsItsWorkerAndIsReportedAtShutdown) {
  foundation::log::LogCapture capture;
  {
    auto pool = WorkerPool::create();
    // Enqueued directly, so the exception leaves the closure and reaches the worker loop instead
    // of a handle.
    enqueue(*pool->state(), std::make_shared<PoolJob>([](std::exception_ptr) { throw std::runtime_error("boom"); }));
    eventually([&] { return pool->queued_jobs() == 0; });
  }
  // Logged by the pool, or by the worker when it ended after the pool.
  eventually([&] { return capture.contains("drovik_worker_pool thread panicked: boom"); });
}

TEST(WorkerPoolTest, LastReleaseOnItsOwnWorkerIsLoggedAndDetached) {
  foundation::log::LogCapture capture;
  auto pool = WorkerPool::create();
  std::promise<void> released;
  auto done = released.get_future();
  {
    auto holder = std::make_shared<std::shared_ptr<WorkerPool>>(pool);
    auto job = std::make_shared<PoolJob>([holder, &released](std::exception_ptr) mutable {
      holder->reset();
      released.set_value();
    });
    // From here the holder owns the pool alone, so the job's reset runs the pool's destructor on
    // the worker, which detaches that thread because it cannot join itself.
    pool.reset();
    enqueue(*(*holder)->state(), std::move(job));
  }
  done.wait();
  eventually([&] { return capture.contains("drovik_worker_pool pool was dropped on its own worker thread"); });
}

}  // namespace
}  // namespace drovik_worker_pool

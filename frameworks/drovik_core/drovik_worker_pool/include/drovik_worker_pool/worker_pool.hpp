// Process-wide pool of threads for blocking work (files, archives, launching
// handlers). A task spawns a closure, gets a JobHandle and awaits it; the pool
// lives while any handle or pool reference exists. Dropping a handle or the
// pool never waits for a job, so any thread may drop them.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/async.hpp"

namespace drovik_worker_pool {

namespace async = foundation::async;

inline constexpr std::string_view kLogTarget = "drovik_worker_pool";
// Full thread name; the system name is cut to its 15-byte limit.
inline constexpr std::string_view kThreadName = "drovik-worker-pool";
inline constexpr std::size_t kMaxWorkers = 500;

// Unexpected failures of the pool ("drovik_worker_pool job was dropped without running", ...).
class WorkerPoolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name a pool worker uses in logs ("drovik-worker-pool"); empty on other threads.
std::string_view current_thread_name() noexcept;

// A queued job: its closure until a worker runs it or its handle cancels it.
// The closure gets no failure to run the work, or a failure to report instead.
class PoolJob {
 public:
  using Closure = std::move_only_function<void(std::exception_ptr failure)>;
  explicit PoolJob(Closure closure) : closure_(std::move(closure)) {}
  // Takes the closure out (none when already taken).
  Closure take() {
    std::lock_guard lock(mutex_);
    return std::exchange(closure_, Closure{});
  }

 private:
  std::mutex mutex_;
  Closure closure_;
};

struct WorkerPoolState;

class WorkerPool {
 public:
  // A private pool with its own worker limit (tests); not the process-wide one.
  static std::shared_ptr<WorkerPool> create(std::size_t max_workers = kMaxWorkers);
  // Shutdown without waiting: every worker is told to stop; those that have
  // ended are joined, the others finish the job they run and end on their
  // own. A failure that ended a worker is logged here or by that worker.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t started_workers() const;
  std::size_t idle_workers() const;
  std::size_t queued_jobs() const;

  const std::shared_ptr<WorkerPoolState>& state() const noexcept { return state_; }

 private:
  explicit WorkerPool(std::shared_ptr<WorkerPoolState> state) : state_(std::move(state)) {}
  std::shared_ptr<WorkerPoolState> state_;
};

// The live process-wide pool, or a new one without threads.
std::shared_ptr<WorkerPool> shared_pool();

// Queues the job and starts a worker when idle workers are fewer than queued
// jobs (at most the pool's limit). When the system refuses a new thread the
// job is taken back and its closure told the failure, so nobody waits for it.
void enqueue(WorkerPoolState& state, std::shared_ptr<PoolJob> job);

// What a job sends: its result or the failure that ended it.
template <typename R>
using JobOutcome = std::variant<R, std::exception_ptr>;

// One-shot result cell between a job and the task awaiting it.
template <typename R>
class JobResultSlot {
 public:
  // Sending side: stores the outcome unless the receiver is gone.
  void send(JobOutcome<R> outcome) {
    if (closed_.load()) return;
    std::lock_guard lock(value_mutex_);
    value_ = std::move(outcome);
  }
  // Marks the slot complete and wakes the awaiting task.
  void complete() {
    complete_.store(true);
    async::Waker waker;
    {
      std::lock_guard lock(waker_mutex_);
      waker = std::exchange(waker_, async::Waker{});
    }
    waker.wake();
  }
  // Receiving side closed: later sends are dropped.
  void close() {
    closed_.store(true);
    complete_.store(true);
    std::lock_guard lock(waker_mutex_);
    waker_ = async::Waker{};
  }

  async::Poll<R> poll(async::Context& context) {
    if (!complete_.load()) {
      if (std::unique_lock lock(waker_mutex_, std::try_to_lock); lock.owns_lock()) {
        waker_ = context.waker().clone();
      }
      if (!complete_.load()) return async::pending;
    }
    std::optional<JobOutcome<R>> value;
    if (std::unique_lock lock(value_mutex_, std::try_to_lock); lock.owns_lock()) {
      value.swap(value_);
    }
    if (!value) throw WorkerPoolError("drovik_worker_pool job was dropped without running");
    if (auto* failure = std::get_if<std::exception_ptr>(&*value)) std::rethrow_exception(*failure);
    return std::move(std::get<R>(*value));
  }

 private:
  std::atomic<bool> complete_{false};
  std::atomic<bool> closed_{false};
  std::mutex value_mutex_;
  std::optional<JobOutcome<R>> value_;
  std::mutex waker_mutex_;
  async::Waker waker_;
};

// The caller's handle on one job. Dropping it cancels the job if it has not
// started; a running job finishes and its result is discarded.
template <typename R>
class JobHandle {
 public:
  JobHandle(std::shared_ptr<PoolJob> job, std::shared_ptr<JobResultSlot<R>> slot, std::shared_ptr<WorkerPool> pool)
      : job_(std::move(job)), slot_(std::move(slot)), pool_(std::move(pool)) {}
  JobHandle(JobHandle&&) noexcept = default;
  JobHandle& operator=(JobHandle&& other) noexcept {
    if (this != &other) {
      release();
      job_ = std::move(other.job_);
      slot_ = std::move(other.slot_);
      pool_ = std::move(other.pool_);
    }
    return *this;
  }
  ~JobHandle() { release(); }

  // Not ready (the task's waker is registered), or the result; a failure of
  // the work is raised again here.
  async::Poll<R> poll(async::Context& context) { return slot_->poll(context); }

 private:
  void release() noexcept {
    if (job_) {
      { auto cancelled = job_->take(); }
      job_.reset();
    }
    if (slot_) {
      slot_->close();
      slot_.reset();
    }
    pool_.reset();
  }

  std::shared_ptr<PoolJob> job_;
  std::shared_ptr<JobResultSlot<R>> slot_;
  std::shared_ptr<WorkerPool> pool_;
};

// One poll step of awaiting a job.
template <typename R>
async::Poll<R> await_job(JobHandle<R>& handle, async::Context& context) {
  return handle.poll(context);
}

namespace detail {
// Completes the slot when the job closure is destroyed, run or not.
template <typename R>
struct SlotSender {
  std::shared_ptr<JobResultSlot<R>> slot;
  explicit SlotSender(std::shared_ptr<JobResultSlot<R>> s) : slot(std::move(s)) {}
  SlotSender(SlotSender&&) noexcept = default;
  SlotSender& operator=(SlotSender&&) = delete;
  ~SlotSender() {
    if (slot) slot->complete();
  }
};

// The job record and result slot of `work`, the closure sending into the slot.
template <typename F>
auto make_job(F work) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "a job produces a value");
  auto slot = std::make_shared<JobResultSlot<R>>();
  auto job = std::make_shared<PoolJob>(
      [sender = detail::SlotSender<R>(slot), work = std::move(work)](std::exception_ptr failure) mutable {
        if (failure) {
          sender.slot->send(JobOutcome<R>(std::in_place_index<1>, failure));
          return;
        }
        try {
          sender.slot->send(JobOutcome<R>(std::in_place_index<0>, work()));
        } catch (...) {
          sender.slot->send(JobOutcome<R>(std::in_place_index<1>, std::current_exception()));
        }
      });
  return std::pair{std::move(job), std::move(slot)};
}
}  // namespace detail

// Runs `work` on a worker of `pool`; the handle receives its result or failure.
template <typename F>
auto spawn_on(std::shared_ptr<WorkerPool> pool, F work) -> JobHandle<std::invoke_result_t<F&>> {
  auto [job, slot] = detail::make_job(std::move(work));
  JobHandle<std::invoke_result_t<F&>> handle(job, std::move(slot), pool);
  enqueue(*pool->state(), std::move(job));
  return handle;
}

// Jobs that take effect in the order they were spawned: a job spawned into a
// sequence runs on a worker of the pool once every job spawned into it
// before has run or was withdrawn, and no two of its jobs run at once. The
// sequence's jobs run one after another inside one pool job, which is queued
// while the sequence has work. Any thread may spawn into a sequence; whoever
// spawns keeps it, and its queued work keeps it alive until it has run.
class JobSequence : public std::enable_shared_from_this<JobSequence> {
 public:
  static std::shared_ptr<JobSequence> create() { return std::shared_ptr<JobSequence>(new JobSequence()); }
  JobSequence(const JobSequence&) = delete;
  JobSequence& operator=(const JobSequence&) = delete;

  // Queues `job` behind the earlier ones; queues the pool job that runs them
  // on `pool` when none is queued or running.
  void enqueue(const std::shared_ptr<WorkerPool>& pool, std::shared_ptr<PoolJob> job);

 private:
  struct Runner;
  JobSequence() = default;
  // On a worker: runs the waiting jobs in order until none is left.
  void run_waiting();
  // The pool job ended without running them (no worker could be started, or
  // it was released unrun): the waiting jobs get `failure`, or are released
  // unrun without one.
  void give_up_waiting(std::exception_ptr failure) noexcept;

  std::mutex mutex_;
  std::deque<std::shared_ptr<PoolJob>> waiting_;
  bool running_ = false;  // a pool job of this sequence is queued or running
};

// Runs `work` in `sequence`, on a worker of `pool`; the handle is a JobHandle
// like any other (released while waiting, the job is withdrawn).
template <typename F>
auto spawn_in(const std::shared_ptr<JobSequence>& sequence, std::shared_ptr<WorkerPool> pool, F work)
    -> JobHandle<std::invoke_result_t<F&>> {
  auto [job, slot] = detail::make_job(std::move(work));
  JobHandle<std::invoke_result_t<F&>> handle(job, std::move(slot), pool);
  sequence->enqueue(pool, std::move(job));
  return handle;
}

template <typename F>
auto spawn_in(const std::shared_ptr<JobSequence>& sequence, F work) {
  return spawn_in(sequence, shared_pool(), std::move(work));
}

template <typename F>
auto spawn(F work) {
  return spawn_on(shared_pool(), std::move(work));
}

namespace testing {
// While alive, every attempt to start a worker thread fails as if the system refused it.
class ScopedThreadStartFailure {
 public:
  ScopedThreadStartFailure();
  ~ScopedThreadStartFailure();
  ScopedThreadStartFailure(const ScopedThreadStartFailure&) = delete;
  ScopedThreadStartFailure& operator=(const ScopedThreadStartFailure&) = delete;
};
}  // namespace testing

}  // namespace drovik_worker_pool

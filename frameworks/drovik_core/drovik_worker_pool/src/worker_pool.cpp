#include "drovik_worker_pool/worker_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/log.hpp"
#include "foundation/text.hpp"

namespace drovik_worker_pool {

namespace {

// Linux limits a thread name to 15 bytes plus the terminator.
constexpr std::size_t kSystemThreadNameBytes = 15;

thread_local bool t_is_pool_worker = false;
std::atomic<int> g_refuse_thread_starts{0};

// What a worker leaves behind: set under the pool lock when it ends.
struct WorkerExit {
  bool ended = false;
  std::string failure;  // what escaped a job closure, if anything did
};

struct WorkerRecord {
  std::thread thread;
  std::shared_ptr<WorkerExit> exit;
};

}  // namespace

struct WorkerPoolState : std::enable_shared_from_this<WorkerPoolState> {
  explicit WorkerPoolState(std::size_t limit) : max_workers(limit) {}

  const std::size_t max_workers;
  mutable std::mutex lock;
  std::deque<std::shared_ptr<PoolJob>> queue;
  std::vector<WorkerRecord> workers;
  std::size_t started = 0;
  std::size_t idle = 0;
  bool stop = false;
  std::condition_variable wake;
};

namespace {

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-standard exception";
  }
}

void name_this_thread() {
  t_is_pool_worker = true;
  std::string system_name(foundation::text::cut_at_char_boundary(kThreadName, kSystemThreadNameBytes));
  pthread_setname_np(pthread_self(), system_name.c_str());
}

// Ends the worker: the pool reports its failure when it is dropped later;
// a worker the dropped pool let go reports its own.
void end_worker(WorkerPoolState& state, WorkerExit& exit, std::string failure) {
  std::unique_lock lock(state.lock);
  exit.ended = true;
  exit.failure = std::move(failure);
  if (state.stop && !exit.failure.empty()) {
    lock.unlock();
    JLOG_ERROR(kLogTarget, "drovik_worker_pool thread panicked: {}", exit.failure);
  }
}

void worker_main(std::shared_ptr<WorkerPoolState> state, std::shared_ptr<WorkerExit> exit) {
  name_this_thread();
  std::unique_lock lock(state->lock);
  for (;;) {
    while (state->queue.empty()) {
      if (state->stop) {
        lock.unlock();
        end_worker(*state, *exit, {});
        return;
      }
      ++state->idle;
      state->wake.wait(lock);
      --state->idle;
    }
    auto job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    if (auto closure = job->take()) {
      try {
        closure(nullptr);
      } catch (...) {
        std::string failure = describe(std::current_exception());
        job.reset();
        end_worker(*state, *exit, std::move(failure));
        return;
      }
    }
    job.reset();
    lock.lock();
  }
}

// Starts one worker; the caller holds the pool lock.
void start_worker(const std::shared_ptr<WorkerPoolState>& state) {
  if (g_refuse_thread_starts.load() > 0) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  auto exit = std::make_shared<WorkerExit>();
  std::thread thread(worker_main, state, exit);
  state->workers.push_back(WorkerRecord{std::move(thread), std::move(exit)});
  ++state->started;
}

std::mutex g_shared_slot_mutex;
std::weak_ptr<WorkerPool> g_shared_slot;

}  // namespace

std::string_view current_thread_name() noexcept { return t_is_pool_worker ? kThreadName : std::string_view{}; }

std::shared_ptr<WorkerPool> WorkerPool::create(std::size_t max_workers) {
  return std::shared_ptr<WorkerPool>(new WorkerPool(std::make_shared<WorkerPoolState>(max_workers)));
}

WorkerPool::~WorkerPool() {
  std::vector<WorkerRecord> workers;
  std::vector<std::string> failures;
  const auto self = std::this_thread::get_id();
  bool dropped_on_own_worker = false;
  {
    std::lock_guard lock(state_->lock);
    state_->stop = true;
    workers.swap(state_->workers);
    // A worker that has ended is joined at once. One that is still running a
    // job, or idle, is let go: the thread dropping the pool may be the host's
    // and never waits for a job; the worker holds the state, finishes its job,
    // sees the stop and ends on its own.
    for (auto& worker : workers) {
      if (worker.thread.get_id() == self) dropped_on_own_worker = t_is_pool_worker;
      if (worker.exit->ended && worker.thread.get_id() != self) {
        if (!worker.exit->failure.empty()) failures.push_back(std::move(worker.exit->failure));
      } else {
        worker.thread.detach();
      }
    }
  }
  state_->wake.notify_all();
  if (dropped_on_own_worker) JLOG_ERROR(kLogTarget, "drovik_worker_pool pool was dropped on its own worker thread");
  for (auto& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  for (const auto& failure : failures) JLOG_ERROR(kLogTarget, "drovik_worker_pool thread panicked: {}", failure);
}

std::size_t WorkerPool::started_workers() const {
  std::lock_guard lock(state_->lock);
  return state_->started;
}

std::size_t WorkerPool::idle_workers() const {
  std::lock_guard lock(state_->lock);
  return state_->idle;
}

std::size_t WorkerPool::queued_jobs() const {
  std::lock_guard lock(state_->lock);
  return state_->queue.size();
}

std::shared_ptr<WorkerPool> shared_pool() {
  std::lock_guard lock(g_shared_slot_mutex);
  if (auto pool = g_shared_slot.lock()) return pool;
  auto pool = WorkerPool::create(kMaxWorkers);
  g_shared_slot = pool;
  return pool;
}

void enqueue(WorkerPoolState& state, std::shared_ptr<PoolJob> job) {
  std::shared_ptr<PoolJob> refused;
  {
    std::lock_guard lock(state.lock);
    state.queue.push_back(job);
    if (state.idle != 0) state.wake.notify_one();
    if (state.idle < state.queue.size() && state.started < state.max_workers) {
      try {
        start_worker(state.shared_from_this());
      } catch (const std::exception& e) {
        JLOG_ERROR(kLogTarget, "failed to spawn drovik_worker_pool thread: {}", e.what());
        // Nobody may ever take the job: hand it back with the failure.
        for (auto it = state.queue.rbegin(); it != state.queue.rend(); ++it) {
          if (*it == job) {
            state.queue.erase(std::next(it).base());
            refused = job;
            break;
          }
        }
      }
    }
  }
  if (refused) {
    if (auto closure = refused->take()) {
      closure(std::make_exception_ptr(WorkerPoolError("failed to spawn drovik_worker_pool thread")));
    }
  }
}

// Gives the sequence's waiting jobs up when the pool job that should run
// them is released without running.
struct JobSequence::Runner {
  std::shared_ptr<JobSequence> sequence;
  explicit Runner(std::shared_ptr<JobSequence> s) : sequence(std::move(s)) {}
  Runner(Runner&&) noexcept = default;
  Runner& operator=(Runner&&) = delete;
  ~Runner() {
    if (sequence) sequence->give_up_waiting(nullptr);
  }
};

void JobSequence::enqueue(const std::shared_ptr<WorkerPool>& pool, std::shared_ptr<PoolJob> job) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
  }
  auto runner = std::make_shared<PoolJob>([runner = Runner(shared_from_this())](std::exception_ptr failure) mutable {
    auto sequence = std::move(runner.sequence);
    if (failure) {
      sequence->give_up_waiting(failure);
      return;
    }
    sequence->run_waiting();
  });
  drovik_worker_pool::enqueue(*pool->state(), std::move(runner));
}

void JobSequence::run_waiting() {
  for (;;) {
    std::shared_ptr<PoolJob> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        running_ = false;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // A withdrawn job has no closure left. A closure never lets the work's
    // failure out; whatever else escapes leaves its slot empty, which its
    // awaiting task reports, and the jobs behind it still run.
    if (auto closure = next->take()) {
      try {
        closure(nullptr);
      } catch (...) {
      }
    }
  }
}

void JobSequence::give_up_waiting(std::exception_ptr failure) noexcept {
  std::deque<std::shared_ptr<PoolJob>> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(waiting_);
    running_ = false;
  }
  for (auto& job : waiting) {
    if (auto closure = job->take(); closure && failure) {
      try {
        closure(failure);
      } catch (...) {
      }
    }
  }
}

namespace testing {
ScopedThreadStartFailure::ScopedThreadStartFailure() { ++g_refuse_thread_starts; }
ScopedThreadStartFailure::~ScopedThreadStartFailure() { --g_refuse_thread_starts; }
}  // namespace testing

}  // namespace drovik_worker_pool

// The process's single GUI-thread run loop. It belongs to the thread that
// initialised it (the host's main thread); closures posted from any thread,
// one-shot timers and polls of spawned tasks are delivered as messages to a
// hidden message-only window and run when the host's message loop dispatches
// them. The loop never runs a message loop of its own except inside
// `block_on`, which pumps only its hidden window.
//
// Threads: init, current, is_loop_thread, main_thread_sender and
// register_shutdown_listener from any thread; release, block_on, spawn and
// schedule on the loop thread only.
// Ownership: reference-counted by explicit init/release pairs; handles are
// shared_ptr<RunLoop>. The last release shuts the loop down on the loop
// thread (its window, timers, queued closures and task futures go there);
// the object lives on while handles exist, inert: no longer `current`, it
// refuses posts, and whichever thread lets go of it last only frees memory.
// Handles that travel hold it weakly and upgrade it on the loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/async.hpp"
#include "foundation/seams.hpp"
#include "run_loop/blocking_variable.hpp"
#include "run_loop/sender.hpp"
#include "run_loop/shutdown_listener.hpp"

namespace run_loop {

inline constexpr std::string_view kLogTarget = "orlenby_run_loop::run_loop";

enum class RunLoopError {
  AlreadyInitialized,
  NotInitialized,
  WrongThread,
  // The loop thread is already inside block_on, so a task that needs to wait
  // could not be waited for.
  NestedBlockOn,
  // A blocking call gave up waiting for the loop thread.
  TimedOut,
};

std::string_view to_string(RunLoopError error) noexcept;

class PlatformRunLoop;
class RunLoop;
class RunLoopTask;
struct TaskEntry;

enum class TaskOutcome { Unfinished, Completed, Failed };

// The handle of a spawned task. Dropping it neither aborts nor cancels the task.
class TaskHandle {
 public:
  explicit TaskHandle(std::shared_ptr<RunLoopTask> task) : task_(std::move(task)) {}
  // Loop thread only.
  TaskOutcome outcome() const;
  bool is_aborted() const;

 private:
  std::shared_ptr<RunLoopTask> task_;
};

// Cancels a one-shot loop timer when destroyed, reset or assigned over; for a
// timer that already fired it only re-arms the window timer. Move-only.
// Meant for the loop thread; destroyed elsewhere, the cancel is posted to it.
class [[nodiscard]] TimerCancelHandle {
 public:
  TimerCancelHandle(std::weak_ptr<RunLoop> loop, std::uint64_t id) : loop_(std::move(loop)), id_(id) {}
  TimerCancelHandle(TimerCancelHandle&& other) noexcept
      : loop_(std::move(other.loop_)), id_(std::exchange(other.id_, 0)) {}
  TimerCancelHandle& operator=(TimerCancelHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      loop_ = std::move(other.loop_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~TimerCancelHandle() { cancel(); }

  void cancel() noexcept;
  // Gives up the handle: the timer fires as scheduled.
  void detach() noexcept { id_ = 0; }
  std::uint64_t id() const noexcept { return id_; }

 private:
  std::weak_ptr<RunLoop> loop_;
  std::uint64_t id_;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimerCallback = std::move_only_function<void()>;

  // Creates the loop on the calling thread (count 0) or adds one init
  // reference on the loop thread. Each success is matched by one `release`
  // on the loop thread.
  static std::expected<std::shared_ptr<RunLoop>, RunLoopError> init();
  // Drops one init reference; the last one shuts the loop down.
  static void release();
  static std::expected<std::shared_ptr<RunLoop>, RunLoopError> current();
  static bool is_loop_thread();
  // A copy of the process-wide sender; NotInitialized before the first init
  // and after the final release.
  static std::expected<RunLoopSender, RunLoopError> main_thread_sender();
  // Keeps a weak reference; entries whose object is gone are dropped first.
  static void register_shutdown_listener(const std::shared_ptr<ShutdownListener>& listener);

  RunLoopSender new_sender() const;

  // Polls `future` on the loop thread until it is ready, pumping only the
  // hidden window's messages between polls (waits of at most 7 ms). Nested
  // use and use on a shut-down loop are fatal.
  template <typename T>
  T block_on(foundation::async::Future<T> future);

  // Runs `future` on the loop thread, one posted poll per wake. Fatal on a
  // shut-down loop.
  TaskHandle spawn(foundation::async::Future<void> future);

  // Calls `callback` once on the loop thread `delay` from now; none (the
  // callback destroyed) on a shut-down loop.
  std::optional<TimerCancelHandle> schedule(Duration delay, TimerCallback callback);

  // Runs `task` to completion on the loop thread and blocks the caller until
  // then, for at most `limit`; from any thread. Off the loop thread the task
  // is posted; on it the task is polled there, the hidden window pumped in
  // between, and dropped unfinished when the limit has passed. The error says
  // why the task was not waited for: no loop (NotInitialized), the loop
  // thread already inside block_on (NestedBlockOn: the task was polled once
  // without a waker and was not ready), or the wait ran out (TimedOut).
  template <typename T>
  static std::expected<T, RunLoopError> block_on_loop_thread(foundation::async::Future<T> task,
                                                             Duration limit = std::chrono::seconds(5));

  bool is_shut_down() const noexcept { return shut_down_; }
  // The hidden message-only window (null after shutdown).
  HWND__* hidden_window() const noexcept;
  // Live (not yet freed) tasks in the task list.
  std::size_t live_task_count() const;
  // Entries of the task list, dead ones included (compacted past 100).
  std::size_t task_list_length() const;

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  struct Private {};

 public:
  explicit RunLoop(Private);

 private:
  friend class TimerCancelHandle;

  class BlockOnScope;
  // True while this thread is inside block_on.
  static bool in_block_on_here() noexcept;
  void unschedule(std::uint64_t id);
  // Release steps of the last init reference, after the listeners were told.
  void shut_down_parts();

  template <typename T>
  static std::expected<T, RunLoopError> run_here(const std::shared_ptr<RunLoop>& loop,
                                                 foundation::async::Future<T> task, Duration limit);

  std::shared_ptr<PlatformRunLoop> platform_;
  std::shared_ptr<ShutdownFlag> flag_;
  mutable std::mutex tasks_mutex_;
  std::vector<TaskEntry> tasks_;
  bool shut_down_ = false;
};

// ---- block_on ------------------------------------------------------------------------

// Marks one block_on call: sets the process-wide and the thread's flags (fatal
// when already set), clears them on every exit, and owns the waker and pump.
class RunLoop::BlockOnScope {
 public:
  explicit BlockOnScope(RunLoop& loop);
  ~BlockOnScope();
  BlockOnScope(const BlockOnScope&) = delete;
  BlockOnScope& operator=(const BlockOnScope&) = delete;

  const foundation::async::Waker& waker() const noexcept { return waker_; }
  // Reads and clears the woken flag.
  bool take_woken() noexcept;
  // Waits up to 7 ms for the hidden window's messages, then dispatches them.
  void wait_and_pump();

 private:
  RunLoop& loop_;
  std::shared_ptr<struct BlockOnWaker> state_;
  foundation::async::Waker waker_;
};

template <typename T>
T RunLoop::block_on(foundation::async::Future<T> future) {
  BlockOnScope scope(*this);
  foundation::async::Context cx(scope.waker());
  while (true) {
    if (scope.take_woken()) {
      auto polled = future.poll(cx);
      if (polled.is_ready()) return std::move(polled).value();
    }
    scope.wait_and_pump();
  }
}

// ---- block_on_loop_thread ------------------------------------------------------------

template <typename T>
std::expected<T, RunLoopError> RunLoop::run_here(const std::shared_ptr<RunLoop>& loop,
                                                 foundation::async::Future<T> task, Duration limit) {
  const auto ready = [](auto& polled) -> std::expected<T, RunLoopError> {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(polled).value();
    }
  };
  if (!in_block_on_here()) {
    // The loop thread is the host's: it waits for the task no longer than a caller would.
    const auto start = foundation::monotonic_now();
    BlockOnScope scope(*loop);
    foundation::async::Context cx(scope.waker());
    while (true) {
      if (scope.take_woken()) {
        auto polled = task.poll(cx);
        if (polled.is_ready()) return ready(polled);
      }
      if (foundation::monotonic_now() - start >= limit) return std::unexpected(RunLoopError::TimedOut);
      scope.wait_and_pump();
    }
  }
  // block_on does not nest: poll once without a waker and report a task that
  // needs to wait as not waited for.
  const foundation::async::Waker noop;
  foundation::async::Context cx(noop);
  auto polled = task.poll(cx);
  if (polled.is_pending()) return std::unexpected(RunLoopError::NestedBlockOn);
  return ready(polled);
}

template <typename T>
std::expected<T, RunLoopError> RunLoop::block_on_loop_thread(foundation::async::Future<T> task, Duration limit) {
  using Outcome = std::expected<T, RunLoopError>;
  if (is_loop_thread()) {
    auto loop = current();
    if (!loop) return std::unexpected(loop.error());
    return run_here(*loop, std::move(task), limit);
  }
  auto sender = main_thread_sender();
  if (!sender) return std::unexpected(sender.error());

  BlockingVariable<Outcome> slot;
  auto completer = std::make_shared<BlockingVariableCompleter<Outcome>>(
      slot, [] { return Outcome(std::unexpect, RunLoopError::NotInitialized); });
  // Registered before the shut-down mark is read: a shutdown either sees the
  // completer in its list or this call sees the mark.
  register_shutdown_listener(completer);
  if (sender->is_shut_down()) return std::unexpected(RunLoopError::NotInitialized);
  const bool sent = sender->send([completer, task = std::move(task), limit]() mutable {
    auto loop = current();
    if (!loop) {
      completer->complete(Outcome(std::unexpect, loop.error()));
      return;
    }
    completer->complete(run_here(*loop, std::move(task), limit));
  });
  if (!sent || sender->is_shut_down()) return std::unexpected(RunLoopError::NotInitialized);
  auto outcome = slot.wait_take_for(limit);
  if (!outcome) return std::unexpected(RunLoopError::TimedOut);
  return std::move(*outcome);
}

}  // namespace run_loop

// One spawned future: polled on the loop thread, one posted poll per wake.
// Shared by its TaskHandle, every queued poll closure and every waker clone;
// the loop's task list refers to it weakly. A waker clone may be let go last
// on any thread; the future is still destroyed on the loop thread: when it
// finishes, when it is aborted, or, unfinished, posted there by the task's
// destructor. The future sits in a slot the task list holds too, so a post
// refused because the loop is shutting down leaves it to the shutdown's sweep.
#pragma once

#include <exception>
#include <optional>

#include "foundation/async.hpp"
#include "run_loop/run_loop.hpp"

namespace run_loop {

// The spawned future's place; touched on the loop thread only.
struct TaskFutureSlot {
  std::optional<foundation::async::Future<void>> future;
};

// One entry of the loop's task list.
struct TaskEntry {
  std::weak_ptr<RunLoopTask> task;
  std::shared_ptr<TaskFutureSlot> slot;
};

class RunLoopTask final : public foundation::async::WakeTarget, public std::enable_shared_from_this<RunLoopTask> {
 public:
  RunLoopTask(RunLoopSender sender, std::shared_ptr<TaskFutureSlot> slot)
      : sender_(std::move(sender)), slot_(std::move(slot)) {}
  ~RunLoopTask() override;

  // Posts one poll of this task to its loop; any thread.
  void schedule();
  // The body of a posted poll; loop thread.
  void run();
  // Stops all further polling and destroys the future; loop thread.
  void abort();

  void wake() noexcept override { schedule(); }

  TaskOutcome outcome() const noexcept { return outcome_; }
  bool is_aborted() const noexcept { return aborted_; }

 private:
  RunLoopSender sender_;
  std::shared_ptr<TaskFutureSlot> slot_;
  TaskOutcome outcome_ = TaskOutcome::Unfinished;
  std::exception_ptr failure_;  // kept until the task is freed
  bool aborted_ = false;
};

}  // namespace run_loop

// Posting closures to the run-loop thread from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

struct HWND__;

namespace run_loop {

// A one-shot closure run on the loop thread; destroyed unrun when refused.
using Closure = std::move_only_function<void()>;

class PostedClosureQueue;

// The loop's shut-down flag, shared with every sender (which hold it weakly).
struct ShutdownFlag {
  std::atomic<bool> shut_down{false};
};

// A small copyable value that posts closures to one loop. It refers to the
// loop only weakly: holding one never keeps a loop alive, and once the loop is
// shut down it never posts again (a new loop needs a new sender).
// Any thread; the loop thread too (the closure then runs later, never inside send).
class RunLoopSender {
 public:
  RunLoopSender(std::weak_ptr<PostedClosureQueue> queue, HWND__* window, std::weak_ptr<ShutdownFlag> flag)
      : queue_(std::move(queue)), window_(window), flag_(std::move(flag)) {}

  // True when the closure was queued and the loop was still not shut down
  // afterwards. The closure is consumed in every case: a refused one is
  // destroyed on the calling thread. True means queued, not run.
  bool send(Closure closure) const;

  // True when the loop's shared state is gone or marked shut down.
  bool is_shut_down() const;

 private:
  std::weak_ptr<PostedClosureQueue> queue_;
  HWND__* window_;
  std::weak_ptr<ShutdownFlag> flag_;
};

// Sends through the process-wide sender; false when there is none (before the
// first init, after the final release) or the send is refused.
bool post_to_loop_thread(Closure closure);

}  // namespace run_loop

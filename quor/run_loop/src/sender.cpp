#include "run_loop/sender.hpp"

#include "run_loop/run_loop.hpp"
#include "win32/platform_loop.hpp"

namespace run_loop {

bool RunLoopSender::send(Closure closure) const {
  // A refused closure is destroyed when `closure` goes out of scope, on this
  // thread and after the queue's lock was let go.
  const auto flag = flag_.lock();
  if (!flag || flag->shut_down.load(std::memory_order_acquire)) return false;
  const auto queue = queue_.lock();
  if (!queue || !queue->push(closure)) return false;
  // The closure stays queued even if this fails; it runs at the next WM_USER.
  PostMessageW(window_, WM_USER, 0, 0);
  // A sender that raced with shutdown must not report success.
  return !flag->shut_down.load(std::memory_order_acquire);
}

bool RunLoopSender::is_shut_down() const {
  const auto flag = flag_.lock();
  return !flag || flag->shut_down.load(std::memory_order_acquire);
}

bool post_to_loop_thread(Closure closure) {
  auto sender = RunLoop::main_thread_sender();
  if (!sender) return false;
  return sender->send(std::move(closure));
}

}  // namespace run_loop

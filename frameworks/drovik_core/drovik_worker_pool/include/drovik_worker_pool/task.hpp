// The least of a poll-based task model the pool needs: a thread-safe waker,
// the poll context and a blocking executor for callers off the run loop.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace drovik_worker_pool::task {

// Reference-counted wake-up handle; copies wake the same task. Thread-safe.
class Waker {
 public:
  explicit Waker(std::function<void()> wake)
      : wake_(std::make_shared<const std::function<void()>>(std::move(wake))) {}
  void wake() const {
    if (*wake_) (*wake_)();
  }

 private:
  std::shared_ptr<const std::function<void()>> wake_;
};

struct Context {
  Waker waker;
};

// Not ready (empty) or the value.
template <typename T>
using Poll = std::optional<T>;

// Polls `poll(context)` on the calling thread until it is ready, sleeping
// between polls until the waker is called.
template <typename PollFn>
auto block_on(PollFn&& poll) {
  struct Parker {
    std::mutex mutex;
    std::condition_variable wake;
    bool notified = false;
  };
  auto parker = std::make_shared<Parker>();
  Context context{Waker([parker] {
    std::lock_guard lock(parker->mutex);
    parker->notified = true;
    parker->wake.notify_one();
  })};
  for (;;) {
    auto result = poll(context);
    if (result) return std::move(*result);
    std::unique_lock lock(parker->mutex);
    parker->wake.wait(lock, [&] { return parker->notified; });
    parker->notified = false;
  }
}

}  // namespace drovik_worker_pool::task

/*
 * Wraps a plain callback as a wake target, and lets a thread sleep until woken through a flag
 * guarded by a mutex.
 */
#include "foundation/async.hpp"

namespace foundation::async {

namespace {
class FnTarget final : public WakeTarget {
 public:
  explicit FnTarget(std::function<void()> fn) : fn_(std::move(fn)) {}
  void wake() noexcept override {
    try {
      fn_();
    } catch (...) {
      // A wake request never fails its caller.
    }
  }

 private:
  std::function<void()> fn_;
};
}  // namespace

Waker Waker::from_fn(std::function<void()> fn) { return Waker(std::make_shared<FnTarget>(std::move(fn))); }

namespace detail {

void Parker::wake() noexcept {
  {
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  wakeup_.notify_one();
}

void Parker::park() {
  std::unique_lock lock(mutex_);
  wakeup_.wait(lock, [this] { return notified_; });
  // Uses up the wake: one sent before park() makes it return at once, and several sent before it
  // count as one.
  notified_ = false;
}

}  // namespace detail
}  // namespace foundation::async

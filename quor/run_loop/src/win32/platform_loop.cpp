#include "platform_loop.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "foundation/fatal.hpp"
#include "run_loop/util.hpp"

namespace run_loop {
namespace {

// The window's creation record: refers to the platform part as its handler.
struct WindowRecord {
  std::weak_ptr<PlatformRunLoop> handler;
};

LRESULT run_loop_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // noexcept: an exception escaping the handler terminates the process
  // instead of crossing the window procedure.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* record = reinterpret_cast<WindowRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (record == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  // A closure or timer may release the loop; keep the handler alive meanwhile.
  const auto handler = record->handler.lock();
  const LRESULT result =
      handler ? handler->handle_message(hwnd, message, wparam, lparam) : DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    delete record;
  }
  return result;
}

}  // namespace

bool PostedClosureQueue::push(Closure& closure) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  pending_.push_back(std::move(closure));
  return true;
}

std::vector<Closure> PostedClosureQueue::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

std::vector<Closure> PostedClosureQueue::close_and_take() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return std::exchange(pending_, {});
}

win32_api::ModuleWindowClass& window_class() {
  static win32_api::ModuleWindowClass cls = [] {
    const std::string id = unique_id_base36();
    std::wstring class_name(kWindowClassPrefix);
    class_name.append(id.begin(), id.end());
    return win32_api::ModuleWindowClass(std::move(class_name), run_loop_wnd_proc);
  }();
  return cls;
}

std::shared_ptr<PlatformRunLoop> PlatformRunLoop::create() {
  auto loop = std::make_shared<PlatformRunLoop>();
  auto& cls = window_class();
  const HINSTANCE module = cls.acquire();
  if (module == nullptr) return loop;  // no window: posting fails, as it would for a destroyed one
  auto* record = new WindowRecord{loop};
  loop->window_ = CreateWindowExW(0, cls.name().c_str(), std::wstring(kWindowName).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, module, record);
  if (loop->window_ == nullptr) {
    delete record;  // no WM_NCCREATE took it
    cls.release();
  }
  return loop;
}

PlatformRunLoop::~PlatformRunLoop() { shutdown(); }

LRESULT PlatformRunLoop::handle_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER) {
    run_due_timers();
  } else if (message == WM_USER) {
    run_posted_closures();
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void PlatformRunLoop::run_due_timers() {
  auto now = foundation::monotonic_now();
  std::vector<std::uint64_t> due;
  while (true) {
    due.clear();
    for (const auto& [id, entry] : timers_) {
      if (entry.deadline < now + kDueWithin) due.push_back(id);
    }
    if (due.empty()) break;
    for (const std::uint64_t id : due) {
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;  // unscheduled by an earlier callback of this batch
      Callback callback = std::move(it->second.callback);
      timers_.erase(it);
      callback();
    }
    now = foundation::monotonic_now();
  }
  if (!shut_down_) arm_timer(next_deadline());
}

void PlatformRunLoop::run_posted_closures() {
  // Closures sent while these run wait for the next WM_USER.
  for (Closure& closure : queue_->take_all()) closure();
}

std::uint64_t PlatformRunLoop::schedule(std::chrono::nanoseconds delay, Callback callback) {
  if (shut_down_) return 0;
  const std::uint64_t id = next_id_++;
  const auto now = foundation::monotonic_now();
  if (delay > foundation::MonotonicTime::max() - now) foundation::fatal("overflow when adding duration to instant");
  timers_.insert_or_assign(id, Entry{now + delay, std::move(callback)});
  arm_timer(next_deadline());
  return id;
}

void PlatformRunLoop::unschedule(std::uint64_t id) {
  if (shut_down_) return;
  Callback dropped;
  if (auto it = timers_.find(id); it != timers_.end()) {
    dropped = std::move(it->second.callback);
    timers_.erase(it);
  }
  arm_timer(next_deadline());
}

foundation::MonotonicTime PlatformRunLoop::next_deadline() const {
  if (timers_.empty()) return foundation::monotonic_now() + kIdleRearm;
  auto earliest = foundation::MonotonicTime::max();
  for (const auto& [id, entry] : timers_) earliest = std::min(earliest, entry.deadline);
  return earliest;
}

void PlatformRunLoop::arm_timer(foundation::MonotonicTime deadline) {
  if (shut_down_) return;
  const auto now = foundation::monotonic_now();
  const auto left = deadline > now ? deadline - now : foundation::MonotonicTime::duration::zero();
  // The nearest whole millisecond: the timer comes within half of one of the
  // deadline, early or late, so intervals keep their length on average, and
  // one that comes early finds the deadline due (kDueWithin). Capped at the
  // timer's own maximum, far beyond kIdleRearm.
  const auto millis = std::chrono::round<std::chrono::milliseconds>(left).count();
  const auto elapse = static_cast<UINT>(std::min<std::int64_t>(millis, USER_TIMER_MAXIMUM));
  SetTimer(window_, kWindowTimerId, elapse, nullptr);
}

void PlatformRunLoop::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  auto timers = std::exchange(timers_, {});
  auto closures = queue_->close_and_take();
  if (window_ != nullptr) {
    KillTimer(window_, kWindowTimerId);
    DestroyWindow(window_);
    window_ = nullptr;
    window_class().release();
  }
  // `timers` and `closures` are destroyed here, unrun.
}

}  // namespace run_loop

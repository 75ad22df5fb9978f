#include "run_loop/run_loop.hpp"

#include <atomic>

#include "foundation/fatal.hpp"
#include "foundation/log.hpp"
#include "foundation/thread_id.hpp"
#include "task.hpp"
#include "win32/platform_loop.hpp"

namespace run_loop {
namespace {

constexpr std::size_t kTaskListCompactAbove = 100;
constexpr DWORD kBlockOnWaitMs = 7;

// Process-wide state, each part behind its own lock. The init lock is the
// outermost; the sender and thread locks are never held together.
struct Globals {
  std::mutex init_mutex;
  std::uint64_t init_count = 0;
  std::shared_ptr<RunLoop> registered;

  std::mutex sender_mutex;
  std::optional<RunLoopSender> sender;

  std::mutex thread_mutex;
  std::uint64_t loop_thread = 0;  // 0: none

  std::mutex listeners_mutex;
  std::vector<std::weak_ptr<ShutdownListener>> listeners;

  std::atomic<bool> block_on_active{false};
};

Globals& globals() {
  static Globals instance;
  return instance;
}

thread_local bool t_in_block_on = false;

std::uint64_t this_thread() { return foundation::current_thread_id().value; }

}  // namespace

std::string_view to_string(RunLoopError error) noexcept {
  switch (error) {
    case RunLoopError::AlreadyInitialized:
      return "RunLoop was already initialized";
    case RunLoopError::NotInitialized:
      return "RunLoop is not initialized. Call RunLoop::init() first";
    case RunLoopError::WrongThread:
      return "RunLoop::init() must be called from the run loop thread. Callers on other threads must wait until "
             "the loop thread has released it, and run one after another.";
    case RunLoopError::NestedBlockOn:
      return "RunLoop::block_on is already waiting on the loop thread; the task was not waited for";
    case RunLoopError::TimedOut:
      return "RunLoop did not run the task within the time limit";
  }
  return "unknown RunLoop error";
}

// ---- Process-wide operations ---------------------------------------------------

RunLoop::RunLoop(Private) : platform_(PlatformRunLoop::create()), flag_(std::make_shared<ShutdownFlag>()) {}

std::expected<std::shared_ptr<RunLoop>, RunLoopError> RunLoop::init() {
  auto& g = globals();
  std::lock_guard init_lock(g.init_mutex);
  if (g.init_count != 0) {
    if (!is_loop_thread()) return std::unexpected(RunLoopError::WrongThread);
    ++g.init_count;
    return current();
  }
  auto loop = std::make_shared<RunLoop>(Private{});
  RunLoopSender sender = loop->new_sender();
  if (g.registered) return std::unexpected(RunLoopError::AlreadyInitialized);  // `loop` is torn down again
  g.registered = loop;
  {
    std::lock_guard lock(g.sender_mutex);
    g.sender = std::move(sender);
  }
  {
    std::lock_guard lock(g.thread_mutex);
    g.loop_thread = this_thread();
  }
  g.init_count = 1;
  return current();
}

void RunLoop::release() {
  auto& g = globals();
  std::unique_lock init_lock(g.init_mutex);
  if (g.init_count == 0) return;
  if (--g.init_count != 0) return;
  if (g.registered) {
    RunLoop& loop = *g.registered;
    loop.shut_down_ = true;
    loop.flag_->shut_down.store(true, std::memory_order_release);
    std::vector<std::weak_ptr<ShutdownListener>> listeners;
    {
      std::lock_guard lock(g.listeners_mutex);
      listeners.swap(g.listeners);
    }
    for (auto& weak : listeners) {
      if (auto listener = weak.lock()) listener->on_run_loop_shutdown();
    }
    loop.shut_down_parts();
  }
  {
    std::lock_guard lock(g.thread_mutex);
    g.loop_thread = 0;
  }
  // The final drop runs here when nobody else holds the loop.
  std::shared_ptr<RunLoop> registered = std::move(g.registered);
  registered.reset();
  std::lock_guard lock(g.sender_mutex);
  g.sender.reset();
}

void RunLoop::shut_down_parts() {
  platform_->shutdown();
  std::lock_guard lock(tasks_mutex_);
  for (auto& entry : tasks_) {
    try {
      if (auto task = entry.task.lock()) task->abort();
      // A task already let go on another thread may have had its post refused:
      // its future is destroyed here all the same.
      entry.slot->future.reset();
    } catch (...) {
      JLOG_ERROR(kLogTarget, "panic during task abort in shutdown (ignored to prevent crash): Any {{ .. }}");
    }
  }
  tasks_.clear();
}

std::expected<std::shared_ptr<RunLoop>, RunLoopError> RunLoop::current() {
  auto& g = globals();
  std::lock_guard lock(g.thread_mutex);
  if (g.loop_thread == 0) return std::unexpected(RunLoopError::NotInitialized);
  if (g.loop_thread != this_thread()) return std::unexpected(RunLoopError::WrongThread);
  // `registered` changes only on the loop thread (init, release), which is this one.
  if (!g.registered || g.registered->shut_down_) return std::unexpected(RunLoopError::NotInitialized);
  return g.registered;
}

bool RunLoop::is_loop_thread() {
  auto& g = globals();
  std::lock_guard lock(g.thread_mutex);
  return g.loop_thread != 0 && g.loop_thread == this_thread();
}

std::expected<RunLoopSender, RunLoopError> RunLoop::main_thread_sender() {
  auto& g = globals();
  std::lock_guard lock(g.sender_mutex);
  if (!g.sender) return std::unexpected(RunLoopError::NotInitialized);
  return *g.sender;
}

void RunLoop::register_shutdown_listener(const std::shared_ptr<ShutdownListener>& listener) {
  auto& g = globals();
  std::lock_guard lock(g.listeners_mutex);
  std::erase_if(g.listeners, [](const auto& weak) { return weak.expired(); });
  g.listeners.push_back(listener);
}

RunLoopSender RunLoop::new_sender() const { return RunLoopSender(platform_->queue(), platform_->window(), flag_); }

RunLoop::~RunLoop() {
  shut_down_ = true;
  const std::size_t live = live_task_count();
  if (live != 0) JLOG_WARN(kLogTarget, "Warning: RunLoop dropped with {} active tasks", live);
  platform_->shutdown();
}

HWND__* RunLoop::hidden_window() const noexcept { return platform_->window(); }

std::size_t RunLoop::live_task_count() const {
  std::lock_guard lock(tasks_mutex_);
  return static_cast<std::size_t>(
      std::count_if(tasks_.begin(), tasks_.end(), [](const TaskEntry& e) { return !e.task.expired(); }));
}

std::size_t RunLoop::task_list_length() const {
  std::lock_guard lock(tasks_mutex_);
  return tasks_.size();
}

// ---- block_on --------------------------------------------------------------------

struct BlockOnWaker final : foundation::async::WakeTarget {
  explicit BlockOnWaker(RunLoopSender sender) : sender(std::move(sender)) {}

  // Posts one empty closure per false-to-true transition; its WM_USER ends the wait at once.
  void wake() noexcept override {
    if (!woken.exchange(true, std::memory_order_acq_rel)) sender.send([] {});
  }

  RunLoopSender sender;
  std::atomic<bool> woken{true};
};

bool RunLoop::in_block_on_here() noexcept { return t_in_block_on; }

RunLoop::BlockOnScope::BlockOnScope(RunLoop& loop) : loop_(loop) {
  if (globals().block_on_active.exchange(true, std::memory_order_acq_rel)) {
    foundation::fatal("Nested RunLoop::block_on is undefined behavior.");
  }
  t_in_block_on = true;
  if (loop.shut_down_) foundation::fatal("Cannot block on shut down RunLoop");
  state_ = std::make_shared<BlockOnWaker>(loop.new_sender());
  waker_ = foundation::async::Waker(state_);
}

RunLoop::BlockOnScope::~BlockOnScope() {
  waker_ = foundation::async::Waker();
  state_.reset();
  t_in_block_on = false;
  globals().block_on_active.store(false, std::memory_order_release);
}

bool RunLoop::BlockOnScope::take_woken() noexcept {
  // A loop shut down from inside the wait can post no wake-ups any more; poll on every round then.
  return state_->woken.exchange(false, std::memory_order_acq_rel) || loop_.shut_down_;
}

void RunLoop::BlockOnScope::wait_and_pump() {
  MsgWaitForMultipleObjectsEx(0, nullptr, kBlockOnWaitMs, QS_TIMER | QS_POSTMESSAGE, MWMO_INPUTAVAILABLE);
  const HWND window = loop_.platform_->window();
  if (window == nullptr) return;
  MSG msg{};
  while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE | PM_NOYIELD) != FALSE) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// ---- Tasks ------------------------------------------------------------------------

TaskHandle RunLoop::spawn(foundation::async::Future<void> future) {
  if (shut_down_) foundation::fatal("Cannot spawn task on shut down RunLoop");
  auto slot = std::make_shared<TaskFutureSlot>(std::move(future));
  auto task = std::make_shared<RunLoopTask>(new_sender(), slot);
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(TaskEntry{task, std::move(slot)});
    // An entry stays while its future does: a freed task's future may still be on its way here.
    if (tasks_.size() > kTaskListCompactAbove) {
      std::erase_if(tasks_, [](const TaskEntry& e) { return e.task.expired() && !e.slot->future; });
    }
  }
  task->schedule();  // the first poll is always posted
  return TaskHandle(std::move(task));
}

void RunLoopTask::schedule() {
  sender_.send([task = shared_from_this()] { task->run(); });
}

RunLoopTask::~RunLoopTask() {
  // Finished and aborted tasks destroyed their futures on the loop thread.
  if (outcome_ != TaskOutcome::Unfinished || aborted_) return;
  if (RunLoop::is_loop_thread()) {
    slot_->future.reset();
    return;
  }
  // An unfinished future let go with its last waker on another thread: what
  // it holds belongs to the loop thread, so it is destroyed there, and the
  // slot is not touched here. A refused post means the loop is shutting down;
  // its task list still holds the slot and the sweep destroys the future.
  (void)sender_.send([slot = std::move(slot_)] { slot->future.reset(); });
}

void RunLoopTask::run() {
  auto& future = slot_->future;
  if (outcome_ != TaskOutcome::Unfinished || aborted_ || !future) return;
  try {
    const foundation::async::Waker waker(shared_from_this());
    foundation::async::Context cx(waker);
    if (future->poll(cx).is_ready()) {
      outcome_ = TaskOutcome::Completed;
      future.reset();
    }
  } catch (...) {
    outcome_ = TaskOutcome::Failed;
    failure_ = std::current_exception();
    future.reset();  // here, not wherever the last waker goes
  }
}

void RunLoopTask::abort() {
  aborted_ = true;
  auto future = std::move(slot_->future);
  slot_->future.reset();
  // `future` is destroyed here.
}

TaskOutcome TaskHandle::outcome() const { return task_->outcome(); }
bool TaskHandle::is_aborted() const { return task_->is_aborted(); }

// ---- Timers -------------------------------------------------------------------------

std::optional<TimerCancelHandle> RunLoop::schedule(Duration delay, TimerCallback callback) {
  if (shut_down_) return std::nullopt;
  const std::uint64_t id = platform_->schedule(delay, std::move(callback));
  return TimerCancelHandle(weak_from_this(), id);
}

void RunLoop::unschedule(std::uint64_t id) { platform_->unschedule(id); }

void TimerCancelHandle::cancel() noexcept {
  const std::uint64_t id = std::exchange(id_, 0);
  if (id == 0) return;
  if (RunLoop::is_loop_thread()) {
    if (auto loop = loop_.lock()) loop->unschedule(id);
    return;
  }
  // The timer table belongs to the loop thread, and the loop is not upgraded
  // here, where this handle could hold it last: the cancel is posted as it is.
  (void)post_to_loop_thread([weak = loop_, id] {
    if (auto target = weak.lock()) target->unschedule(id);
  });
}

}  // namespace run_loop

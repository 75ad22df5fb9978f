// Per-thread message queues: posting, sending, retrieval, dispatch, waiting
// and timers.
#include <algorithm>
#include <chrono>

#include "foundation/thread_id.hpp"
#include "shim_state.hpp"

namespace win32_shim::detail {
namespace {

// Gives each thread a queue holding posted messages, messages sent by other threads, timers and a
// quit flag. Posting appends to the target queue and wakes it; sending to another thread leaves a
// shared entry there, and the sender waits on its own queue for the result. Retrieval answers sent
// messages first, then looks for posted ones, then quit, then due timers. Each queue has its own
// mutex; where the registry lock is needed as well, it is taken first, and two queue mutexes are
// never held together.
std::atomic<std::uint64_t> g_waits{0};
std::atomic<std::uint64_t> g_posts{0};
std::atomic<std::uint64_t> g_dispatches{0};

// Owns the thread's queue; at thread end its windows are forgotten (no
// messages are sent any more) and senders waiting on it are released.
struct QueueHolder {
  // Windows and sent messages share ownership of the queue, so the object can outlive its thread;
  // the alive flag tells them that nobody serves it any more.
  std::shared_ptr<ThreadQueue> queue;

  // Runs on the thread's first this_queue call. Until then the registry has no entry for the
  // thread, and PostThreadMessageW to it fails.
  QueueHolder() : queue(std::make_shared<ThreadQueue>()) {
    queue->thread_id = static_cast<DWORD>(foundation::current_thread_id().value);
    std::unique_lock lock(registry().mutex);
    registry().threads[queue->thread_id] = queue;
  }

  ~QueueHolder() {
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    reg.threads.erase(queue->thread_id);
    for (auto it = reg.windows.begin(); it != reg.windows.end();) {
      if (it->second->queue == queue) {
        // The class keeps a count of its windows, which has to drop with each window removed here.
        if (auto cls = reg.classes.find(it->second->class_key); cls != reg.classes.end() && cls->second.windows > 0) {
          --cls->second.windows;
        }
        it = reg.windows.erase(it);
      } else {
        ++it;
      }
    }
    std::deque<std::shared_ptr<SentMessage>> abandoned;
    {
      std::lock_guard queue_lock(queue->mutex);
      // Set under the queue's mutex, so a sender that found the queue earlier either gets its
      // entry in before the swap below or sees the flag and gives up.
      queue->alive = false;
      queue->posted.clear();
      queue->timers.clear();
      abandoned.swap(queue->sent);
    }
    lock.unlock();
    // Done with both locks released, because each sender's own mutex is needed here. The senders
    // wake without a result having been written.
    for (auto& sent : abandoned) {
      std::lock_guard sender_lock(sent->sender->mutex);
      sent->done = true;
      sent->sender->wakeup.notify_all();
    }
  }
};

bool matches(HWND message_hwnd, UINT message, HWND filter, UINT min, UINT max) {
  // A filter of -1 accepts just messages without a window, and a null filter accepts those of
  // every window.
  if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
    if (message_hwnd != nullptr) return false;
  } else if (filter != nullptr && message_hwnd != filter) {
    return false;
  }
  // Two zeros mean no range at all. Otherwise both ends are included, so 5 to 9 accepts 5 and 9.
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

bool valid_filter(HWND filter) {
  return filter == nullptr || filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) || find_window(filter);
}

// With the queue locked: the index of the earliest due timer matching the filter, or -1.
std::ptrdiff_t due_timer(const ThreadQueue& queue, HWND filter, UINT min, UINT max, foundation::MonotonicTime now) {
  std::ptrdiff_t best = -1;
  for (std::size_t i = 0; i < queue.timers.size(); ++i) {
    const auto& timer = queue.timers[i];
    if (timer.due > now || !matches(timer.hwnd, WM_TIMER, filter, min, max)) continue;
    // The strict comparison leaves the earlier list entry in place when two timers are due at the
    // same instant.
    if (best < 0 || timer.due < queue.timers[static_cast<std::size_t>(best)].due) best = static_cast<std::ptrdiff_t>(i);
  }
  return best;
}

// With the queue locked: whether a wait for `mask` would end now.
bool input_available(const ThreadQueue& queue, DWORD mask, foundation::MonotonicTime now) {
  // A sent message ends the wait whatever the mask says, because its sender is blocked until this
  // thread answers.
  if (!queue.sent.empty()) return true;
  if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_INPUT)) != 0 && (!queue.posted.empty() || queue.quit_posted)) {
    return true;
  }
  if ((mask & QS_TIMER) != 0) {
    for (const auto& timer : queue.timers) {
      if (timer.due <= now) return true;
    }
  }
  return false;
}

// With the queue locked: the real-clock instant at which the earliest timer
// is due, or `limit` when it is later or there is none. A manual clock makes
// this a re-check point only; advancing it wakes the queue.
std::chrono::steady_clock::time_point next_timer_wake(const ThreadQueue& queue, DWORD mask,
                                                      std::chrono::steady_clock::time_point limit) {
  if ((mask & QS_TIMER) == 0 || queue.timers.empty()) return limit;
  auto earliest = queue.timers.front().due;
  for (const auto& timer : queue.timers) earliest = std::min(earliest, timer.due);
  const auto wait = earliest - foundation::monotonic_now();
  // An overdue timer counts as a wait of zero. The small margin puts the wake-up just past the due
  // time, so that the re-check finds the timer due.
  const auto at = std::chrono::steady_clock::now() + std::max(wait, std::chrono::steady_clock::duration(0)) +
                  std::chrono::microseconds(50);
  return std::min(at, limit);
}

std::chrono::steady_clock::time_point deadline_after(DWORD milliseconds) {
  // The maximum time point stands for no deadline, and MsgWaitForMultipleObjectsEx tests for
  // exactly this value.
  if (milliseconds == INFINITE) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

const std::shared_ptr<ThreadQueue>& this_queue() {
  // Created on first use and destroyed at thread end, so the returned reference must not be kept
  // beyond the thread.
  thread_local QueueHolder holder;
  return holder.queue;
}

void process_sent_messages() {
  const auto& queue = this_queue();
  while (true) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->sent.empty()) return;
      // Each entry is taken out under the lock and handled without it, since the window procedure
      // may post, send or set timers on this same queue. Messages arriving meanwhile are picked up
      // by the next round.
      sent = std::move(queue->sent.front());
      queue->sent.pop_front();
    }
    const LRESULT result = call_window(sent->hwnd, sent->message, sent->wparam, sent->lparam);
    // The sender reads result and done under its own queue's mutex, so that is the one to lock
    // here, not this thread's.
    std::lock_guard sender_lock(sent->sender->mutex);
    sent->result = result;
    sent->done = true;
    sent->sender->wakeup.notify_all();
  }
}

void notify_all_queues() {
  std::vector<std::shared_ptr<ThreadQueue>> queues;
  {
    std::shared_lock lock(registry().mutex);
    for (const auto& [id, weak] : registry().threads) {
      // Strong references keep the queues alive once the registry lock is released.
      if (auto queue = weak.lock()) queues.push_back(std::move(queue));
    }
  }
  for (auto& queue : queues) {
    // Holding the mutex while notifying means that a waiter between its check and its sleep cannot
    // miss the wake-up.
    std::lock_guard lock(queue->mutex);
    queue->wakeup.notify_all();
  }
}

// The counters order no other memory, so relaxed increments are enough.
void count_wait() { g_waits.fetch_add(1, std::memory_order_relaxed); }
void count_post() { g_posts.fetch_add(1, std::memory_order_relaxed); }
void count_dispatch() { g_dispatches.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t waits() { return g_waits.load(); }
std::uint64_t posts() { return g_posts.load(); }
std::uint64_t dispatches() { return g_dispatches.load(); }

DWORD tick_count() {
  const auto since = foundation::monotonic_now().time_since_epoch();
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace win32_shim::detail

using win32_shim::detail::find_window;
using win32_shim::detail::registry;
using win32_shim::detail::this_queue;
using win32_shim::detail::ThreadQueue;

// The id the thread's queue carries, read without the queue: a thread's last
// releases (a static's destructor after its thread-local queue has gone) ask
// for it too.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(foundation::current_thread_id().value); }

// ---- Posting and sending ---------------------------------------------------------

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Without a window this becomes a message to the calling thread itself.
  if (hwnd == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wparam, lparam);
  // Held until the message is queued, so the window cannot leave the registry in between.
  std::shared_lock lock(registry().mutex);
  auto window = win32_shim::detail::find_window_locked(hwnd);
  if (!window || window->destroying) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto& queue = *window->queue;
  std::lock_guard queue_lock(queue.mutex);
  if (!queue.alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  queue.posted.push_back(MSG{hwnd, message, wparam, lparam, win32_shim::detail::tick_count(), POINT{}});
  queue.wakeup.notify_all();
  win32_shim::detail::count_post();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::shared_lock lock(registry().mutex);
    const auto it = registry().threads.find(thread_id);
    // The registry does not own queues, so the lookup can find an entry whose queue is already
    // gone; that counts as an unknown thread.
    if (it != registry().threads.end()) queue = it->second.lock();
  }
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  std::lock_guard queue_lock(queue->mutex);
  if (!queue->alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  queue->posted.push_back(MSG{nullptr, message, wparam, lparam, win32_shim::detail::tick_count(), POINT{}});
  queue->wakeup.notify_all();
  win32_shim::detail::count_post();
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  const auto& queue = this_queue();
  std::lock_guard lock(queue->mutex);
  // Quit is a flag and not a queued message, so PeekMessageW can deliver matching posted messages
  // first. A second call replaces the exit code. No wake-up is needed, as the queue belongs to the
  // running thread.
  queue->quit_posted = true;
  queue->quit_code = exit_code;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto window = find_window(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const auto& own = this_queue();
  // A window of this thread is called directly, ahead of anything queued; going through the queue
  // would leave the thread waiting for itself.
  if (window->queue == own) return win32_shim::detail::call_window(hwnd, message, wparam, lparam);

  // Shared by both threads, so the entry stays valid whichever lets go of it first.
  auto sent = std::make_shared<win32_shim::detail::SentMessage>(
      win32_shim::detail::SentMessage{hwnd, message, wparam, lparam, own});
  {
    std::lock_guard lock(window->queue->mutex);
    if (!window->queue->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    window->queue->sent.push_back(sent);
    window->queue->wakeup.notify_all();
  }
  // While waiting, this thread still answers messages sent to it, as on Windows.
  while (true) {
    win32_shim::detail::process_sent_messages();
    std::unique_lock lock(own->mutex);
    // The condition is tested before sleeping, so an answer that came early is not lost. If A
    // sends to B while B sends to A, each wakes for the other's message, answers it in the next
    // round and then gets its own result.
    own->wakeup.wait(lock, [&] { return sent->done || !own->sent.empty(); });
    if (sent->done) return sent->result;
  }
}

// ---- Retrieval and dispatch ----------------------------------------------------------

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (msg == nullptr || !win32_shim::detail::valid_filter(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Must run before the lock below, because it locks the same mutex itself. It also runs when no
  // message is returned in the end.
  win32_shim::detail::process_sent_messages();
  const auto& queue = this_queue();
  std::lock_guard lock(queue->mutex);
  auto& posted = queue->posted;
  const auto found = std::find_if(posted.begin(), posted.end(), [&](const MSG& m) {
    return win32_shim::detail::matches(m.hwnd, m.message, hwnd, filter_min, filter_max);
  });
  if (found != posted.end()) {
    *msg = *found;
    if ((remove & PM_REMOVE) != 0) posted.erase(found);
    return TRUE;
  }
  // Reached only when no posted message matches. Quit counts as having no window, so a filter for
  // a particular window does not see it.
  if (queue->quit_posted && win32_shim::detail::matches(nullptr, WM_QUIT, hwnd, filter_min, filter_max)) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quit_code), 0, win32_shim::detail::tick_count(), POINT{}};
    // A peek without PM_REMOVE leaves the flag set, so the next call finds quit again.
    if ((remove & PM_REMOVE) != 0) queue->quit_posted = false;
    return TRUE;
  }
  const auto now = foundation::monotonic_now();
  const auto index = win32_shim::detail::due_timer(*queue, hwnd, filter_min, filter_max, now);
  if (index < 0) return FALSE;
  auto& timer = queue->timers[static_cast<std::size_t>(index)];
  *msg = MSG{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc), win32_shim::detail::tick_count(),
             POINT{}};
  // Timer messages are made on retrieval and the next period counts from now, so missed ones do
  // not pile up. A 10 ms timer due at 100 and fetched at 135 gives one message and is next due at
  // 145.
  if ((remove & PM_REMOVE) != 0) timer.due = now + std::chrono::milliseconds(timer.elapse);
  return TRUE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (!win32_shim::detail::valid_filter(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // Callers have to tell this error from TRUE, as -1 also counts as true in a plain loop
    // condition.
    return -1;
  }
  while (true) {
    if (PeekMessageW(msg, hwnd, filter_min, filter_max, PM_REMOVE) != FALSE) {
      // FALSE for WM_QUIT is what ends the usual message loop; the message itself is still filled
      // in with the exit code.
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  const auto key = msg->wParam;
  wchar_t character = 0;
  // Letters come out in lower case whatever the shift state: key 'A' gives 'a'. Digits, space and
  // return map to themselves.
  if (key >= 'A' && key <= 'Z') character = static_cast<wchar_t>(key - 'A' + 'a');
  if ((key >= '0' && key <= '9') || key == ' ' || key == '\r') character = static_cast<wchar_t>(key);
  // Keys without a character still return TRUE but queue nothing.
  if (character == 0) return TRUE;
  const auto& queue = this_queue();
  std::lock_guard lock(queue->mutex);
  const UINT char_message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  // Put at the front, so the character follows its key press ahead of messages that were already
  // waiting.
  queue->posted.push_front(
      MSG{msg->hwnd, char_message, static_cast<WPARAM>(character), msg->lParam, msg->time, msg->pt});
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr) return 0;
  win32_shim::detail::count_dispatch();
  // PeekMessageW stored the timer's callback in lParam. It is called directly here, which also
  // serves thread timers that have no window.
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  return win32_shim::detail::call_window(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE*, DWORD milliseconds, DWORD wake_mask, DWORD) {
  // Kernel objects are not modelled; callers here wait on their queue only.
  // Input already in the queue ends the wait, as with MWMO_INPUTAVAILABLE.
  if (count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  win32_shim::detail::count_wait();
  const auto deadline = win32_shim::detail::deadline_after(milliseconds);
  const auto& queue = this_queue();
  // The lock is held from the check until the wait releases it, so a message posted in between
  // cannot go unnoticed.
  std::unique_lock lock(queue->mutex);
  while (true) {
    // Tested before the deadline, so a timeout of 0 works as a poll: WAIT_OBJECT_0 if input is
    // there, WAIT_TIMEOUT if not.
    if (win32_shim::detail::input_available(*queue, wake_mask, foundation::monotonic_now())) return WAIT_OBJECT_0;
    if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
    const auto wake = win32_shim::detail::next_timer_wake(*queue, wake_mask, deadline);
    // With neither a timer nor a deadline, only a notification can end the sleep. Every wake-up,
    // early or not, leads back to the checks above.
    if (wake == std::chrono::steady_clock::time_point::max()) {
      queue->wakeup.wait(lock);
    } else {
      queue->wakeup.wait_until(lock, wake);
    }
  }
}

DWORD GetQueueStatus(UINT flags) {
  const auto& queue = this_queue();
  std::lock_guard lock(queue->mutex);
  DWORD status = 0;
  if (!queue->posted.empty() || queue->quit_posted) status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!queue->sent.empty()) status |= QS_SENDMESSAGE;
  const auto now = foundation::monotonic_now();
  for (const auto& timer : queue->timers) {
    if (timer.due <= now) status |= QS_TIMER;
  }
  status &= flags;
  // Both halves carry the same bits, as input that is new since the last call is not tracked
  // separately. A due timer alone, asked for with QS_TIMER, gives 0x00100010.
  return (status << 16) | status;
}

// ---- Timers -------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (hwnd != nullptr) {
    auto window = find_window(hwnd);
    if (!window || window->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Timers live in the queue of the calling thread, so a window served by another thread is
    // refused.
    if (window->queue != this_queue()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // An interval of 0 becomes USER_TIMER_MINIMUM, so a timer is not due again the moment it has
  // fired.
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const auto due = foundation::monotonic_now() + std::chrono::milliseconds(elapse);
  const auto& queue = this_queue();
  std::lock_guard lock(queue->mutex);
  auto& timers = queue->timers;
  const bool thread_timer = hwnd == nullptr;
  auto existing = std::find_if(timers.begin(), timers.end(), [&](const auto& t) {
    // Setting the same window and id again replaces the timer. A thread timer with id 0 matches
    // nothing, so each such call makes a new one.
    return t.hwnd == hwnd && t.id == id && (!thread_timer || id != 0);
  });
  if (existing != timers.end()) {
    existing->elapse = elapse;
    existing->proc = proc;
    existing->due = due;
    // A return of 0 means failure, so a window timer with id 0 reports 1. The entry keeps id 0,
    // and that is the id KillTimer needs.
    return thread_timer ? id : (id == 0 ? 1 : id);
  }
  // The requested id is ignored for a new thread timer; the caller has to keep the returned one
  // for KillTimer.
  if (thread_timer) id = queue->next_thread_timer_id++;
  timers.push_back(win32_shim::detail::TimerEntry{hwnd, id, elapse, proc, due});
  return thread_timer ? id : (id == 0 ? 1 : id);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  if (hwnd != nullptr && !find_window(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only the calling thread's timers are searched, so one set by another thread is reported as not
  // found.
  const auto& queue = this_queue();
  std::lock_guard lock(queue->mutex);
  auto& timers = queue->timers;
  const auto it =
      std::find_if(timers.begin(), timers.end(), [&](const auto& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) {
    SetLastError(ERROR_INVALID_TIMER_HANDLE);
    return FALSE;
  }
  // No WM_TIMER can be left over in the queue from this timer, since PeekMessageW makes them from
  // the entry being erased.
  timers.erase(it);
  return TRUE;
}

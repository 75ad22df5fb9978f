// The Windows half of the run loop: a hidden message-only window owned by the
// loop thread, the queue of closures posted from any thread, and a table of
// one-shot timers multiplexed onto the window's single Win32 timer (id 1).
// Loop thread only, except the queue, which senders push to under its mutex.
// Owned by the RunLoop; the window's creation record refers to it weakly.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/seams.hpp"
#include "run_loop/sender.hpp"
#include "win32_api/window_class.hpp"

namespace run_loop {

// Senders upgrade the queue on any thread, so one of them may hold it last.
// It is closed and emptied on the loop thread at shutdown, and a closed queue
// refuses (the sender destroys its own closure), so what can go with it
// elsewhere is only memory, never a closure.
class PostedClosureQueue {
 public:
  // False (the closure is handed back for destruction outside the lock) when closed.
  bool push(Closure& closure);
  std::vector<Closure> take_all();
  std::vector<Closure> close_and_take();

 private:
  std::mutex mutex_;
  std::vector<Closure> pending_;
  bool closed_ = false;
};

inline constexpr std::wstring_view kWindowClassPrefix = L"KarvaneCoreMessageWindow_";
inline constexpr std::wstring_view kWindowName = L"Karvane RunLoop Window";
inline constexpr UINT_PTR kWindowTimerId = 1;
inline constexpr std::chrono::seconds kIdleRearm{3600};
// The window timer counts whole milliseconds: when it comes, a deadline less
// than one away is due. Left for the next timer, it would wait at least
// USER_TIMER_MINIMUM more.
inline constexpr std::chrono::milliseconds kDueWithin{1};

class PlatformRunLoop : public std::enable_shared_from_this<PlatformRunLoop> {
 public:
  using Callback = std::move_only_function<void()>;

  // Creates the queue, the empty table and the hidden window (registering the
  // class on first use); no Win32 timer is armed yet.
  static std::shared_ptr<PlatformRunLoop> create();
  ~PlatformRunLoop();

  LRESULT handle_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // The timer's id, or 0 when shut down (the callback is destroyed).
  std::uint64_t schedule(std::chrono::nanoseconds delay, Callback callback);
  void unschedule(std::uint64_t id);
  foundation::MonotonicTime next_deadline() const;
  void arm_timer(foundation::MonotonicTime deadline);
  // Idempotent: closes the queue, drops timers and closures unrun, kills the
  // timer and destroys the window.
  void shutdown();

  HWND window() const noexcept { return window_; }
  const std::shared_ptr<PostedClosureQueue>& queue() const noexcept { return queue_; }

  PlatformRunLoop() = default;

 private:
  struct Entry {
    foundation::MonotonicTime deadline;
    Callback callback;
  };

  void run_due_timers();
  void run_posted_closures();

  std::shared_ptr<PostedClosureQueue> queue_ = std::make_shared<PostedClosureQueue>();
  std::uint64_t next_id_ = 1;
  HWND window_ = nullptr;
  std::unordered_map<std::uint64_t, Entry> timers_;
  bool shut_down_ = false;
};

// The loop windows' class, of the module that holds the run loop: registered
// while a loop has its window, under a name unique to this loaded copy.
win32_api::ModuleWindowClass& window_class();

}  // namespace run_loop

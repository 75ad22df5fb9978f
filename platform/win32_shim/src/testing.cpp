// Test controls: the manual clock, the pumps and the counters.
#include <atomic>
#include <optional>

#include "shim_state.hpp"
#include "win32_shim/testing.hpp"

namespace win32_shim {

struct ManualClock::State {
  foundation::MonotonicTime origin = foundation::monotonic_now();
  // Mutable because reading the time in the const now() may itself move the clock.
  mutable std::atomic<std::int64_t> offset_ns{0};
  std::atomic<std::int64_t> step_per_read_ns{0};
  std::optional<foundation::ScopedSeams> own_seams;  // the stand-in's copy of the foundation

  foundation::MonotonicTime now() const {
    const std::int64_t step = step_per_read_ns.load(std::memory_order_relaxed);
    // fetch_add returns the old offset, so the step is added once more to give the new one. With a
    // step of 5 ns, successive reads give origin + 5, then origin + 10.
    return origin + std::chrono::nanoseconds(offset_ns.fetch_add(step, std::memory_order_acq_rel) + step);
  }
};

namespace {

std::atomic<ManualClock::State*> g_manual_clock{nullptr};

// The earliest timer deadline of the calling thread, if any.
std::optional<foundation::MonotonicTime> next_timer_due() {
  const auto& queue = detail::this_queue();
  std::lock_guard lock(queue->mutex);
  std::optional<foundation::MonotonicTime> earliest;
  for (const auto& timer : queue->timers) {
    // Timers are not kept in deadline order, so the whole list is searched.
    if (!earliest || timer.due < *earliest) earliest = timer.due;
  }
  return earliest;
}

void advance_clock(ManualClock::State& state, std::chrono::nanoseconds step) {
  // The offset moves before the wake-up, so that woken threads already read the new time.
  state.offset_ns.fetch_add(step.count(), std::memory_order_acq_rel);
  detail::notify_all_queues();
}

}  // namespace

std::shared_ptr<ManualClock::State> ManualClock::start() {
  auto state = std::make_shared<State>();
  foundation::Seams own;
  // Captures a raw pointer because the state owns these seams; a shared_ptr here would form a
  // cycle and keep the state alive for good.
  own.monotonic_now = [raw = state.get()] { return raw->now(); };
  state->own_seams.emplace(std::move(own));
  g_manual_clock.store(state.get());
  return state;
}

void ManualClock::stop(State& state) noexcept {
  // Cleared first, so that a later pump_for falls back to real time instead of finding a stopped
  // clock.
  g_manual_clock.store(nullptr);
  state.own_seams.reset();
}

void ManualClock::set_step_per_read(std::chrono::nanoseconds step) {
  state_->step_per_read_ns.store(step.count(), std::memory_order_relaxed);
}

foundation::Seams ManualClock::seams(const std::shared_ptr<State>& state) {
  foundation::Seams seams;
  // Unlike the state's own seams, these share ownership, so the state lives at least as long as
  // they do.
  seams.monotonic_now = [state] { return state->now(); };
  return seams;
}

foundation::MonotonicTime ManualClock::now() const { return state_->now(); }

void ManualClock::advance(std::chrono::nanoseconds step) { advance_clock(*state_, step); }

std::size_t pump_until_idle() {
  std::size_t count = 0;
  MSG msg{};
  // Messages that handlers post while this runs are pumped and counted too.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++count;
  }
  return count;
}

std::size_t pump_for(std::chrono::milliseconds duration) {
  std::size_t count = pump_until_idle();
  // With a manual clock the duration passes by moving that clock, without real waiting; otherwise
  // the function waits on the steady clock.
  if (ManualClock::State* clock = g_manual_clock.load()) {
    const auto end = clock->now() + duration;
    while (true) {
      const auto now = clock->now();
      auto next = next_timer_due();
      if (next && *next <= now) {
        count += pump_until_idle();
        continue;
      }
      // Moves at most to the next deadline, so each timer is handled at its own time. With one
      // timer due at 30 ms and an end at 100 ms, the clock goes to 30, pumps, then goes on.
      const auto target = next && *next < end ? *next : end;
      if (target > now) advance_clock(*clock, target - now);
      count += pump_until_idle();
      if (target >= end) return count;
    }
  }
  const auto end = std::chrono::steady_clock::now() + duration;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return count;
    // The cast cuts fractions off: 0.4 ms left would become a wait of 0 and a busy loop. Adding 1
    // keeps the wait positive.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    count += pump_until_idle();
  }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The limit is real time, even while a manual clock is running.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    pump_until_idle();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    // Checked once more at the deadline, since the condition may have become true after the last
    // test.
    if (now >= end) return done();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
    // Waits 5 ms at most, because another thread can make `done` true without posting a message
    // that would end the wait.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(left, 5)), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

Counters counters() { return Counters{detail::waits(), detail::posts(), detail::dispatches()}; }

std::int64_t timer_elapse(HWND hwnd, UINT_PTR id) {
  auto window = detail::find_window(hwnd);
  if (!window) return -1;
  // Timers live in the owner thread's queue. find_window has already let go of the registry lock,
  // so only the queue lock is held here.
  std::lock_guard lock(window->queue->mutex);
  for (const auto& timer : window->queue->timers) {
    if (timer.hwnd == hwnd && timer.id == id) return timer.elapse;
  }
  return -1;
}

// Windows under destruction count until DestroyWindow takes them out of the table.
std::size_t window_count() {
  std::shared_lock lock(detail::registry().mutex);
  return detail::registry().windows.size();
}

}  // namespace win32_shim

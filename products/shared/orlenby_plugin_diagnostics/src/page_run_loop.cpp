/*
 * Runs a watch's timers on a run loop. The free functions build a scheduler for one call, and the
 * watch keeps a copy from lasting() when it has to arm timers later. The loop is locked anew for
 * each timer, so a scheduler does not keep it alive.
 */
#include "orlenby_plugin_diagnostics/page_run_loop.hpp"

namespace orlenby_plugin_diagnostics::page {

std::optional<TimerCancelHandle> RunLoopTimerScheduler::schedule(std::chrono::nanoseconds delay,
                                                                 std::function<void()> callback) {
  const std::shared_ptr<run_loop::RunLoop> loop = loop_.lock();
  // A loop that is gone or shut down gives no handle, which the watch treats as running without a
  // timer.
  if (!loop || loop->is_shut_down()) return std::nullopt;
  std::optional<run_loop::TimerCancelHandle> timer = loop->schedule(delay, std::move(callback));
  if (!timer) return std::nullopt;
  // The loop's handle is move-only; the watch's handle owns it and cancels it when dropped.
  auto owned = std::make_shared<run_loop::TimerCancelHandle>(std::move(*timer));
  return TimerCancelHandle([owned] { owned->cancel(); });
}

std::shared_ptr<TimerScheduler> RunLoopTimerScheduler::lasting() const {
  return std::make_shared<RunLoopTimerScheduler>(*this);
}

void resume(PageLoadWatch& watch, const std::shared_ptr<run_loop::RunLoop>& loop) {
  RunLoopTimerScheduler scheduler(loop);
  watch.resume(scheduler);
}

void browser_connected(PageLoadWatch& watch, const std::shared_ptr<run_loop::RunLoop>& loop) {
  RunLoopTimerScheduler scheduler(loop);
  watch.browser_connected(scheduler);
}

}  // namespace orlenby_plugin_diagnostics::page

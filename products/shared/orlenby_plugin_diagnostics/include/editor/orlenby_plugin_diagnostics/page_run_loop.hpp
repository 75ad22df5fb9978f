// The page-load watch on the editor's run loop: one-shot loop timers as the
// watch's timer scheduler.
//
// Threads: the loop thread only. Holds the loop weakly: once the loop has
// gone or shut down, nothing is scheduled.
#pragma once

#include <memory>

#include "orlenby_plugin_diagnostics/page.hpp"
#include "run_loop/run_loop.hpp"

namespace orlenby_plugin_diagnostics::page {

class RunLoopTimerScheduler final : public TimerScheduler {
 public:
  explicit RunLoopTimerScheduler(const std::shared_ptr<run_loop::RunLoop>& loop) : loop_(loop) {}
  std::optional<TimerCancelHandle> schedule(std::chrono::nanoseconds delay, std::function<void()> callback) override;
  std::shared_ptr<TimerScheduler> lasting() const override;

 private:
  std::weak_ptr<run_loop::RunLoop> loop_;
};

// PageLoadWatch::resume with the run loop.
void resume(PageLoadWatch& watch, const std::shared_ptr<run_loop::RunLoop>& loop);
// PageLoadWatch::browser_connected with the run loop.
void browser_connected(PageLoadWatch& watch, const std::shared_ptr<run_loop::RunLoop>& loop);

}  // namespace orlenby_plugin_diagnostics::page

#pragma once

namespace run_loop {

// Told once when the run loop shuts down: after the loop is marked shut down
// (senders refuse from then on) and before its window, timers and tasks are
// torn down. Called on the loop thread inside RunLoop::release.
class ShutdownListener {
 public:
  virtual ~ShutdownListener() = default;
  virtual void on_run_loop_shutdown() = 0;
};

}  // namespace run_loop

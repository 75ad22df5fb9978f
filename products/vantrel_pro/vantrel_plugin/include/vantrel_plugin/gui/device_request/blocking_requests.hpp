// The editor's two device requests that must finish before a host callback
// returns: telemetry visibility, and switching monitoring off. On the run-loop
// thread the request runs through RunLoop::block_on_loop_thread, so the
// thread's timers and posted closures keep running while it waits; on any
// other thread, and when there is no run loop, a local executor runs it on the
// calling thread. Waits are time-limited. Outcomes are logged, never returned.
//
// Threads: any. The request task holds its own reference to the edit control,
// which therefore outlives the request.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "run_loop/run_loop.hpp"
#include "vantrel_plugin/gui/device_request/typed_requests.hpp"

namespace vantrel_pro_plugin::gui::device_request {

inline constexpr std::string_view kLogTarget = "vantrel_pro_plugin::gui::device_request";
// The monitor release is the editor's request and logs under its target.
inline constexpr std::string_view kEditorLogTarget = "vantrel_pro_plugin::gui::editor";

// How long the calling thread waits for the run loop to run a request.
inline constexpr std::chrono::seconds kBlockingRequestLimit{5};

// Done (the device accepted it and the reply decoded), failed (the error's
// text), or not waited for (the run loop's reason).
using BlockingOutcome = std::expected<CoreDeviceResult<commands::EmptyReply>, run_loop::RunLoopError>;

// Sends "vantrel.set_telemetry_visible" with visible = !hidden and waits for it.
void set_telemetry_visibility_blocking(const std::shared_ptr<VantrelEditControl>& edit_control, bool hidden);
// Sends "vantrel.set_monitor_mode" with "off" and waits for it; when page
// commands sent before are still to run, sends it once more after them
// (in the instance's command order, on the run loop) without waiting.
void release_monitor_blocking(const std::shared_ptr<VantrelEditControl>& edit_control);

// The steps of both operations, also for tests.
using RequestTask = foundation::async::Future<CoreDeviceResult<commands::EmptyReply>>;
// Tasks that send the request when first polled, await the device and decode its reply.
RequestTask telemetry_visibility_task(std::shared_ptr<VantrelEditControl> edit_control, bool visible);
RequestTask monitor_release_task(std::shared_ptr<VantrelEditControl> edit_control);
// On the run-loop thread through block_on_loop_thread; elsewhere on the local executor.
BlockingOutcome run_blocking_request(RequestTask task);
// The warnings: "failed to wait for Vantrel ..." and "failed to update/release ...".
void log_telemetry_visibility_outcome(const BlockingOutcome& outcome);
void log_monitor_release_outcome(const BlockingOutcome& outcome);

}  // namespace vantrel_pro_plugin::gui::device_request

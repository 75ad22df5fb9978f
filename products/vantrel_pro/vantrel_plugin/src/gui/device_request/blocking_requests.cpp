#include "vantrel_plugin/gui/device_request/blocking_requests.hpp"

#include <optional>

#include "foundation/log.hpp"
#include "jelt_core_device/error_text.hpp"
#include "vantrel_settings/settings_file.hpp"

namespace vantrel_pro_plugin::gui::device_request {

namespace {

namespace async = foundation::async;
using run_loop::RunLoop;
using Answer = CoreDeviceResult<commands::EmptyReply>;
using vantrel_pro_core_device::vantrel_device::CommandOrder;

// One request, built when first polled: execute, await, decode. The monitor
// release answers a MonitorState, which the editor does not need.
template <typename Command>
class TypedRequestTask {
 public:
  TypedRequestTask(std::shared_ptr<VantrelEditControl> edit_control, typename Command::Request payload)
      : edit_control_(std::move(edit_control)), payload_(std::move(payload)) {}

  async::Poll<Answer> poll(async::Context& context) {
    if (!device_task_) device_task_.emplace(edit_control_->execute(make_request<Command>(std::move(*payload_))));
    auto answered = device_task_->poll(context);
    if (answered.is_pending()) return async::pending;
    device_task_.reset();
    edit_control_.reset();
    auto response = std::move(answered).value();
    if (!response) return Answer(std::unexpect, std::move(response).error());
    auto decoded = commands::decode_response<Command>(std::move(*response));
    if (!decoded) return Answer(std::unexpect, std::move(decoded).error());
    return Answer(commands::EmptyReply{});
  }

 private:
  std::shared_ptr<VantrelEditControl> edit_control_;
  std::optional<typename Command::Request> payload_;
  std::optional<DeviceCommandFuture> device_task_;
};

void log_outcome(const BlockingOutcome& outcome, std::string_view target, std::string_view what_waited,
                 std::string_view what_failed) {
  if (!outcome) {
    JLOG_WARN(target, "failed to wait for Vantrel {}: {}", what_waited, run_loop::to_string(outcome.error()));
  } else if (!*outcome) {
    JLOG_WARN(target, "failed to {}: {}", what_failed, jelt_core_device::display_text(outcome->error()));
  }
}

// The release in the order of the instance's commands: after every command
// that arrived before `turn` was taken.
async::Future<void> release_monitor_in_turn(CommandOrder::Turn turn, std::shared_ptr<VantrelEditControl> edit_control);

}  // namespace

RequestTask telemetry_visibility_task(std::shared_ptr<VantrelEditControl> edit_control, bool visible) {
  return TypedRequestTask<commands::command::SetTelemetryVisible>(std::move(edit_control), {visible});
}

RequestTask monitor_release_task(std::shared_ptr<VantrelEditControl> edit_control) {
  return TypedRequestTask<commands::command::SetMonitorMode>(std::move(edit_control), {"off"});
}

BlockingOutcome run_blocking_request(RequestTask task) {
  if (RunLoop::is_loop_thread()) return RunLoop::block_on_loop_thread(std::move(task), kBlockingRequestLimit);
  return async::block_on(std::move(task));
}

void log_telemetry_visibility_outcome(const BlockingOutcome& outcome) {
  log_outcome(outcome, kLogTarget, "telemetry visibility", "update Vantrel telemetry visibility");
}

void log_monitor_release_outcome(const BlockingOutcome& outcome) {
  log_outcome(outcome, kEditorLogTarget, "monitor release", "release Vantrel monitor");
}

void set_telemetry_visibility_blocking(const std::shared_ptr<VantrelEditControl>& edit_control, bool hidden) {
  log_telemetry_visibility_outcome(run_blocking_request(telemetry_visibility_task(edit_control, !hidden)));
}

void release_monitor_blocking(const std::shared_ptr<VantrelEditControl>& edit_control) {
  // The page's commands sent before still to run (a monitor mode among them,
  // waiting behind a file job) must not outlast the release, and nothing here
  // may wait for them: the release runs now, and once more in its turn after
  // them while the loop that runs them lives.
  auto turn = edit_control->device()->command_order()->take();
  const async::Waker nothing;
  async::Context context(nothing);
  if (!turn.poll(context)) {
    if (auto loop = RunLoop::current(); loop && !(*loop)->is_shut_down()) {
      (void)(*loop)->spawn(release_monitor_in_turn(std::move(turn), edit_control));
    }
  }
  log_monitor_release_outcome(run_blocking_request(monitor_release_task(edit_control)));
}

namespace {

async::Future<void> release_monitor_in_turn(CommandOrder::Turn turn, std::shared_ptr<VantrelEditControl> edit_control) {
  return async::poll_fn([turn = std::move(turn), edit_control = std::move(edit_control),
                         task = std::optional<RequestTask>()](async::Context& context) mutable -> async::Poll<void> {
    if (!task) {
      if (!turn.poll(context)) return async::pending;
      task.emplace(monitor_release_task(std::move(edit_control)));
    }
    auto done = task->poll(context);
    if (done.is_pending()) return async::pending;
    task.reset();
    turn.release();
    log_monitor_release_outcome(BlockingOutcome(std::move(done).value()));
    return async::Poll<void>::ready();
  });
}

}  // namespace

}  // namespace vantrel_pro_plugin::gui::device_request

#include "jelt_core_device/quor_gui_runtime.hpp"

#include <fmt/format.h>

#include "foundation/log.hpp"
#include "jelt_core_device/error_text.hpp"

namespace jelt_core_device::quor_gui_runtime {

CoreDeviceGuiRuntime::CoreDeviceGuiRuntime(std::shared_ptr<ParamEditControl> edit_control,
                                           std::shared_ptr<gui_notification_hub::GuiNotificationHub> hub,
                                           std::unique_ptr<GuiPageSession> session,
                                           run_loop_timer::Timer snapshot_timer)
    : edit_control_(std::move(edit_control)),
      hub_(std::move(hub)),
      session_(std::move(session)),
      snapshot_timer_(std::move(snapshot_timer)) {}

CoreDeviceGuiRuntime::~CoreDeviceGuiRuntime() {
  close();
  edit_control_.reset();
  hub_.reset();
  session_.reset();
}

void CoreDeviceGuiRuntime::close() {
  snapshot_timer_.stop();
  for (const std::uint32_t id : hub_->take_open_gestures()) {
    if (auto ended = edit_control_->end_param_gesture(id); !ended) {
      JLOG_WARN(kLogTarget, "failed to end parameter gesture {}: {}", id, display_text(ended.error()));
    }
  }
  hub_->clear_gui_channels();
}

PluginStatus CoreDeviceGuiRuntime::show(const RunLoopHandle& loop) {
  auto shown = session_->show();
  if (shown) snapshot_timer_.start(loop);
  return shown;
}

PluginStatus CoreDeviceGuiRuntime::hide() {
  snapshot_timer_.stop();
  return session_->hide();
}

PluginStatus CoreDeviceGuiRuntime::set_size(std::uint32_t width, std::uint32_t height) {
  return session_->set_size(width, height);
}

PluginStatus CoreDeviceGuiRuntime::set_scale(double scale) { return session_->set_scale(scale); }

std::expected<std::unique_ptr<CoreDeviceGuiRuntime>, PluginError> create_gui_runtime(
    const RunLoopHandle& loop, GuiRuntimeConfig config,
    const std::function<std::expected<std::unique_ptr<GuiPageSession>, PluginError>()>& make_session) {
  auto session = make_session();
  if (!session) {
    config.hub->report_backend_error(
        kWebViewCreateFailedCode,
        fmt::format("Failed to create {} WebView session: {}", config.short_name, session.error().display()));
    return std::unexpected(session.error());
  }
  auto timer = gui_notification_hub::GuiNotificationHub::param_snapshot_task(config.snapshot_interval, config.device,
                                                                             config.realtime, config.hub);
  timer.start(loop);
  return std::make_unique<CoreDeviceGuiRuntime>(std::move(config.edit_control), std::move(config.hub),
                                                std::move(*session), std::move(timer));
}

}  // namespace jelt_core_device::quor_gui_runtime

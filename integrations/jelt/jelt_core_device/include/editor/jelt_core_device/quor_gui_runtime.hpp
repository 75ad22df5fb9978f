// The core device GUI runtime: binds one open web-view editor to the device.
// The parameter snapshot timer runs while the editor is shown; closing ends
// every parameter gesture the hub still holds open and drops the page's
// subscriptions.
//
// Thread: GUI thread only (its timer and page-load cell are single-thread
// objects). Ownership: the product's editor runtime owns it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "jelt_core_device/core_device.hpp"
#include "jelt_core_device/gui_notification_hub.hpp"
#include "jelt_core_device/managed_gui_commands.hpp"
#include "jelt_quor_gui/runtime.hpp"
#include "jelt_quor_gui/session.hpp"
#include "run_loop_timer/timer.hpp"

namespace jelt_core_device::quor_gui_runtime {

inline constexpr std::string_view kLogTarget = "jelt_core_device::quor_gui_runtime";
inline constexpr std::string_view kWebViewCreateFailedCode = "gui.webview_create_failed";

using jelt_clap_adapter::plugin_interface::PluginError;
using jelt_clap_adapter::plugin_interface::PluginStatus;
using jelt_quor_gui::runtime::RunLoopHandle;
using jelt_quor_gui::session::GuiPageSession;

class CoreDeviceGuiRuntime {
 public:
  CoreDeviceGuiRuntime(std::shared_ptr<ParamEditControl> edit_control,
                       std::shared_ptr<gui_notification_hub::GuiNotificationHub> hub,
                       std::unique_ptr<GuiPageSession> session, run_loop_timer::Timer snapshot_timer);
  ~CoreDeviceGuiRuntime();
  CoreDeviceGuiRuntime(const CoreDeviceGuiRuntime&) = delete;
  CoreDeviceGuiRuntime& operator=(const CoreDeviceGuiRuntime&) = delete;

  PluginStatus show(const RunLoopHandle& loop);
  PluginStatus hide();
  PluginStatus set_size(std::uint32_t width, std::uint32_t height);
  PluginStatus set_scale(double scale);
  quor::SharedPageLoadState page_load_state() const { return session_->page_load_state(); }
  bool snapshot_timer_running() const noexcept { return snapshot_timer_.is_scheduled(); }

 private:
  void close();

  std::shared_ptr<ParamEditControl> edit_control_;
  std::shared_ptr<gui_notification_hub::GuiNotificationHub> hub_;
  std::unique_ptr<GuiPageSession> session_;
  run_loop_timer::Timer snapshot_timer_;
};

struct GuiRuntimeConfig {
  std::chrono::nanoseconds snapshot_interval{std::chrono::milliseconds(16)};
  std::shared_ptr<sync_device::Device> device;
  std::shared_ptr<DeviceRealtimeInfo> realtime;
  std::shared_ptr<ParamEditControl> edit_control;
  std::shared_ptr<gui_notification_hub::GuiNotificationHub> hub;
  std::string short_name;  // "Vantrel"
};

// Creates the session with `make_session`, then the snapshot timer started on
// `loop`. A session failure is reported to the hub as "gui.webview_create_failed".
std::expected<std::unique_ptr<CoreDeviceGuiRuntime>, PluginError> create_gui_runtime(
    const RunLoopHandle& loop, GuiRuntimeConfig config,
    const std::function<std::expected<std::unique_ptr<GuiPageSession>, PluginError>()>& make_session);

}  // namespace jelt_core_device::quor_gui_runtime

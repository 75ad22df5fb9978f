// The core device GUI runtime: binds one open web-view editor to the device.
// The parameter snapshot timer runs while the editor is shown; closing ends
// every parameter gesture the hub still holds open and drops the page's
// subscriptions. Also a runtime factory that builds such editors with the
// managed commands, for products that need nothing more.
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

using jelt_clap_adapter::interface::PluginError;
using jelt_clap_adapter::interface::PluginStatus;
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

// What a product supplies to the ready-made editor factory below.
struct EditorSetup {
  jelt_quor_gui::host_identity::HostIdentity host;
  std::string plugin_id;
  std::string plugin_name;         // "Vantrel Pro"
  std::string short_name;          // "Vantrel"
  std::string default_log_target;  // "vantrel_pro_plugin::gui"
  jelt_quor_gui::session::GuiFrontend frontend;
  GuiRuntimeConfig runtime;
  std::shared_ptr<const managed_gui_commands::DeviceCommandHandler> product_commands;
  std::shared_ptr<managed_gui_commands::ExecuteResultHook> result_hook;
  std::shared_ptr<jelt_quor_gui::resize::GuiResizeState> size_state;
};

// A runtime factory: each editor gets a new command registry with the
// managed commands, a web-view session for `frontend` and a core device GUI
// runtime. GUI thread only.
std::shared_ptr<jelt_quor_gui::runtime::GuiRuntimeFactory> editor_runtime_factory(EditorSetup setup);

}  // namespace jelt_core_device::quor_gui_runtime

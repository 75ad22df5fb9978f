// The commands every editor page of the framework can invoke: plug-in name,
// subscriptions to device events and backend errors, logging, focus back to
// the host window, the runtime context, a per-runtime key-value store, the
// device command gateway, and the resize and cursor commands.
//
// Thread: registration and every command run on the GUI thread. Ownership:
// the GUI command registry belongs to one editor GUI runtime.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jelt_core_device/core_device.hpp"
#include "jelt_core_device/gui_notification_hub.hpp"
#include "jelt_quor_gui/host_identity/host_identity.hpp"
#include "jelt_quor_gui/resize.hpp"
#include "quor/unified.hpp"

namespace jelt_core_device::managed_gui_commands {

inline constexpr std::string_view kLogTarget = "jelt_core_device::managed_gui_commands";

// The names the page invokes these commands by (the page's are generated from these).
inline constexpr std::string_view kGetPluginInfoCommand = "get_plugin_info";
inline constexpr std::string_view kSubscribeDeviceEventsCommand = "subscribe_device_events";
inline constexpr std::string_view kSubscribeBackendErrorsCommand = "subscribe_backend_errors";
inline constexpr std::string_view kWriteToLogCommand = "write_to_log";
inline constexpr std::string_view kFocusHostWindowCommand = "focus_host_window";
inline constexpr std::string_view kGetFrontendRuntimeContextCommand = "get_frontend_runtime_context";
inline constexpr std::string_view kGetGuiSessionStateCommand = "get_gui_session_state";
inline constexpr std::string_view kSetGuiSessionStateCommand = "set_gui_session_state";
inline constexpr std::string_view kExecuteDeviceCommand = "execute_device_command";

using Json = nlohmann::json;

// The device command road behind "execute_device_command": one command
// object in, its reply value or the device's error out. The product's
// handler offers the object to the standard parameter commands first.
class DeviceCommandHandler {
 public:
  virtual ~DeviceCommandHandler() = default;
  // The command's task; nothing runs until it is first polled.
  virtual foundation::async::Future<CoreDeviceResult<Json>> call(Json command) const = 0;
};

// Sees each successful device command result before the page is answered.
class ExecuteResultHook {
 public:
  virtual ~ExecuteResultHook() = default;
  virtual void on_result(const Json& result) = 0;
};

// "execute_device_command": decodes "request" and hands its command object to
// the handler; a result V is answered {"ok": true, "result": V} after the hook
// (when given) has seen it; a device error fails the call with its display
// text "[KIND] message".
std::shared_ptr<quor::UnifiedCommand> execute_device_command(std::shared_ptr<const DeviceCommandHandler> handler,
                                                             std::shared_ptr<ExecuteResultHook> hook = nullptr);

// The commands of one page: the web view's handler and the browser's table.
// Hub subscriptions are identified by the connection that made them.
class GuiCommandRegistry {
 public:
  struct BrowserCommand {
    std::shared_ptr<quor::UnifiedCommand> command;
    bool is_channel = false;
  };

  GuiCommandRegistry();
  // Installs the web-view command and the browser handler under one name.
  void register_command(std::string_view name, bool is_channel, std::shared_ptr<quor::UnifiedCommand> command);
  std::shared_ptr<quor::CommandHandler> command_handler() const { return handler_; }
  const std::map<std::string, BrowserCommand, std::less<>>& browser_commands() const { return browser_; }

 private:
  std::shared_ptr<quor::CommandHandler> handler_;
  std::map<std::string, BrowserCommand, std::less<>> browser_;
};

struct ManagedGuiCommandsConfig {
  jelt_quor_gui::host_identity::HostIdentity host;
  std::string plugin_name;
  std::shared_ptr<gui_notification_hub::GuiNotificationHub> hub;  // optional
  std::string default_log_target;
  std::shared_ptr<const DeviceCommandHandler> device_commands;
  std::shared_ptr<ExecuteResultHook> result_hook;  // optional
  std::shared_ptr<jelt_quor_gui::resize::GuiResizeState> size_state;
};

// {"hostFamily", "hostName", "os", "pluginFormat", "processName"}
Json frontend_runtime_context(const jelt_quor_gui::host_identity::HostIdentity& host);

std::shared_ptr<GuiCommandRegistry> register_managed_gui_commands(ManagedGuiCommandsConfig config);

}  // namespace jelt_core_device::managed_gui_commands

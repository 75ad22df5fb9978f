#include "jelt_core_device/managed_gui_commands.hpp"

#include "foundation/log.hpp"
#include "jelt_core_device/error_text.hpp"
#include "jelt_core_device/standard_commands.hpp"
#include "quor/gui_commands.hpp"
#include "quor/typed_command.hpp"

namespace jelt_core_device::managed_gui_commands {
namespace {

namespace hi = jelt_quor_gui::host_identity;
using foundation::async::Future;
using DeviceOutcome = std::expected<Json, std::string>;

class ConsentHook final : public ExecuteResultHook {
 public:
  ConsentHook(std::string command, std::function<void(bool)> set_opt_out)
      : command_(std::move(command)), set_opt_out_(std::move(set_opt_out)) {}
  void on_result(std::string_view command_type, const Json& result) override {
    if (command_type != command_) return;
    if (!result.is_object()) return;
    const auto found = result.find("crash_reporting_consent");
    if (found == result.end() || !found->is_boolean()) return;
    set_opt_out_(!found->get<bool>());
  }

 private:
  std::string command_;
  std::function<void(bool)> set_opt_out_;
};

// The device handler with the hook told each success and the command's type.
quor::DeviceCommandHandler with_result_hook(quor::DeviceCommandHandler handler,
                                            std::shared_ptr<ExecuteResultHook> hook) {
  if (!hook) return handler;
  return [handler = std::move(handler), hook = std::move(hook)](Json command) -> Future<DeviceOutcome> {
    std::string type;
    if (command.is_object()) {
      if (auto found = command.find("type"); found != command.end() && found->is_string()) type = *found;
    }
    return foundation::async::map(handler(std::move(command)),
                                  [hook, type = std::move(type)](DeviceOutcome outcome) -> DeviceOutcome {
                                    if (outcome) hook->on_result(type, *outcome);
                                    return outcome;
                                  });
  };
}

}  // namespace

std::shared_ptr<ExecuteResultHook> consent_result_hook(std::string settings_command,
                                                       std::function<void(bool opt_out)> set_opt_out) {
  return std::make_shared<ConsentHook>(std::move(settings_command), std::move(set_opt_out));
}

GuiCommandRegistry::GuiCommandRegistry() : handler_(quor::CommandHandler::create()) {}

void GuiCommandRegistry::register_command(std::string_view name, bool is_channel,
                                          std::shared_ptr<quor::UnifiedCommand> command) {
  handler_->register_command(name, quor::web_view_command(command));
  browser_.insert_or_assign(std::string(name), BrowserCommand{std::move(command), is_channel});
}

Json frontend_runtime_context(const hi::HostIdentity& host) {
  const auto entry = host.current();
  return Json{{"hostFamily", hi::slug(entry.kind)},
              {"hostName", entry.name},
              {"os", "windows"},
              {"pluginFormat", hi::format_name(host.format)},
              {"processName", entry.process_name}};
}

std::shared_ptr<GuiCommandRegistry> register_managed_gui_commands(ManagedGuiCommandsConfig config) {
  auto registry = std::make_shared<GuiCommandRegistry>();
  registry->register_command("get_plugin_info", false, quor::get_plugin_info_command(config.plugin_name));
  if (config.hub) {
    auto hub = config.hub;
    registry->register_command(
        "subscribe_device_events", true, quor::subscribe_channel_command([hub](quor::ChannelSubscriber subscriber) {
          return hub->subscribe_device_events(gui_notification_hub::GuiSubscriber::from_channel(std::move(subscriber)));
        }));
    registry->register_command("subscribe_backend_errors", true,
                               quor::subscribe_channel_command([hub](quor::ChannelSubscriber subscriber) {
                                 return hub->subscribe_backend_errors(
                                     gui_notification_hub::GuiSubscriber::from_channel(std::move(subscriber)));
                               }));
  }
  registry->register_command("write_to_log", false, quor::write_to_log_command(config.default_log_target));
  registry->command_handler()->register_command(
      "focus_host_window",
      quor::make_typed_command(
          0, [](int&, const quor::CommandInvocation& invocation) -> std::expected<Json, quor::TypedError> {
            if (auto focused = invocation.webview.focus_parent(); !focused) {
              return std::unexpected(quor::TypedError{"focus_parent failed: " + focused.error().to_string()});
            }
            return Json{{"ok", true}};
          }));
  registry->register_command("get_frontend_runtime_context", false,
                             quor::get_frontend_runtime_context_command(frontend_runtime_context(config.host)));
  auto store = std::make_shared<quor::GuiSessionStateStore>();
  registry->register_command("get_gui_session_state", false, quor::get_gui_session_state_command(store));
  registry->register_command("set_gui_session_state", false, quor::set_gui_session_state_command(store));
  registry->register_command(
      "execute_device_command", false,
      quor::execute_device_command(with_result_hook(std::move(config.device_command_handler), config.result_hook)));
  if (config.size_state) {
    jelt_quor_gui::resize::register_gui_resize_commands(*registry->command_handler(), config.size_state);
  }
  quor::register_native_cursor_command(*registry->command_handler());
  return registry;
}

quor::DeviceCommandHandler standard_then(std::shared_ptr<sync_device::Device> device,
                                         std::shared_ptr<DeviceRealtimeInfo> realtime,
                                         std::shared_ptr<ParamEditControl> edit, quor::DeviceCommandHandler product) {
  return [device = std::move(device), realtime = std::move(realtime), edit = std::move(edit),
          product = std::move(product)](Json command) -> Future<DeviceOutcome> {
    auto handled = standard_commands::handle_standard_gui_command(command, *device, *realtime, *edit);
    if (!handled) return foundation::async::ready(DeviceOutcome(std::unexpect, display_text(handled.error())));
    if (*handled) return foundation::async::ready(DeviceOutcome(std::move(**handled)));
    if (!product) {
      return foundation::async::ready(DeviceOutcome(std::unexpect, "[UNIMPLEMENTED] unknown device command"));
    }
    return product(std::move(command));
  };
}

}  // namespace jelt_core_device::managed_gui_commands

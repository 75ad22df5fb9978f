/*
 * Builds the set of commands an editor's web view can call and runs the device commands that
 * arrive through it. Commands added through GuiCommandRegistry::register_command() land both in
 * the web view's command handler and in a browser table; those put straight on the command handler
 * skip the table. An executed device command is counted in a gesture ledger, passed to the
 * DeviceCommandHandler, and, if it succeeds, shown to an optional hook before the reply is built.
 * When a connection ends, the ledger sends the gesture ends it still owes through that same
 * handler.
 */
#include "jelt_core_device/managed_gui_commands.hpp"

#include <map>
#include <mutex>

#include "foundation/log.hpp"
#include "jelt_core_device/error_text.hpp"
#include "jelt_core_device/standard_commands.hpp"
#include "quor/gui_commands.hpp"
#include "quor/typed_command.hpp"
#include "run_loop/run_loop.hpp"

namespace jelt_core_device::managed_gui_commands {
namespace {

namespace hi = jelt_quor_gui::host_identity;

namespace sc = standard_commands;

// The parameter gestures each connection that can end before the editor has
// begun and not ended; when it ends, each is ended through the command road,
// in its turn after what the connection sent. (A gesture begun from the web
// view ends when the editor closes.)
// Thread: note() where the commands run (the run-loop thread), the ends on
// the thread that ends the connection (the same). Owned by its
// ExecuteDeviceCommand; a connection's end callback holds it weakly.
class GestureLedger : public std::enable_shared_from_this<GestureLedger> {
 public:
  explicit GestureLedger(std::shared_ptr<const DeviceCommandHandler> handler) : handler_(std::move(handler)) {}

  // Counts a begin or an end the connection sends, before it runs: an end
  // that fails must not be sent twice, and a begin whose connection ends
  // while it runs is still ended after it.
  void note(const quor::UnifiedCall& call, const Json& command) {
    // Only a call whose connection can report its end is counted. A command without a string type
    // or an unsigned param_id is passed over silently, because it still goes on to the handler
    // after this.
    if (!call.at_connection_end || !command.is_object()) return;
    const auto type = command.find("type");
    const auto id = command.find("param_id");
    if (type == command.end() || !type->is_string() || id == command.end() || !id->is_number_unsigned()) return;
    const bool begin = *type == sc::kParamEditBeginCommand;
    if (!begin && *type != sc::kParamEditEndCommand) return;
    const auto param_id = id->get<std::uint64_t>();
    std::lock_guard lock(mutex_);
    // The end callback is registered once, with the connection's first entry. That entry stays in
    // the map even when its last count is erased, so a later gesture on the same connection does
    // not register a second callback.
    auto [entry, added] = open_.try_emplace(call.connection);
    if (added) {
      call.at_connection_end([ledger = weak_from_this(), connection = call.connection] {
        if (auto self = ledger.lock()) self->connection_ended(connection);
      });
    }
    auto& count = entry->second[param_id];
    // Begins add up: two begins and one end leave 1, so one end is still owed. An end without a
    // begin stays at 0 instead of going negative, and a parameter at 0 is dropped.
    count = begin ? count + 1 : (count > 0 ? count - 1 : 0);
    if (count == 0) entry->second.erase(param_id);
  }

 private:
  void connection_ended(const std::weak_ptr<const void>& connection) {
    std::map<std::uint64_t, int> open;
    {
      // The counts are taken out under the lock but the ends are sent after it is released, so a
      // command that leads back into note() cannot deadlock on this mutex. With the entry erased,
      // a second call for the same connection finds nothing to end.
      std::lock_guard lock(mutex_);
      const auto entry = open_.find(connection);
      if (entry == open_.end()) return;
      open = std::move(entry->second);
      open_.erase(entry);
    }
    for (const auto& [param_id, count] : open) {
      for (int i = 0; i < count; ++i) {
        JLOG_DEBUG(kLogTarget, "ending parameter gesture {} of a connection that ended", param_id);
        // Goes to the handler directly and not through note(), so these ends are not counted
        // again. A parameter with a count of 2 gets two ends.
        run(handler_->call(Json{{"type", sc::kParamEditEndCommand}, {"param_id", param_id}}));
      }
    }
  }

  // Runs an end on the editor's loop, in its turn; without a loop (a test
  // driving the commands by hand), as far as it goes at once.
  static void run(foundation::async::Future<CoreDeviceResult<Json>> task) {
    // The connection that would have received the reply is gone, so a failure can only be logged.
    auto done = foundation::async::map(std::move(task), [](CoreDeviceResult<Json> ended) {
      if (!ended) JLOG_WARN(kLogTarget, "failed to end parameter gesture: {}", display_text(ended.error()));
    });
    if (auto loop = run_loop::RunLoop::current(); loop && *loop) {
      (void)(*loop)->spawn(std::move(done));
      return;
    }
    // One poll with a waker that does nothing: a future that is still pending afterwards is
    // destroyed on return and is not resumed.
    foundation::async::Context cx(foundation::async::Waker::from_fn([] {}));
    (void)done.poll(cx);
  }

  std::shared_ptr<const DeviceCommandHandler> handler_;
  std::mutex mutex_;
  // owner_less compares control blocks, not the objects, so a key keeps its place in the order
  // after its connection has expired and connection_ended() can still find it.
  std::map<std::weak_ptr<const void>, std::map<std::uint64_t, int>, std::owner_less<>> open_;
};

class ExecuteDeviceCommand final : public quor::UnifiedCommand {
 public:
  ExecuteDeviceCommand(std::shared_ptr<const DeviceCommandHandler> handler, std::shared_ptr<ExecuteResultHook> hook)
      : handler_(handler), hook_(std::move(hook)), gestures_(std::make_shared<GestureLedger>(std::move(handler))) {}

  foundation::async::Future<quor::CommandResult> run(quor::UnifiedCall call) override {
    auto request = quor::read_request_argument<quor::ExecuteCommandRequest>(call, "request");
    if (!request) return foundation::async::ready(quor::CommandResult(std::unexpect, std::move(request.error())));
    // Must come before the handler call, which moves the command away; note() would otherwise
    // inspect a moved-from value.
    gestures_->note(call, request->command);
    return foundation::async::map(handler_->call(std::move(request->command)),
                                  [hook = hook_](CoreDeviceResult<Json> outcome) -> quor::CommandResult {
                                    if (!outcome) return std::unexpected(Json(display_text(outcome.error())));
                                    // The hook sees successful results only, and sees them before
                                    // the next line moves the value into the reply. A failure is
                                    // answered with its display text as a plain JSON string.
                                    if (hook) hook->on_result(*outcome);
                                    return Json{{"ok", true}, {"result", std::move(*outcome)}};
                                  });
  }

 private:
  std::shared_ptr<const DeviceCommandHandler> handler_;
  std::shared_ptr<ExecuteResultHook> hook_;
  std::shared_ptr<GestureLedger> gestures_;
};

}  // namespace

std::shared_ptr<quor::UnifiedCommand> execute_device_command(std::shared_ptr<const DeviceCommandHandler> handler,
                                                             std::shared_ptr<ExecuteResultHook> hook) {
  return std::make_shared<ExecuteDeviceCommand>(std::move(handler), std::move(hook));
}

GuiCommandRegistry::GuiCommandRegistry() : handler_(quor::CommandHandler::create()) {}

void GuiCommandRegistry::register_command(std::string_view name, bool is_channel,
                                          std::shared_ptr<quor::UnifiedCommand> command) {
  // Both tables share one command object; the web view reaches it through a wrapper. Registering a
  // name again replaces its browser entry.
  handler_->register_command(name, quor::web_view_command(command));
  browser_.insert_or_assign(std::string(name), BrowserCommand{std::move(command), is_channel});
}

Json frontend_runtime_context(const hi::HostIdentity& host) {
  // Read once, so that the kind, name and process name in the result all come from the same
  // answer.
  const auto entry = host.current();
  return Json{{"hostFamily", hi::slug(entry.kind)},
              {"hostName", entry.name},
              {"os", "windows"},
              {"pluginFormat", hi::format_name(host.format)},
              {"processName", entry.process_name}};
}

std::shared_ptr<GuiCommandRegistry> register_managed_gui_commands(ManagedGuiCommandsConfig config) {
  auto registry = std::make_shared<GuiCommandRegistry>();
  registry->register_command(kGetPluginInfoCommand, false, quor::get_plugin_info_command(config.plugin_name));
  // Without a hub the two subscribe commands are not registered at all. The lambdas capture their
  // own copy of it because config is gone once this function returns.
  if (config.hub) {
    auto hub = config.hub;
    registry->register_command(
        kSubscribeDeviceEventsCommand, true, quor::subscribe_channel_command([hub](quor::ChannelSubscriber subscriber) {
          return hub->subscribe_device_events(gui_notification_hub::GuiSubscriber::from_channel(std::move(subscriber)));
        }));
    registry->register_command(kSubscribeBackendErrorsCommand, true,
                               quor::subscribe_channel_command([hub](quor::ChannelSubscriber subscriber) {
                                 return hub->subscribe_backend_errors(
                                     gui_notification_hub::GuiSubscriber::from_channel(std::move(subscriber)));
                               }));
  }
  registry->register_command(kWriteToLogCommand, false, quor::write_to_log_command(config.default_log_target));
  // Needs the web view of the invocation to move the focus to its parent, so it is registered on
  // the command handler alone and has no browser entry.
  registry->command_handler()->register_command(
      kFocusHostWindowCommand,
      quor::make_typed_command(
          0, [](int&, const quor::CommandInvocation& invocation) -> std::expected<Json, quor::TypedError> {
            if (auto focused = invocation.webview.focus_parent(); !focused) {
              return std::unexpected(quor::TypedError{"focus_parent failed: " + focused.error().to_string()});
            }
            return Json{{"ok", true}};
          }));
  registry->register_command(kGetFrontendRuntimeContextCommand, false,
                             quor::get_frontend_runtime_context_command(frontend_runtime_context(config.host)));
  // The get and set commands must share this one store, or a value that was set could not be read
  // back.
  auto store = std::make_shared<quor::GuiSessionStateStore>();
  registry->register_command(kGetGuiSessionStateCommand, false, quor::get_gui_session_state_command(store));
  registry->register_command(kSetGuiSessionStateCommand, false, quor::set_gui_session_state_command(store));
  // Moves the device commands and the hook out of config, so nothing after this may use those two
  // fields.
  registry->register_command(kExecuteDeviceCommand, false,
                             execute_device_command(std::move(config.device_commands), std::move(config.result_hook)));
  if (config.size_state) {
    jelt_quor_gui::resize::register_gui_resize_commands(*registry->command_handler(), config.size_state);
  }
  quor::register_native_cursor_command(*registry->command_handler());
  return registry;
}

}  // namespace jelt_core_device::managed_gui_commands

/*
 * Finds browser commands in the registry, runs them and turns their results into JSON outcomes. A
 * command found by lookup_browser_command is passed to call_browser_command, whose future applies
 * command_result_to_json once the handler has finished.
 */
#include "orlenby_gui_bridge/lib.hpp"

#include <stdexcept>

#include "foundation/json.hpp"

namespace orlenby_gui_bridge::lib {

std::optional<BrowserCommand> lookup_browser_command(const GuiCommandRegistry& registry, std::string_view name) {
  const auto& table = registry.browser_commands();
  const auto found = table.find(name);
  if (found == table.end()) return std::nullopt;
  return BrowserCommand{found->second.is_channel, found->second.command};
}

foundation::async::Future<CommandOutcome> call_browser_command(const BrowserCommand& command, std::string name,
                                                               Json args, quor::ChannelOpener open_channel) {
  // This throws to the caller directly, before any future exists and before the handler runs.
  if (command.uses_channel && !open_channel) {
    throw std::logic_error("browser command " + name + " needs a channel");
  }
  // A channel given to a command that uses none is released here.
  if (!command.uses_channel) open_channel = nullptr;
  quor::UnifiedCall call{std::move(name), std::move(args), quor::WeakWebView{}, std::move(open_channel), {}, {}, {}};
  return foundation::async::map(command.handler->run(std::move(call)),
                                [](quor::CommandResult result) { return command_result_to_json(std::move(result)); });
}

CommandOutcome command_result_to_json(quor::CommandResult result) {
  const bool is_error = !result.has_value();
  Json value = is_error ? std::move(result).error() : std::move(*result);
  // The dump is a trial: it throws on a string that is not valid UTF-8. Such a value, even from a
  // successful command, becomes an error outcome holding the exception's text, so the failure
  // shows here and not when the reply is written.
  try {
    (void)value.dump();
  } catch (const nlohmann::json::exception& error) {
    return {true, Json(std::string(error.what()))};
  }
  return {is_error, std::move(value)};
}

std::expected<std::string, Json> required_arg_string(const Json& args, std::string_view name) {
  return quor::read_request_argument<std::string>(args, name);
}

}  // namespace orlenby_gui_bridge::lib

// The browser road of the editor's commands: the registry's browser command
// table read by the bridge server, typed request arguments, and a command's
// result turned into the (is_error, value) outcome the bridge replies with.
//
// Thread: the run-loop thread only, like the registry whose table it reads.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/async.hpp"
#include "jelt_core_device/managed_gui_commands.hpp"
#include "quor/unified.hpp"

namespace orlenby_gui_bridge::lib {

inline constexpr std::string_view kLogTarget = "orlenby_gui_bridge::lib";

using Json = nlohmann::json;
using jelt_core_device::managed_gui_commands::GuiCommandRegistry;

// (is_error, value): the bridge answers {"id", "error"} or {"id", "result"}.
using CommandOutcome = std::pair<bool, Json>;

// A new reference to the registry, each time the bridge takes a new client.
using CommandTableProvider = std::function<std::shared_ptr<GuiCommandRegistry>()>;

// One entry of the browser command table.
struct BrowserCommand {
  bool uses_channel = false;
  std::shared_ptr<quor::UnifiedCommand> handler;
};

// The entry registered under exactly `name`, or none (the bridge answers
// "Command unavailable in browser").
std::optional<BrowserCommand> lookup_browser_command(const GuiCommandRegistry& registry, std::string_view name);

// Runs the command's body with the browser's `args`. Commands that use a
// channel need `open_channel` (the bridge's channel for the "channel"
// argument); calling one without it is a programming error. The task yields
// the outcome through command_result_to_json.
foundation::async::Future<CommandOutcome> call_browser_command(const BrowserCommand& command, std::string name,
                                                               Json args, quor::ChannelOpener open_channel = {});

// Success: (false, value); failure: (true, value); a value the JSON writer
// refuses (invalid UTF-8 inside): (true, the writer's error text).
CommandOutcome command_result_to_json(quor::CommandResult result);

// The named argument decoded as T, or the JSON string "Missing argument 'x'"
// or the JSON reader's message.
template <typename T>
std::expected<T, Json> parse_request_arg(const Json& args, std::string_view name) {
  return quor::read_request_argument<T>(args, name);
}

// The named argument as a string: "Missing argument 'x'", or
// "invalid type: <found>, expected a string".
std::expected<std::string, Json> required_arg_string(const Json& args, std::string_view name);

}  // namespace orlenby_gui_bridge::lib

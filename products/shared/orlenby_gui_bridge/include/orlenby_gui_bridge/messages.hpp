// What crosses the browser bridge's WebSocket: the browser's Invoke, the
// bridge's replies and channel messages, and the channel argument of the
// subscription commands. Values the bridge sends are compact JSON with
// members sorted by name.
//
// Thread: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/json.hpp"

namespace orlenby_gui_bridge::messages {

using Json = nlohmann::json;

inline constexpr std::string_view kCommandUnavailable = "Command unavailable in browser";
inline constexpr std::string_view kInvalidChannelToken = "Invalid channel token";
inline constexpr std::string_view kClosedChannel = "sending on a closed channel";
inline constexpr std::string_view kGuiDisconnected = "GUI disconnected";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// One request of the browser.
struct Invoke {
  std::uint32_t id = 0;
  std::string command;
  Json args;  // null when absent
  // "args" as read, repeated keys kept; null when absent.
  std::shared_ptr<const foundation::json::Value> raw_args;
};

// An object {"id", "command", "args"?} or an array [id, command, args?];
// anything else (a repeated member, a wrong type, trailing text) is the
// reader's message.
std::expected<Invoke, std::string> parse_invoke(std::string_view text);

// {"id":N,"result":...} or {"error":...,"id":N} as compact text.
std::string reply_text(std::uint32_t id, bool is_error, Json value);
// {"channel":N,"message":...} as compact text.
std::string channel_message_text(std::uint32_t channel_id, const Json& message);

// The channel number of a subscription's "args", or the error value the
// browser is answered with ("Missing argument 'channel'", "Invalid channel
// token", the integer reader's texts, ...).
std::expected<std::uint32_t, Json> read_channel_argument(const Json& args);

}  // namespace orlenby_gui_bridge::messages

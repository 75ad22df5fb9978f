// Unified commands: the framework's built-in page commands, written once for
// the web view and the external browser. The web view reaches one through
// `web_view_command` (an AsyncCommand); the browser bridge runs the same
// object with its own UnifiedCall.
//
// Thread: run on the run-loop thread. The session-state store is behind its
// own lock and may be shared with the bridge.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/json.hpp"
#include "foundation/poisonable_mutex.hpp"
#include "quor/channel.hpp"
#include "quor/command.hpp"
#include "quor/json_util.hpp"

namespace quor {

// Opens the page channel that the named argument designates: its sender and id.
using ChannelOpener =
    std::function<std::expected<std::pair<ChannelMessageSender, std::uint32_t>, Json>(std::string_view argument)>;

// One call of a unified command.
// Takes a callback to run once, on the run-loop thread, when the calling
// connection ends (at once when it already has).
using ConnectionEndHook = std::function<void(std::function<void()>)>;

struct UnifiedCall {
  std::string command;
  Json args;  // the command's own copy
  // The invoking web view (closed when called from the browser).
  WeakWebView webview;
  // The browser bridge supplies its own; empty means a channel token read
  // from the arguments, towards `webview`.
  ChannelOpener open_channel;
  // The calling connection (the web view's record, or one browser
  // connection): it identifies the connection's subscriptions and expires
  // when the connection ends.
  std::weak_ptr<const void> connection;
  // `args` as the strict reader read it (repeated keys kept), when known.
  std::shared_ptr<const foundation::json::Value> raw_args;
  // Where a connection can end before the editor closes (one browser
  // connection); empty where it ends with the editor (the web view).
  ConnectionEndHook at_connection_end;
};

class UnifiedCommand {
 public:
  virtual ~UnifiedCommand() = default;
  virtual foundation::async::Future<CommandResult> run(UnifiedCall call) = 0;
};

// The web-view face of a unified command.
std::shared_ptr<AsyncCommand> web_view_command(std::shared_ptr<UnifiedCommand> command);

// The named argument decoded as T, or a JSON string: "Missing argument 'x'",
// or the reader's message as it is.
template <typename T>
std::expected<T, Json> read_request_argument(const Json& args, std::string_view name,
                                             const foundation::json::Value* raw_args = nullptr) {
  if (!args.is_object() || !args.contains(name)) {
    return std::unexpected(Json("Missing argument '" + std::string(name) + "'"));
  }
  auto decoded = decode_argument<T>(args, raw_args, name);
  if (!decoded) return std::unexpected(Json(decoded.error().message()));
  return std::move(*decoded);
}

// The named argument of one call.
template <typename T>
std::expected<T, Json> read_request_argument(const UnifiedCall& call, std::string_view name) {
  return read_request_argument<T>(call.args, name, call.raw_args.get());
}

// ---- Request records ---------------------------------------------------------------

enum class GuiLogLevel { Trace, Debug, Info, Warn, Error };

struct WriteGuiLogRequest {
  std::string message;
  std::optional<GuiLogLevel> level;
  std::optional<std::string> target;
  std::optional<Json> data;  // null counts as absent
};

struct GuiSessionStateGetRequest {
  std::string key;
};

struct GuiSessionStateSetRequest {
  std::string key;
  Json value;
};

struct ExecuteCommandRequest {
  Json command;
};

// ---- Commands ------------------------------------------------------------------------

inline constexpr std::string_view kManagedCommandsModule = "jelt_core_device::managed_gui_commands";
// Page text longer than this is cut (at a character boundary) before it is logged.
inline constexpr std::size_t kGuiLogTextLimit = 8 * 1024;
inline constexpr std::size_t kGuiLogTargetLimit = 128;
// Keys and values of one session-state store together, as JSON text.
inline constexpr std::size_t kGuiSessionStateLimit = 1024 * 1024;

// Writes the page's log entry: its level (debug when absent), under its target
// when that is given, not blank and made of [A-Za-z0-9_:.-] only (else the
// default target), message then " data=" and the data as compact JSON.
// Control characters are escaped; message and data are cut past 8 KiB.
void write_gui_log(std::string_view default_target, const WriteGuiLogRequest& entry);

// Keys to JSON values, in memory only, for one editor GUI runtime.
class GuiSessionStateStore {
 public:
  struct Contents {
    std::map<std::string, Json> values;
    std::size_t bytes = 0;
  };
  foundation::PoisonableMutex<Contents>& contents() { return contents_; }

 private:
  foundation::PoisonableMutex<Contents> contents_;
};

std::shared_ptr<UnifiedCommand> get_plugin_info_command(std::string plugin_name);
std::shared_ptr<UnifiedCommand> get_frontend_runtime_context_command(Json context);
std::shared_ptr<UnifiedCommand> get_gui_session_state_command(std::shared_ptr<GuiSessionStateStore> store);
std::shared_ptr<UnifiedCommand> set_gui_session_state_command(std::shared_ptr<GuiSessionStateStore> store);
std::shared_ptr<UnifiedCommand> write_to_log_command(std::string default_target);
// The hub's subscribe operation (device events or backend errors): success,
// or the hub's error as a JSON string.
using SubscribeFn = std::function<std::expected<void, Json>(ChannelSubscriber subscriber)>;
// "subscribe_device_events" / "subscribe_backend_errors": opens the "channel"
// argument and hands the hub a subscriber identified by the calling connection.
std::shared_ptr<UnifiedCommand> subscribe_channel_command(SubscribeFn subscribe);

}  // namespace quor

template <>
struct foundation::json::Decode<quor::GuiLogLevel> {
  static Result<quor::GuiLogLevel> decode(const Value& value);
};
template <>
struct foundation::json::Decode<quor::WriteGuiLogRequest> {
  static Result<quor::WriteGuiLogRequest> decode(const Value& value);
};
template <>
struct foundation::json::Decode<quor::GuiSessionStateGetRequest> {
  static Result<quor::GuiSessionStateGetRequest> decode(const Value& value);
};
template <>
struct foundation::json::Decode<quor::GuiSessionStateSetRequest> {
  static Result<quor::GuiSessionStateSetRequest> decode(const Value& value);
};
template <>
struct foundation::json::Decode<quor::ExecuteCommandRequest> {
  static Result<quor::ExecuteCommandRequest> decode(const Value& value);
};

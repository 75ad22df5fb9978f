// The registry through which the page reaches the system's commands, and the
// types of one command call.
//
// Thread: the run-loop thread only (handler, commands, invocations); only the
// WeakWebView inside crosses threads. Ownership: shared; the GUI command
// registry, the builder's page-message callback and every running message
// task hold the handler; a call in progress holds its command.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "foundation/async.hpp"
#include "foundation/json.hpp"
#include "quor/weak_webview.hpp"

namespace quor {

using Json = nlohmann::json;

// Success: the reply value; failure: the error value (the framework's own
// errors are JSON strings).
using CommandResult = std::expected<Json, Json>;

// What one call receives.
struct CommandInvocation {
  std::string command;
  // An object with every member of the request's "inner", or null without one.
  std::shared_ptr<const Json> args;
  // The web view attached when the message was taken up.
  WeakWebView webview;
  // `args` as the strict reader read it (repeated keys kept), when the call
  // came from page text; request records are decoded from it.
  std::shared_ptr<const foundation::json::Value> raw_args;
};

class AsyncCommand {
 public:
  virtual ~AsyncCommand() = default;
  // Creates the call's future; all effects happen while it is polled, on the loop thread.
  virtual foundation::async::Future<CommandResult> call(CommandInvocation invocation) = 0;
};

class CommandHandler : public std::enable_shared_from_this<CommandHandler> {
 public:
  static std::shared_ptr<CommandHandler> create() { return std::make_shared<CommandHandler>(); }

  // Stores the command under the name, replacing (and releasing) an earlier one.
  CommandHandler& register_command(std::string_view name, std::shared_ptr<AsyncCommand> command);
  void set_webview(WeakWebView webview) { webview_ = std::move(webview); }
  // The attached view's handle (closed when none was attached).
  std::optional<WeakWebView> webview() const { return webview_; }
  // A new reference to the command registered under exactly that name.
  std::shared_ptr<AsyncCommand> lookup(std::string_view name) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::optional<WeakWebView> webview_;
  std::unordered_map<std::string, std::shared_ptr<AsyncCommand>, Hash, std::equal_to<>> commands_;
};

}  // namespace quor

// Typed commands: a body that runs to completion in one step, wrapped into an
// AsyncCommand, and the argument reader their bodies use.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/json.hpp"
#include "quor/command.hpp"
#include "quor/json_util.hpp"

namespace quor {

// The failure of a typed body: its display text. An error that is itself a
// JSON value displays as its JSON text, so a string keeps its double quotes.
struct TypedError {
  std::string text;
  static TypedError from_json(const Json& value) { return TypedError{foundation::json::write(value)}; }
};

// The named argument decoded as T, or a JSON string: "Missing argument 'x'
// for command 'y'" or "Failed to deserialize x: <decoder message>".
template <typename T>
std::expected<T, Json> argument(const CommandInvocation& invocation, std::string_view name) {
  const Json* args = invocation.args.get();
  if (args == nullptr || !args->is_object() || !args->contains(name)) {
    return std::unexpected(
        Json("Missing argument '" + std::string(name) + "' for command '" + invocation.command + "'"));
  }
  auto decoded = decode_argument<T>(*args, invocation.raw_args.get(), name);
  if (!decoded) {
    return std::unexpected(Json("Failed to deserialize " + std::string(name) + ": " + decoded.error().message()));
  }
  return std::move(*decoded);
}

// Wraps `body(State&, const CommandInvocation&) -> std::expected<Json, TypedError>`.
// The call's future answers on its first poll.
template <typename State, typename Body>
std::shared_ptr<AsyncCommand> make_typed_command(State state, Body body) {
  class Command final : public AsyncCommand, public std::enable_shared_from_this<Command> {
   public:
    Command(State state, Body body) : state_(std::move(state)), body_(std::move(body)) {}
    foundation::async::Future<CommandResult> call(CommandInvocation invocation) override {
      return foundation::async::poll_fn(
          [self = this->shared_from_this(), invocation = std::move(invocation)](
              foundation::async::Context&) mutable -> foundation::async::Poll<CommandResult> {
            std::expected<Json, TypedError> outcome = self->body_(self->state_, std::as_const(invocation));
            invocation.webview = WeakWebView();
            if (!outcome) return CommandResult(std::unexpect, Json(std::move(outcome.error().text)));
            return CommandResult(std::move(*outcome));
          });
    }

   private:
    State state_;
    Body body_;
  };
  return std::make_shared<Command>(std::move(state), std::move(body));
}

}  // namespace quor

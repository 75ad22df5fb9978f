/*
 * Handles command calls from the page. A message body is posted to the run loop, parsed into an
 * InvokeRequest, matched to a registered command and run as an asynchronous task. When the command
 * finishes, its outcome is written into a script that calls one of the two page callbacks named in
 * the request, one for success and one for failure. A body that is not a valid request is dropped
 * without an answer, since it names no callback that could be relied on.
 */
#include "quor/invoke.hpp"

#include <nlohmann/json.hpp>

#include "foundation/json.hpp"
#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "quor/json_util.hpp"
#include "run_loop/run_loop.hpp"

namespace quor {
namespace {

namespace fj = foundation::json;
using foundation::async::Context;
using foundation::async::Poll;

// A scalar counts 0 and each array or object adds one level: 5 gives 0, [] gives 1 and {"a":[1]}
// gives 2.
std::size_t depth_of(const fj::Value& value) {
  std::size_t deepest = 0;
  if (value.kind() == fj::Value::Kind::Array) {
    for (const auto& item : value.items()) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
  }
  if (value.kind() == fj::Value::Kind::Object) {
    for (const auto& member : value.members()) deepest = std::max(deepest, depth_of(member.value));
    return deepest + 1;
  }
  return 0;
}

// `root` holds the parsed text; "inner" is shared out of it, not copied.
fj::Result<InvokeRequest> read_request(const std::shared_ptr<const fj::Value>& root) {
  const fj::Value& value = *root;
  InvokeRequest request;
  bool has_inner = false;
  Json inner;
  auto done = fj::RecordReader(value, "InvokeRequest")
                  .required("cmd", request.cmd)
                  .required("callback", request.callback)
                  .required("error", request.error)
                  .optional("inner",
                            [&](const fj::Value& v) -> fj::Result<void> {
                              if (v.kind() != fj::Value::Kind::Object) {
                                return std::unexpected(fj::invalid_type(v, "a map"));
                              }
                              inner = fj::to_json_last_wins(v);
                              // Points at the member but shares ownership of the whole parsed
                              // tree, so raw_inner stays valid after the other references to root
                              // are gone.
                              request.raw_inner = std::shared_ptr<const fj::Value>(root, &v);
                              has_inner = true;
                              return {};
                            })
                  .finish();
  if (!done) return std::unexpected(std::move(done).error());
  // A request without "inner" gets JSON null, so the pointer itself is never null.
  request.inner = std::make_shared<const Json>(has_inner ? std::move(inner) : Json(nullptr));
  return request;
}

// Compact JSON text of a value, or `fallback` when it cannot be written.
std::string write_or(const Json& value, std::string_view fallback) {
  // Writing can throw, for example on text that is not valid UTF-8. The fallback lets the reply go
  // out all the same, so the page's call does not hang.
  try {
    return fj::write(value);
  } catch (const std::exception&) {
    return std::string(fallback);
  }
}

// One page message, from parsing to the reply.
class IpcMessageTask {
 public:
  IpcMessageTask(std::shared_ptr<CommandHandler> handler, std::string text)
      : handler_(std::move(handler)), text_(std::move(text)) {}

  // The first poll parses and starts the call; later ones only drive the pending future. If start
  // already set an error outcome there is no future, and the reply goes out in the same poll.
  Poll<void> poll(Context& cx) {
    if (!started_) {
      started_ = true;
      if (!start()) return Poll<void>::ready();
    }
    if (pending_.valid()) {
      auto polled = pending_.poll(cx);
      if (polled.is_pending()) return foundation::async::pending;
      outcome_ = std::move(polled).value();
      // The future is released before the command, because it may still refer to it.
      pending_ = {};
      command_.reset();  // the call is over; a replaced command may go now
    }
    reply();
    return Poll<void>::ready();
  }

 private:
  // False when the message is not a request: it gets no answer at all.
  bool start() {
    auto request = parse_invoke_request(text_);
    if (!request) return false;
    callback_ = request->callback;
    error_ = request->error;
    command_ = handler_->lookup(request->cmd);
    // The view is fixed when the call starts, so the reply goes to it even if the handler is given
    // another view meanwhile.
    webview_ = handler_->webview().value_or(WeakWebView());
    if (webview_.is_closed()) {
      outcome_ = std::unexpected(Json("WebView no longer exists"));
    } else if (!command_) {
      outcome_ = std::unexpected(Json("Command not found: " + request->cmd));
    } else {
      pending_ = command_->call(CommandInvocation{std::move(request->cmd), std::move(request->inner), webview_,
                                                  std::move(request->raw_inner)});
    }
    return true;
  }

  void reply() {
    // Only the view the request came from may see its answer; a newer page never gets an old page's reply.
    if (webview_.is_closed()) return;
    std::string script = outcome_ ? success_script(callback_, *outcome_) : failure_script(error_, outcome_.error());
    (void)webview_.evaluate_script("evaluate_script", std::move(script));
  }

  std::shared_ptr<CommandHandler> handler_;
  std::string text_;
  bool started_ = false;
  std::uint32_t callback_ = 0;
  std::uint32_t error_ = 0;
  WeakWebView webview_;
  std::shared_ptr<AsyncCommand> command_;  // held while its call runs
  // Declared after command_ so that it is destroyed first when the task is dropped in the middle
  // of a call.
  foundation::async::Future<CommandResult> pending_;
  CommandResult outcome_;
};

}  // namespace

// Gives nothing for text that is not JSON, for nesting deeper than kMaxRequestDepth (exactly that
// depth still passes) and for missing or mistyped fields. The depth is checked before the tree is
// converted.
std::optional<InvokeRequest> parse_invoke_request(std::string_view text) {
  auto value = fj::parse(text);
  if (!value || depth_of(*value) > kMaxRequestDepth) return std::nullopt;
  auto request = read_request(std::make_shared<const fj::Value>(std::move(*value)));
  if (!request) return std::nullopt;
  return std::move(*request);
}

// Callback 5 with {"ok":true} gives window.__QUOR_INTERNALS__.invoke[5]({"ok":true}).
std::string success_script(std::uint32_t callback, const Json& value) {
  return "window.__QUOR_INTERNALS__.invoke[" + std::to_string(callback) + "](" + write_or(value, "null") + ")";
}

// The fallback carries its own quotes because it is pasted in as a JavaScript string literal.
std::string failure_script(std::uint32_t error, const Json& value) {
  return "window.__QUOR_INTERNALS__.invoke[" + std::to_string(error) + "](new Error(" +
         write_or(value, "\"Unknown error\"") + "))";
}

bool is_page_origin(std::string_view uri) {
  // scheme "://" authority, ending at the first '/', '?' or '#'.
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const auto authority_end = uri.find_first_of("/?#", scheme_end + 3);
  const std::string origin = foundation::text::lower_ascii(uri.substr(0, authority_end));
  // The comparison covers the whole origin, so a longer host or an added port does not match.
  return origin == kPageOrigin;
}

foundation::async::Future<void> handle_ipc_message(std::shared_ptr<CommandHandler> handler, std::string text) {
  return IpcMessageTask(std::move(handler), std::move(text));
}

void receive_ipc_message(const std::shared_ptr<CommandHandler>& handler, std::string body) {
  // The handler reference travels to the loop thread, which is this thread.
  run_loop::post_to_loop_thread([handler, body = std::move(body)]() mutable {
    // With no current loop the message is dropped and the page gets no reply.
    auto loop = run_loop::RunLoop::current();
    if (!loop) return;
    (void)(*loop)->spawn(handle_ipc_message(std::move(handler), std::move(body)));
  });
}

}  // namespace quor

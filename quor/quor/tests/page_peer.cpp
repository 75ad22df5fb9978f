// The host side of the page tests: the real command handler, invoke protocol,
// channels and channel scheme, driven over stdin/stdout by the Node test that
// runs the real bootstrap script. One JSON object per line each way:
//   in:  {"type":"bootstrap"} | {"type":"ipc","body":text} |
//        {"type":"fetch","id":n,"method":m,"uri":u,"headers":{...}} | {"type":"quit"}
//   out: {"type":"bootstrap","script":text} | {"type":"script","script":text} |
//        {"type":"response","id":n,"status":s,"headers":{...},"body":text}
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quor/bootstrap.hpp"
#include "quor/channel.hpp"
#include "quor/invoke.hpp"
#include "quor/typed_command.hpp"
#include "quor/webview.hpp"
#include "run_loop/run_loop.hpp"
#include "win32_shim/testing.hpp"

namespace {

using quor::Json;

// Writes one object as exactly one line: dump() without an indent escapes newlines inside strings,
// so a multi-line script cannot split the record. The flush matters because stdout is a pipe here.
// Without it a reply could sit in the buffer while main blocks on the next read and the Node side
// waits for that reply.
void emit(const Json& line) {
  std::cout << line.dump() << '\n';
  std::cout.flush();
}

// The page view: every script goes to the Node side.
class PipeView final : public quor::WebViewBackend {
 public:
  // Bounds, visibility, focus and key routing report success and write nothing, so evaluate_script
  // is the view's one source of output lines.
  std::expected<void, wevel::WevelError> set_bounds(const wevel::ViewRect&) override { return {}; }
  std::expected<void, wevel::WevelError> set_visible(bool) override { return {}; }
  std::expected<void, wevel::WevelError> focus_parent() override { return {}; }
  std::expected<void, wevel::WevelError> evaluate_script(std::string_view script) override {
    emit(Json{{"type", "script"}, {"script", script}});
    return {};
  }
  std::expected<void, wevel::WevelError> set_keyboard_routing(wevel::KeyRoutingConfig) override { return {}; }
};

using Body = std::expected<Json, quor::TypedError>;

void register_commands(quor::CommandHandler& handler) {
  handler.register_command("echo", quor::make_typed_command(0, [](int&, const quor::CommandInvocation& call) -> Body {
                             // A call without arguments echoes JSON null rather than failing.
                             return Json{{"echo", call.args ? *call.args : Json(nullptr)}};
                           }));
  handler.register_command("fail", quor::make_typed_command(0, [](int&, const quor::CommandInvocation&) -> Body {
                             return std::unexpected(quor::TypedError{"device refused"});
                           }));
  // Posts `sizes.length` messages to the page's channel ({"n": i, "pad": "x" * size}), then ends it.
  handler.register_command("stream", quor::make_typed_command(0, [](int&, const quor::CommandInvocation& call) -> Body {
                             // Both arguments are checked before the first post, so a bad call
                             // gets an error reply and leaves no partial stream behind.
                             auto channel = quor::Channel::from_args(call, "channel");
                             if (!channel) return std::unexpected(quor::TypedError::from_json(channel.error()));
                             auto sizes = quor::argument<std::vector<std::size_t>>(call, "sizes");
                             if (!sizes) return std::unexpected(quor::TypedError::from_json(sizes.error()));
                             // Sizes [3, 0] post {"n":0,"pad":"xxx"} and then {"n":1,"pad":""}.
                             // The result of each post is ignored, so `posted` below is the number
                             // of sizes asked for, not of confirmed deliveries.
                             for (std::size_t i = 0; i < sizes->size(); ++i) {
                               (void)channel->post_message(Json{{"n", i}, {"pad", std::string((*sizes)[i], 'x')}});
                             }
                             return Json{{"posted", sizes->size()}};  // the channel ends when it is dropped here
                           }));
}

Json headers_to_json(const wevel::http::HeaderMap& headers) {
  Json out = Json::object();
  // Keeps the first value of each header; an entry without values becomes an empty string.
  for (const auto& entry : headers.entries()) out[entry.name] = entry.values.empty() ? "" : entry.values.front();
  return out;
}

}  // namespace

int main() {
  auto loop = run_loop::RunLoop::init().value();
  {
    auto view = quor::WebView::create(std::make_unique<PipeView>(), quor::new_page_load_state_cell()).value();
    auto handler = quor::CommandHandler::create();
    // The handler gets a weak handle, so the local `view` alone decides when the view is torn
    // down.
    handler->set_webview(view.downgrade());
    register_commands(*handler);

    std::string line;
    while (std::getline(std::cin, line)) {
      // A malformed line throws here, as does a missing required key at the at() calls below.
      // Nothing catches it, so a broken test script ends the process instead of being skipped.
      const Json message = Json::parse(line);
      const std::string type = message.at("type");
      if (type == "quit") break;
      if (type == "bootstrap") {
        emit(Json{{"type", "bootstrap"}, {"script", quor::bootstrap_scripts(true)}});
      } else if (type == "ipc") {
        quor::receive_ipc_message(handler, message.at("body"));
      } else if (type == "fetch") {
        wevel::http::Request request;
        // Only the method has a default. `uri` and `headers` must be present, even if `headers` is
        // an empty object.
        request.method = message.value("method", "GET");
        request.uri = message.at("uri");
        for (const auto& [name, value] : message.at("headers").items()) request.headers.emplace_back(name, value);
        // The responder captures `message` by reference to echo the request's id, so it has to run
        // before this iteration ends, at the latest during the pump below.
        quor::handle_channel_request("page", std::move(request), [&](wevel::http::Response response) {
          emit(Json{{"type", "response"},
                    {"id", message.at("id")},
                    {"status", response.status},
                    {"headers", headers_to_json(response.headers)},
                    {"body", std::string(response.body.text())}});
        });
      }
      // Posted work runs only when this thread dispatches messages. It is drained before the next
      // getline, which would otherwise block with replies still queued.
      win32_shim::pump_until_idle();
    }
  }
  // Comes after the inner scope, so the handler and then the view are gone while the reference
  // taken by init is still held.
  run_loop::RunLoop::release();
  return 0;
}

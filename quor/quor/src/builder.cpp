/*
 * Gathers what a page view is built from: the bridge scripts, the custom protocol that serves
 * parked channel payloads, and the handler that passes page messages on to the commands. The
 * builder is made with the protocol already registered, then passes by value through
 * attach_command_handler, which gives it back with the command handler set.
 */
#include "quor/builder.hpp"

#include "foundation/log.hpp"
#include "quor/bootstrap.hpp"
#include "quor/channel.hpp"
#include "quor/invoke.hpp"

namespace quor {

extern const std::string_view kProtocolScript;
extern const std::string_view kChannelScript;
extern const std::string_view kInvokeScript;

// The newline between scripts keeps the last line of one from running into the first line of the
// next.
std::string bootstrap_scripts(bool with_invoke) {
  std::string script(kProtocolScript);
  script += '\n';
  script += kChannelScript;
  if (with_invoke) {
    script += '\n';
    script += kInvokeScript;
  }
  return script;
}

void update_page_load_state(PageLoadStateCell& cell, wevel::PageLoadEvent event) {
  cell.state = event == wevel::PageLoadEvent::Started ? PageLoadState::Started : PageLoadState::Finished;
  JLOG_INFO(kPageLoadLogTarget, "WebView page load state: {}", to_string(cell.state));
}

QuorWebViewBuilder register_channel_protocol(const wevel::WevelWebContext& context) {
  auto attributes = wevel::WevelWebViewBuilder(context).with_asynchronous_custom_protocol(
      std::string(kChannelScheme),
      [](std::string_view webview_id, wevel::http::Request request, wevel::ProtocolResponder responder) {
        handle_channel_request(webview_id, std::move(request), std::move(responder));
      });
  return QuorWebViewBuilder{std::move(attributes), KeyboardRouting{}, nullptr};
}

QuorWebViewBuilder attach_command_handler(QuorWebViewBuilder builder, std::shared_ptr<CommandHandler> handler) {
  // The lambda holds its own reference to the handler, copied before the move below empties the
  // parameter.
  builder.attributes = std::move(builder.attributes).with_ipc_handler([handler](const wevel::http::Request& request) {
    receive_ipc_message(handler, std::string(request.body_text()));
  });
  builder.command_handler = std::move(handler);
  return builder;
}

}  // namespace quor

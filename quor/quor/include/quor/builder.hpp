// The framework's web-view builder: the WebView2 layer's attribute builder
// plus the key routing and the command handler.
//
// Thread: built on the GUI thread and consumed by web-view creation.
#pragma once

#include <memory>

#include "quor/command.hpp"
#include "quor/keyboard_routing.hpp"
#include "wevel/builder.hpp"

namespace quor {

struct QuorWebViewBuilder {
  wevel::WevelWebViewBuilder attributes;
  KeyboardRouting key_routing;
  std::shared_ptr<CommandHandler> command_handler;
};

// A builder for the context with the "quor-channel" scheme registered.
QuorWebViewBuilder register_channel_protocol(const wevel::WevelWebContext& context);

// Routes the page's messages (the web-view layer admits only the frontend's
// own origin) to the invoke protocol and keeps the handler; a second call
// replaces the first.
QuorWebViewBuilder attach_command_handler(QuorWebViewBuilder builder, std::shared_ptr<CommandHandler> handler);

}  // namespace quor

// The invoke protocol: the page's request record, the path from the page's
// message to a run-loop task, and the reply scripts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/async.hpp"
#include "quor/command.hpp"

namespace quor {

inline constexpr std::string_view kIpcLogTarget = "quor::ipc";
// The embedded page's origin: its scheme as the web view serves it.
inline constexpr std::string_view kPageOrigin = "http://quor-plugin.localhost";
// Arrays and objects nest at most this deep, the request itself counting as one.
inline constexpr std::size_t kMaxRequestDepth = 127;

struct InvokeRequest {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  // The command's arguments: an object, or null when the request had no "inner".
  std::shared_ptr<const Json> inner;
  // "inner" as read, repeated keys kept; null without one.
  std::shared_ptr<const foundation::json::Value> raw_inner;
};

// The request in object or array form, or nothing when the text is not one.
std::optional<InvokeRequest> parse_invoke_request(std::string_view text);

// "window.__QUOR_INTERNALS__.invoke[<id>](<json>)"
std::string success_script(std::uint32_t callback, const Json& value);
// "window.__QUOR_INTERNALS__.invoke[<id>](new Error(<json>))"
std::string failure_script(std::uint32_t error, const Json& value);

// True when `uri` (the page address a message came from) has exactly the page's origin.
bool is_page_origin(std::string_view uri);

// The task of one page message: parse, look up, call, reply. A reply goes only
// to the web view that was attached when the message was taken up, and only
// while it is still open.
foundation::async::Future<void> handle_ipc_message(std::shared_ptr<CommandHandler> handler, std::string text);

// The page-message callback: posts the message to the run loop, which spawns
// its task. Returns at once; no command runs inside it. Which page may send
// is decided once, by the web-view layer: the frontend's own origin only.
void receive_ipc_message(const std::shared_ptr<CommandHandler>& handler, std::string body);

}  // namespace quor

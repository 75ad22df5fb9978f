/*
 * Carries values from native code to a page callback, in order-numbered messages. A small message
 * is pasted into a script as JSON; a large one is parked in a process-wide registry under a fresh
 * id, and the script makes the page fetch it through the custom protocol. handle_channel_request
 * answers that fetch and takes the payload out, so each parked entry is served at most once.
 * Messages may be sent from worker threads, so the registry is guarded by a mutex and views are
 * held weakly.
 */
#include "quor/channel.hpp"

#include <nlohmann/json.hpp>

#include "foundation/json.hpp"
#include "quor/invoke.hpp"
#include "quor/typed_command.hpp"
#include "quor/uri_path.hpp"

namespace quor {
namespace {

// Shared by all channels, since the registry is keyed by this id alone. It wraps to 0 after
// 4294967295.
std::atomic<std::uint32_t> g_next_data_id{1};

// A closed view keeps its own kind so that callers can tell it from other errors, which are
// reduced to their text.
std::expected<void, ChannelError> from_quor_error(std::expected<void, Error> result) {
  if (result) return {};
  if (result.error().kind() == Error::Kind::WebViewClosed) return std::unexpected(ChannelError::webview_closed());
  return std::unexpected(ChannelError::webview(result.error().to_string()));
}

// The text is pasted in as a JavaScript argument without escaping, so it must already be valid
// JSON. Id 7 with the text {"end":true,"index":3} gives window.__QUOR_INTERNALS__.runCallback(7,
// {"end":true,"index":3}).
std::string delivery_script(std::uint32_t id, std::string_view json_text) {
  std::string script = "window.__QUOR_INTERNALS__.runCallback(";
  script += std::to_string(id);
  script += ", ";
  script += json_text;
  script += ")";
  return script;
}

wevel::http::Response not_found() {
  wevel::http::Response response;
  response.status = 404;
  response.headers.append("Content-Length", "0");
  return response;
}

// Accepts tab and the ASCII range 0x20 to 0x7E; an empty value, other control bytes and anything
// from 0x7F up are refused.
bool header_value_is_visible(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return false;
  }
  return true;
}

// Header names match without regard to letter case, and the first match wins. The size test comes
// first because std::equal is given no end for the second range. The pointer belongs to the
// request and lasts only as long as its headers do.
const std::string* find_header(const wevel::http::Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return &value;
    }
  }
  return nullptr;
}

}  // namespace

std::string ChannelError::to_string() const {
  switch (kind_) {
    case Kind::WebView:
      return "WebView error: " + detail_;
    case Kind::WebViewClosed:
      return "WebView is closed";
    case Kind::Json:
      return "JSON serialization error: " + detail_;
    case Kind::NotFound:
      return "Channel " + detail_ + " not found";
    case Kind::Closed:
      return "Channel already closed";
    case Kind::InvalidId:
      return "Invalid channel ID format: " + detail_;
  }
  return {};
}

// One leading '+' is allowed, so "+7" gives 7, while "-7", "+" and the empty text give nothing.
// Leading zeros are accepted.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view digits) {
  if (digits == "+" || digits == "-") return std::nullopt;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot overflow. "4294967295" passes and "4294967296" does not.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<std::uint32_t, ChannelError> parse_channel_token(std::string_view token) {
  // The size must exceed the prefix, so a bare prefix without digits is refused here.
  if (token.size() <= kChannelTokenPrefix.size() || !token.starts_with(kChannelTokenPrefix)) {
    return std::unexpected(ChannelError::invalid_id(std::string(token)));
  }
  auto id = parse_u32_decimal(token.substr(kChannelTokenPrefix.size()));
  if (!id) return std::unexpected(ChannelError::invalid_id(std::string(token)));
  return *id;
}

// ---- Channel --------------------------------------------------------------------------

std::expected<Channel, Json> Channel::from_args(std::string_view command, const Json& args, const WeakWebView& webview,
                                                std::string_view name) {
  // The object test comes first because args may be null or an array, and both are reported as a
  // missing argument.
  if (!args.is_object() || !args.contains(name)) {
    return std::unexpected(
        Json("Missing argument '" + std::string(name) + "' for command '" + std::string(command) + "'"));
  }
  const auto& value = args.at(name);
  if (!value.is_string()) {
    // Converted only to get the JSON library's own wording for a type mismatch.
    const auto tree = foundation::json::from_nlohmann(value);
    return std::unexpected(Json("Failed to deserialize " + std::string(name) + ": " +
                                foundation::json::invalid_type(tree, "a string").message()));
  }
  auto id = parse_channel_token(value.get_ref<const std::string&>());
  if (!id) return std::unexpected(Json("Failed to deserialize " + std::string(name) + ": " + id.error().to_string()));
  return Channel(webview, *id);
}

std::expected<Channel, Json> Channel::from_args(const CommandInvocation& invocation, std::string_view name) {
  // A default Json is null, so an invocation without arguments ends in the "Missing argument"
  // error.
  static const Json null_args;
  return from_args(invocation.command, invocation.args ? *invocation.args : null_args, invocation.webview, name);
}

Channel::~Channel() {
  // A channel without a counter sends no end message. A failure to send is dropped, as a
  // destructor has no caller to tell.
  if (counter_) (void)send_end();
}

std::expected<void, ChannelError> Channel::post_message(const Json& value) {
  // The number is taken before the value is written, so a value that cannot be serialized still
  // uses one up.
  const std::uint32_t index = counter_->fetch_add(1, std::memory_order_relaxed);
  std::string inner;
  try {
    inner = foundation::json::write(value);
  } catch (const std::exception& e) {
    return std::unexpected(ChannelError::json(e.what()));
  }
  // {"message":<value>,"index":<n>}, members in this order; built only when it goes inline.
  const std::string index_text = std::to_string(index);
  constexpr std::string_view kHead = "{\"message\":";
  constexpr std::string_view kMiddle = ",\"index\":";
  // The size is worked out before anything is joined: the value 1 with index 0 gives 11 + 1 + 9 +
  // 1 + 1 = 23, the length of {"message":1,"index":0}. The last 1 is the closing brace.
  const std::size_t wrapped_size = kHead.size() + inner.size() + kMiddle.size() + index_text.size() + 1;
  if (wrapped_size >= kInlineMessageLimit) {
    // Only the bare value is parked; its index travels in the fetch script, which wraps the
    // response again on the page.
    return send_data(ChannelData{ChannelData::Kind::Json, std::vector<std::uint8_t>(inner.begin(), inner.end())},
                     index);
  }
  std::string wrapped;
  wrapped.reserve(wrapped_size);
  wrapped += kHead;
  wrapped += inner;
  wrapped += kMiddle;
  wrapped += index_text;
  wrapped += '}';
  return send(wrapped);
}

std::expected<void, ChannelError> Channel::send(std::string_view json_text) {
  return from_quor_error(webview_.evaluate_script("evaluate_script", delivery_script(id_, json_text)));
}

std::expected<void, ChannelError> Channel::send_data(ChannelData data, std::uint32_t index) {
  // The payload must be parked before the script is handed over: on the loop thread the script
  // runs at once, and its fetch has to find the entry.
  const std::uint32_t data_id = g_next_data_id.fetch_add(1, std::memory_order_relaxed);
  // Tagged with the weak handle as it is: converting it to another pointer
  // type would upgrade it for a moment on this (worker) thread.
  ChannelDataRegistry::global().insert(data_id, std::move(data), webview_);
  std::string script = "window.__QUOR_INTERNALS__.fetchChannelData('__quor_channel_fetch_data__', {'";
  script += kChannelDataHeader;
  // The id goes back as a request header, which handle_channel_request reads to find the payload.
  script += "': '" + std::to_string(data_id) + "'})\n";
  script += "                .then((response) => window.__QUOR_INTERNALS__.runCallback(";
  script += std::to_string(id_) + ", { message: response, index: " + std::to_string(index) + " }))\n";
  script += "                .catch(console.error)";
  return from_quor_error(webview_.evaluate_script_then_cleanup(std::move(script), data_id));
}

std::expected<void, ChannelError> Channel::send_end() {
  // Read without advancing, so the end carries the next unused number: if the last message took 4,
  // the end says 5.
  const std::uint32_t index = counter_->load(std::memory_order_relaxed);
  return send("{\"end\":true,\"index\":" + std::to_string(index) + "}");
}

// The sink shares the channel through a pointer, so copies of the lambda keep one channel alive
// between them, and its end message goes out when the last one is released.
ChannelMessageSender::ChannelMessageSender(Channel channel)
    : sink_(std::make_shared<Sink>(
          [channel = std::make_shared<Channel>(std::move(channel))](const Json& value) -> std::expected<void, Json> {
            auto posted = channel->post_message(value);
            if (!posted) return std::unexpected(Json(posted.error().to_string()));
            return {};
          })) {}

// ---- Registry and scheme -----------------------------------------------------------------

ChannelDataRegistry& ChannelDataRegistry::global() {
  static ChannelDataRegistry registry;
  return registry;
}

void ChannelDataRegistry::insert(std::uint32_t id, ChannelData data, WeakWebView owner) {
  const auto now = foundation::monotonic_now();
  // An empty handle matches a default one, but the handle of a view that has since closed does
  // not. This tells "never had a view" from "view is gone".
  const bool has_owner = !owner.same_view(WeakWebView());
  std::vector<Entry> expired;  // released after the lock
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Each insert also sweeps the registry. An entry with an owner stays until its view closes,
    // however old it is; one without an owner is dropped once it is older than
    // kChannelDataLifetime.
    const bool gone =
        it->second.has_owner ? it->second.owner.is_closed() : now - it->second.parked > kChannelDataLifetime;
    if (gone) {
      expired.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  entries_.insert_or_assign(id, Entry{std::move(data), std::move(owner), has_owner, now});
}

// Finding and erasing happen under one lock, so of two requests for the same id only one gets the
// data.
std::optional<ChannelData> ChannelDataRegistry::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  ChannelData data = std::move(it->second.data);
  entries_.erase(it);
  return data;
}

void ChannelDataRegistry::remove(std::uint32_t id) { (void)take(id); }

void ChannelDataRegistry::remove_for_view(const WeakWebView& owner) {
  std::vector<Entry> removed;  // released after the lock
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // The has_owner test keeps a call with an empty handle from removing every entry that has no
    // owner, since two empty handles compare as the same view.
    if (it->second.has_owner && it->second.owner.same_view(owner)) {
      removed.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t ChannelDataRegistry::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

wevel::http::Response channel_data_response(ChannelData data) {
  wevel::http::Response response;
  response.status = 200;
  response.headers.append("Content-Type",
                          data.kind == ChannelData::Kind::Json ? "application/json" : "application/octet-stream");
  // The size must be read before the bytes are moved into the body below.
  response.headers.append("Content-Length", std::to_string(data.bytes.size()));
  response.headers.append("Access-Control-Allow-Origin", kPageOrigin);
  response.body = wevel::http::Body(std::move(data.bytes));
  return response;
}

void handle_channel_request(std::string_view, wevel::http::Request request, wevel::ProtocolResponder responder) {
  // The fetch carries a custom header, so a browser may ask leave with an OPTIONS request first.
  // It is answered without touching the registry.
  if (request.method == "OPTIONS") {
    wevel::http::Response response;
    response.status = 200;
    response.headers.append("Access-Control-Allow-Origin", kPageOrigin);
    response.headers.append("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    response.headers.append("Access-Control-Allow-Headers", "*");
    response.headers.append("Content-Length", "0");
    responder(std::move(response));
    return;
  }
  // Only the product's page may consume parked payloads.
  if (const std::string* origin = find_header(request, "Origin"); origin != nullptr && !is_page_origin(*origin)) {
    responder(not_found());
    return;
  }
  if (path_of(request.uri) != "/fetch") {
    responder(not_found());
    return;
  }
  // The payload is taken only after the origin and path checks, so a refused request leaves it
  // parked. A missing header, a malformed id and an unknown id all end in the same 404.
  const std::string* header = find_header(request, kChannelDataHeader);
  std::optional<std::uint32_t> id;
  if (header != nullptr && header_value_is_visible(*header)) id = parse_u32_decimal(*header);
  std::optional<ChannelData> data;
  if (id) data = ChannelDataRegistry::global().take(*id);
  responder(data ? channel_data_response(std::move(*data)) : not_found());
}

}  // namespace quor

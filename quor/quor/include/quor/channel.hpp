// Channels: ordered streams of JSON messages from the plug-in to the page,
// addressed by the page's callback id ("__CHANNEL__:<id>"). Messages below
// 8192 bytes of JSON go inline in one script; larger ones are parked in the
// channel data registry and fetched by the page through "quor-channel".
//
// Thread: a Channel and a ChannelMessageSender may post from any thread; the
// scripts are marshalled to the loop thread by the WeakWebView.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/seams.hpp"
#include "quor/command.hpp"
#include "wevel/builder.hpp"
#include "wevel/http.hpp"

namespace quor {

inline constexpr std::string_view kChannelTokenPrefix = "__CHANNEL__:";
inline constexpr std::size_t kInlineMessageLimit = 8192;  // JSON bytes; this size and more go as bulk data
inline constexpr std::string_view kChannelScheme = "quor-channel";
inline constexpr std::string_view kChannelDataHeader = "X-Channel-Data-Id";
// A parked payload waits for its fetch as long as its web view lives (the
// page delivers in index order, so a lost payload would stall its channel)
// and goes with the view. Only a payload parked for no view is dropped
// after this long.
inline constexpr std::chrono::seconds kChannelDataLifetime{120};

class ChannelError {
 public:
  enum class Kind { WebView, WebViewClosed, Json, NotFound, Closed, InvalidId };

  static ChannelError webview(std::string text) { return {Kind::WebView, std::move(text)}; }
  static ChannelError webview_closed() { return {Kind::WebViewClosed, {}}; }
  static ChannelError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static ChannelError not_found(std::uint32_t id) { return {Kind::NotFound, std::to_string(id)}; }
  static ChannelError closed() { return {Kind::Closed, {}}; }
  static ChannelError invalid_id(std::string token) { return {Kind::InvalidId, std::move(token)}; }

  Kind kind() const noexcept { return kind_; }
  std::string to_string() const;
  friend bool operator==(const ChannelError&, const ChannelError&) = default;

  ChannelError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

 private:
  Kind kind_;
  std::string detail_;
};

// The id of a channel token, or InvalidId with the whole text.
std::expected<std::uint32_t, ChannelError> parse_channel_token(std::string_view token);
// An unsigned 32-bit decimal with an optional leading '+' (no sign alone, no overflow).
std::optional<std::uint32_t> parse_u32_decimal(std::string_view digits);

struct ChannelData {
  enum class Kind : std::uint8_t { Json = 0, Bytes = 1 };
  Kind kind = Kind::Json;
  std::vector<std::uint8_t> bytes;
};

// The host-side end of one page channel. Move-only; dropping it sends the
// end marker {"end":true,"index":<messages posted>}.
class Channel {
 public:
  Channel(WeakWebView webview, std::uint32_t id) : webview_(std::move(webview)), id_(id) {}
  Channel(Channel&& other) noexcept
      : webview_(std::move(other.webview_)), counter_(std::move(other.counter_)), id_(other.id_) {}
  Channel& operator=(Channel&&) = delete;
  ~Channel();

  // The named argument as a channel token, or the JSON string error for the page.
  static std::expected<Channel, Json> from_args(const CommandInvocation& invocation, std::string_view name);
  static std::expected<Channel, Json> from_args(std::string_view command, const Json& args, const WeakWebView& webview,
                                                std::string_view name);

  std::uint32_t id() const noexcept { return id_; }
  // Numbers the value (the index is used up even when sending fails), wraps it and sends it.
  std::expected<void, ChannelError> post_message(const Json& value);
  // Delivers a JSON text to the page's channel callback.
  std::expected<void, ChannelError> send(std::string_view json_text);
  std::expected<void, ChannelError> send_data(ChannelData data, std::uint32_t index);
  std::expected<void, ChannelError> send_end();

 private:
  WeakWebView webview_;
  std::shared_ptr<std::atomic<std::uint32_t>> counter_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::uint32_t id_;
};

// A shared callable that owns one channel (or another transport's sink):
// calling it posts a value; a failure comes back as a JSON string. The
// channel ends when the last copy goes.
class ChannelMessageSender {
 public:
  using Sink = std::function<std::expected<void, Json>(const Json&)>;

  explicit ChannelMessageSender(Channel channel);
  explicit ChannelMessageSender(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}

  std::expected<void, Json> operator()(const Json& value) const { return (*sink_)(value); }

 private:
  std::shared_ptr<Sink> sink_;
};

// Parked bulk payloads, process-wide. Thread-safe; each call holds the lock
// for one map step (plus the sweep of expired entries on insert).
class ChannelDataRegistry {
 public:
  static ChannelDataRegistry& global();

  // `owner` is the web view the payload is meant for, held weakly and never
  // upgraded (parking neither keeps a view alive nor ever holds it last);
  // its entries go with it.
  void insert(std::uint32_t id, ChannelData data, WeakWebView owner = {});
  std::optional<ChannelData> take(std::uint32_t id);
  void remove(std::uint32_t id);
  void remove_for_view(const WeakWebView& owner);
  std::size_t size();

 private:
  struct Entry {
    ChannelData data;
    WeakWebView owner;
    bool has_owner;
    foundation::MonotonicTime parked;
  };
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Entry> entries_;
};

// The response for a fetched payload.
wevel::http::Response channel_data_response(ChannelData data);
// The "quor-channel" handler: OPTIONS, GET /fetch with X-Channel-Data-Id, else 404.
// Answers exactly once, before it returns.
void handle_channel_request(std::string_view webview_id, wevel::http::Request request,
                            wevel::ProtocolResponder responder);

// The builder's subscription road: the subscriber handed to the notification hub.
struct ChannelSubscriber {
  std::weak_ptr<const void> identity;
  ChannelMessageSender sender;
  std::uint32_t channel_id;
};

}  // namespace quor

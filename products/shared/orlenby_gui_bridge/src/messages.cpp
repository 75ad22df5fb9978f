/*
 * Converts between the bridge's JSON message texts and their values. Incoming text becomes an
 * Invoke through parse_invoke, and a command's channel argument becomes a number through
 * read_channel_argument. Replies and channel messages are built as objects and written out as
 * text.
 */
#include "orlenby_gui_bridge/messages.hpp"

#include <limits>

#include "foundation/json.hpp"
#include "quor/json_util.hpp"

namespace orlenby_gui_bridge::messages {

namespace fj = foundation::json;

std::expected<Invoke, std::string> parse_invoke(std::string_view text) {
  auto value = fj::parse(text);
  if (!value) return std::unexpected(value.error().to_string());
  Invoke out;
  // Stays JSON null unless the "args" reader below replaces it.
  out.args = nullptr;
  auto done = fj::RecordReader(*value, "Invoke")
                  .required("id", out.id)
                  .required("command", out.command)
                  .optional("args",
                            [&out](const fj::Value& v) -> fj::Result<void> {
                              // The arguments are kept in two forms: converted to Json, and as a
                              // shared copy of the parsed value.
                              out.args = fj::to_json_last_wins(v);
                              out.raw_args = std::make_shared<const fj::Value>(v);
                              return {};
                            })
                  .finish();
  if (!done) return std::unexpected(done.error().to_string());
  return out;
}

// A reply carries either "error" or "result", never both: id 7 with the value true gives
// {"id":7,"result":true}, or "error" in place of "result" when is_error is set.
std::string reply_text(std::uint32_t id, bool is_error, Json value) {
  Json reply = Json::object();
  reply["id"] = id;
  reply[is_error ? "error" : "result"] = std::move(value);
  return fj::write(reply);
}

std::string channel_message_text(std::uint32_t channel_id, const Json& message) {
  Json out = Json::object();
  out["channel"] = channel_id;
  out["message"] = message;
  return fj::write(out);
}

namespace {

// A decimal u32 with an optional leading '+', with the integer reader's texts.
std::expected<std::uint32_t, Json> parse_channel_number(std::string_view digits) {
  if (digits.empty()) return std::unexpected(Json("cannot parse integer from empty string"));
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    // A lone "+" counts as a bad digit, not as an empty string.
    if (digits.empty()) return std::unexpected(Json("invalid digit found in string"));
  }
  std::uint64_t value = 0;
  bool too_large = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(Json("invalid digit found in string"));
    // Adding stops once the value passes the u32 range, so the 64-bit sum cannot wrap, but the
    // scan goes on because a bad digit takes precedence. 4294967295 is accepted, 4294967296 is too
    // large, and 4294967296x reports an invalid digit.
    if (!too_large) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      too_large = value > std::numeric_limits<std::uint32_t>::max();
    }
  }
  if (too_large) return std::unexpected(Json("number too large to fit in target type"));
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::expected<std::uint32_t, Json> read_channel_argument(const Json& args) {
  // Arguments that are not an object get the same text as a missing key.
  if (!args.is_object() || !args.contains("channel")) return std::unexpected(Json("Missing argument 'channel'"));
  const Json& channel = args.at("channel");
  if (!channel.is_string()) {
    return std::unexpected(Json(fj::invalid_type(fj::from_nlohmann(channel), "a string").message()));
  }
  const auto& token = channel.get_ref<const std::string&>();
  if (!std::string_view(token).starts_with(kChannelPrefix)) return std::unexpected(Json(kInvalidChannelToken));
  return parse_channel_number(std::string_view(token).substr(kChannelPrefix.size()));
}

}  // namespace orlenby_gui_bridge::messages

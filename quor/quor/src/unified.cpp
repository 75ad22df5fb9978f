/*
 * Implements commands that a plugin's GUI can call: plugin info, runtime context, session state,
 * logging and channel subscription. Each factory near the end wraps a lambda in an
 * ImmediateCommand, whose run() computes the answer at once and returns a finished future. Lambdas
 * that need a request get it with read_request_argument, for types whose Decode functions stand at
 * the top, and hand a decoding error back as the command's error. WebViewAdapter lets such a
 * command serve as an AsyncCommand by turning the invocation into a UnifiedCall. The two session
 * state commands work on a shared store under its lock.
 */
#include "quor/unified.hpp"

#include <array>

#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "quor/json_util.hpp"

namespace fj = foundation::json;
using fj::RecordReader;
using fj::Result;
using fj::Value;

namespace {

// Reads any JSON value into `out`; a repeated key inside is refused.
auto json_field(quor::Json& out) {
  // The returned reader holds `out` by reference, so it must be used while the request being
  // filled is still alive; the decoders below use it within the same function. On a failed
  // conversion `out` keeps its former value.
  return [&out](const Value& v) -> Result<void> {
    auto converted = fj::to_json(v);
    if (!converted) return std::unexpected(std::move(converted).error());
    out = std::move(*converted);
    return {};
  };
}

// The level names accepted in a log request. A new level needs an entry here, a larger array size
// and a case in to_log_level.
constexpr std::array<fj::EnumName<quor::GuiLogLevel>, 5> kLevelNames{{
    {"trace", quor::GuiLogLevel::Trace},
    {"debug", quor::GuiLogLevel::Debug},
    {"info", quor::GuiLogLevel::Info},
    {"warn", quor::GuiLogLevel::Warn},
    {"error", quor::GuiLogLevel::Error},
}};

}  // namespace

Result<quor::GuiLogLevel> fj::Decode<quor::GuiLogLevel>::decode(const Value& value) {
  return fj::decode_enum<quor::GuiLogLevel>(value, kLevelNames);
}

// Only the message is required. A missing level or target stays unset, and write_gui_log picks the
// fallback for it.
Result<quor::WriteGuiLogRequest> fj::Decode<quor::WriteGuiLogRequest>::decode(const Value& value) {
  quor::WriteGuiLogRequest out;
  auto done = RecordReader(value, "WriteGuiLogRequest")
                  .full_array()
                  .required("message", out.message)
                  .optional("level", out.level)
                  .optional("target", out.target)
                  .optional("data",
                            [&out](const Value& v) -> Result<void> {
                              // An explicit null counts as no data, so the log line gets no "
                              // data=" part.
                              if (v.is_null()) return {};
                              auto converted = fj::to_json(v);
                              if (!converted) return std::unexpected(std::move(converted).error());
                              out.data = std::move(*converted);
                              return {};
                            })
                  .finish();
  // The record is handed out only when the whole chain succeeded, so a partly filled one never
  // reaches a command.
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

Result<quor::GuiSessionStateGetRequest> fj::Decode<quor::GuiSessionStateGetRequest>::decode(const Value& value) {
  quor::GuiSessionStateGetRequest out;
  auto done = RecordReader(value, "GuiSessionStateGetRequest").full_array().required("key", out.key).finish();
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

// The key is only read here; the command itself refuses a blank one.
Result<quor::GuiSessionStateSetRequest> fj::Decode<quor::GuiSessionStateSetRequest>::decode(const Value& value) {
  quor::GuiSessionStateSetRequest out;
  auto done = RecordReader(value, "GuiSessionStateSetRequest")
                  .full_array()
                  .required("key", out.key)
                  .required("value", json_field(out.value))
                  .finish();
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

// The command is kept as plain JSON, so its shape is not checked at this stage.
Result<quor::ExecuteCommandRequest> fj::Decode<quor::ExecuteCommandRequest>::decode(const Value& value) {
  quor::ExecuteCommandRequest out;
  auto done =
      RecordReader(value, "ExecuteCommandRequest").full_array().required("command", json_field(out.command)).finish();
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

namespace quor {
namespace {

using foundation::async::Context;
using foundation::async::Future;
using foundation::async::Poll;

// The web-view adapter: runs the body on the first poll, then polls what it returned.
class WebViewAdapter final : public AsyncCommand {
 public:
  explicit WebViewAdapter(std::shared_ptr<UnifiedCommand> command) : command_(std::move(command)) {}

  Future<CommandResult> call(CommandInvocation invocation) override {
    // The future holds its own reference to the command, so it can outlive this adapter. `body`
    // starts as an empty future and is replaced before it is first polled.
    return foundation::async::poll_fn([command = command_, invocation = std::move(invocation),
                                       body = Future<CommandResult>(),
                                       started = false](Context& cx) mutable -> Poll<CommandResult> {
      // The invocation is used up by the first poll, so the body must start only once; later polls
      // go straight to the future it returned.
      if (!started) {
        started = true;
        // A web view's connection ends with the editor: no hook of its own.
        UnifiedCall call{invocation.command,
                         invocation.args ? *invocation.args : Json(nullptr),
                         invocation.webview,
                         {},
                         invocation.webview.inner(),
                         invocation.raw_args,
                         {}};
        // The call now has its own handle to the view. Clearing this one keeps the closure from
        // holding a second handle for as long as the body runs.
        invocation.webview = WeakWebView();
        body = command->run(std::move(call));
      }
      return body.poll(cx);
    });
  }

 private:
  std::shared_ptr<UnifiedCommand> command_;
};

// A body that answers at once: `fn(UnifiedCall&) -> CommandResult`.
template <typename Fn>
class ImmediateCommand final : public UnifiedCommand {
 public:
  explicit ImmediateCommand(Fn fn) : fn_(std::move(fn)) {}
  // `fn_` finishes before run() returns, so it may move parts out of `call`, and the future keeps
  // no reference to it. The same `fn_` serves every run of the command.
  Future<CommandResult> run(UnifiedCall call) override { return foundation::async::ready(fn_(call)); }

 private:
  Fn fn_;
};

// Deduces the closure type, which a caller could not spell out as a template argument.
template <typename Fn>
std::shared_ptr<UnifiedCommand> immediate(Fn fn) {
  return std::make_shared<ImmediateCommand<Fn>>(std::move(fn));
}

bool is_blank(std::string_view key) { return foundation::text::trim_whitespace(key).empty(); }

// Accepts ASCII letters, digits and `_ : . -` up to the length limit. For example "ui::panel-1"
// passes, while "ui panel" fails at the space; a line break fails the same way.
bool is_valid_target(std::string_view target) {
  if (target.empty() || target.size() > kGuiLogTargetLimit) return false;
  for (const char c : target) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Escaped, and cut past the limit at a character boundary.
std::string loggable(std::string_view text) {
  // `cut` is a view into `valid`, so `valid` must stay alive until the end. The limit applies
  // before escaping, so the escaped text can be longer than the limit.
  const std::string valid = foundation::text::to_utf8_lossy(text);
  const std::string_view cut = foundation::text::cut_at_char_boundary(valid, kGuiLogTextLimit);
  std::string out = foundation::text::escape_for_log(cut);
  // The number is the full size of the converted text before the cut, not the count of bytes
  // removed.
  if (cut.size() < valid.size()) out += fmt::format(" [cut: {} bytes]", valid.size());
  return out;
}

foundation::log::Level to_log_level(GuiLogLevel level) {
  switch (level) {
    case GuiLogLevel::Trace:
      return foundation::log::Level::Trace;
    case GuiLogLevel::Debug:
      return foundation::log::Level::Debug;
    case GuiLogLevel::Info:
      return foundation::log::Level::Info;
    case GuiLogLevel::Warn:
      return foundation::log::Level::Warn;
    case GuiLogLevel::Error:
      return foundation::log::Level::Error;
  }
  // Reached only for a value outside the enumerators; it gets the same level as an entry that
  // names none.
  return foundation::log::Level::Debug;
}

// The size that counts toward the session state limit: key bytes plus the value written as JSON.
// Key "ab" with value true counts 2 + 4 = 6.
std::size_t stored_size(const std::string& key, const Json& value) { return key.size() + fj::write(value).size(); }

}  // namespace

std::shared_ptr<AsyncCommand> web_view_command(std::shared_ptr<UnifiedCommand> command) {
  return std::make_shared<WebViewAdapter>(std::move(command));
}

void write_gui_log(std::string_view default_target, const WriteGuiLogRequest& entry) {
  const auto level = to_log_level(entry.level.value_or(GuiLogLevel::Debug));
  // Checked first, so a disabled level costs no escaping and no JSON writing.
  if (!foundation::log::level_enabled(level)) return;
  // Page text cannot choose odd targets or forge lines.
  const std::string_view target = entry.target && !is_blank(*entry.target) && is_valid_target(*entry.target)
                                      ? std::string_view(*entry.target)
                                      : default_target;
  std::string text = loggable(entry.message);
  // Message and data are cut separately, so a long message does not push the data out of the line.
  if (entry.data) text += " data=" + loggable(fj::write(*entry.data));
  foundation::log::dispatch(foundation::log::Record{level, target, text, kManagedCommandsModule, __FILE__,
                                                    static_cast<std::uint32_t>(__LINE__)});
}

std::shared_ptr<UnifiedCommand> get_plugin_info_command(std::string plugin_name) {
  return immediate([name = std::move(plugin_name)](UnifiedCall&) -> CommandResult {
    return Json{{"plugin_name", name}};
  });
}

// The context is fixed when the command is created; each call answers with a copy of it.
std::shared_ptr<UnifiedCommand> get_frontend_runtime_context_command(Json context) {
  return immediate([context = std::move(context)](UnifiedCall&) -> CommandResult { return context; });
}

std::shared_ptr<UnifiedCommand> get_gui_session_state_command(std::shared_ptr<GuiSessionStateStore> store) {
  return immediate([store = std::move(store)](UnifiedCall& call) -> CommandResult {
    auto request = read_request_argument<GuiSessionStateGetRequest>(call, "request");
    if (!request) return std::unexpected(request.error());
    if (is_blank(request->key)) return std::unexpected(Json("GUI session state key must not be empty"));
    // The request is checked before the lock is taken, so a bad one never touches the store.
    // `contents` stays locked until the answer holds its own copy of the value.
    auto contents = store->contents().lock();
    if (!contents) return std::unexpected(Json("failed to lock GUI session state"));
    const auto& values = (*contents)->values;
    const auto it = values.find(request->key);
    // An unknown key is not an error: it answers null, which looks the same as a stored null.
    return Json{{"value", it == values.end() ? Json(nullptr) : it->second}};
  });
}

std::shared_ptr<UnifiedCommand> set_gui_session_state_command(std::shared_ptr<GuiSessionStateStore> store) {
  return immediate([store = std::move(store)](UnifiedCall& call) -> CommandResult {
    auto request = read_request_argument<GuiSessionStateSetRequest>(call, "request");
    if (!request) return std::unexpected(request.error());
    if (is_blank(request->key)) return std::unexpected(Json("GUI session state key must not be empty"));
    auto contents = store->contents().lock();
    if (!contents) return std::unexpected(Json("failed to lock GUI session state"));
    auto& state = **contents;
    const auto it = state.values.find(request->key);
    // A replaced entry gives its bytes back, while a new key gives back none. This relies on
    // `bytes` already including every stored entry, or the subtraction below could wrap.
    const std::size_t old_size = it == state.values.end() ? 0 : stored_size(it->first, it->second);
    const std::size_t new_size = stored_size(request->key, request->value);
    // Tested before anything changes, so a refusal leaves the old value and the count as they
    // were. With 100 bytes counted, replacing a 30-byte entry by a 50-byte one gives 120. Reaching
    // the limit exactly is allowed.
    if (state.bytes - old_size + new_size > kGuiSessionStateLimit) {
      return std::unexpected(Json(fmt::format("GUI session state is full (limit {} bytes)", kGuiSessionStateLimit)));
    }
    state.bytes = state.bytes - old_size + new_size;
    // Must come after the sizes are taken, because it moves the key and value out of the request.
    state.values.insert_or_assign(std::move(request->key), std::move(request->value));
    return Json{{"ok", true}};
  });
}

std::shared_ptr<UnifiedCommand> write_to_log_command(std::string default_target) {
  return immediate([target = std::move(default_target)](UnifiedCall& call) -> CommandResult {
    auto entry = read_request_argument<WriteGuiLogRequest>(call, "entry");
    if (!entry) return std::unexpected(entry.error());
    write_gui_log(target, *entry);
    // Answers ok once the entry decodes, even when its level is disabled or its target was
    // replaced by the default.
    return Json{{"ok", true}};
  });
}

std::shared_ptr<UnifiedCommand> subscribe_channel_command(SubscribeFn subscribe) {
  return immediate([subscribe = std::move(subscribe)](UnifiedCall& call) -> CommandResult {
    // Starts as an error because there is no sender yet; one of the two branches below replaces
    // it.
    std::expected<std::pair<ChannelMessageSender, std::uint32_t>, Json> opened = std::unexpected(Json());
    // A caller that supplies its own way to open channels takes precedence; otherwise the channel
    // is built from the arguments and the web view.
    if (call.open_channel) {
      opened = call.open_channel("channel");
    } else {
      auto channel = Channel::from_args(call.command, call.args, call.webview, "channel");
      if (!channel) return std::unexpected(channel.error());
      // Read before the channel is moved into the sender.
      const std::uint32_t id = channel->id();
      opened = std::pair{ChannelMessageSender(std::move(*channel)), id};
    }
    if (!opened) return std::unexpected(opened.error());
    // The subscriber receives the connection along with the sender and channel id. A refusal by
    // `subscribe` becomes the command's error.
    auto subscribed = subscribe(ChannelSubscriber{call.connection, std::move(opened->first), opened->second});
    if (!subscribed) return std::unexpected(subscribed.error());
    return Json{{"ok", true}};
  });
}

}  // namespace quor

/*
 * Follows messages from a native Channel to its page callback. A post takes the next index and
 * becomes a runCallback script; once the wrapped message reaches 8192 bytes, its data is parked in
 * the global ChannelDataRegistry and the script carries an id, which the page trades for the data
 * through the quor-channel scheme. The registry is shared by the whole process, so tests compare
 * its size with a value taken beforehand. Others drop the view while data is parked or a worker is
 * posting, and check what becomes of the data and where the teardown runs.
 */
#include <atomic>
#include <thread>

#include "foundation/thread_id.hpp"

#include "quor/channel.hpp"
#include "quor/unified.hpp"
#include "quor_fixture.hpp"

namespace quor_test {
namespace {

using quor::Channel;
using quor::ChannelError;

// The id is a decimal unsigned 32-bit number that may have a plus sign or leading zeros: "+42"
// gives 42 and "007" gives 7. 4294967295 is the largest accepted; one more is refused rather than
// wrapped. The prefix is matched with its case, and nothing may follow the digits.
TEST(ChannelToken, AcceptedAndRefusedForms) {
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"__CHANNEL__:0", 0},
      {"__CHANNEL__:+42", 42},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:007", 7},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:+", std::nullopt},
      {"__CHANNEL__:-", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:1a", std::nullopt},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [token, id] : cases) {
    auto parsed = quor::parse_channel_token(token);
    if (id) {
      EXPECT_EQ(parsed.value(), *id) << token;
    } else {
      ASSERT_FALSE(parsed) << token;
      EXPECT_EQ(parsed.error().to_string(), "Invalid channel ID format: " + token);
    }
  }
}

TEST(ChannelError, TextsAreFixed) {
  EXPECT_EQ(ChannelError::webview("x").to_string(), "WebView error: x");
  EXPECT_EQ(ChannelError::webview_closed().to_string(), "WebView is closed");
  EXPECT_EQ(ChannelError::json("bad").to_string(), "JSON serialization error: bad");
  EXPECT_EQ(ChannelError::not_found(4).to_string(), "Channel 4 not found");
  EXPECT_EQ(ChannelError::closed().to_string(), "Channel already closed");
}

// The argument must exist, be a string and parse as a token, and each failure has its own text.
// Null arguments count as missing. No live view is needed, so an empty WeakWebView is enough even
// for the channel created with id 12.
TEST(ChannelFromArgs, ArgumentErrorsNameTheArgumentAndCommand) {
  const quor::WeakWebView none;
  EXPECT_EQ(Channel::from_args("subscribe_device_events", nullptr, none, "channel").error(),
            Json("Missing argument 'channel' for command 'subscribe_device_events'"));
  EXPECT_EQ(Channel::from_args("c", Json{{"channel", 5}}, none, "channel").error(),
            Json("Failed to deserialize channel: invalid type: integer `5`, expected a string"));
  EXPECT_EQ(Channel::from_args("c", Json{{"channel", "__CHANNEL__:x"}}, none, "channel").error(),
            Json("Failed to deserialize channel: Invalid channel ID format: __CHANNEL__:x"));
  EXPECT_EQ(Channel::from_args("c", Json{{"channel", "__CHANNEL__:12"}}, none, "channel")->id(), 12u);
}

using Channels = EditorFixture;

TEST_F(Channels, MessagesAreIndexedAndTheDropSendsTheEndMarker) {
  {
    // The inner block ends the channel's life, so its destructor sends the end marker before the
    // journal is read. The marker takes the next index, here 3 after messages 0 to 2, which tells
    // the page how many messages come before it.
    Channel channel(webview_->downgrade(), 12);
    EXPECT_TRUE(channel.post_message(Json{{"b", 1}, {"a", 2}}));
    EXPECT_TRUE(channel.post_message("x"));
    EXPECT_TRUE(channel.post_message(nullptr));
  }
  EXPECT_EQ(journal_->take_scripts(),
            (std::vector<std::string>{
                R"(window.__QUOR_INTERNALS__.runCallback(12, {"message":{"a":2,"b":1},"index":0}))",
                R"(window.__QUOR_INTERNALS__.runCallback(12, {"message":"x","index":1}))",
                R"(window.__QUOR_INTERNALS__.runCallback(12, {"message":null,"index":2}))",
                R"(window.__QUOR_INTERNALS__.runCallback(12, {"end":true,"index":3}))",
            }));
  { Channel unused(webview_->downgrade(), 3); }
  EXPECT_EQ(journal_->take_scripts(),
            std::vector<std::string>{R"(window.__QUOR_INTERNALS__.runCallback(3, {"end":true,"index":0}))"});
}

TEST_F(Channels, AFailedPostStillUsesUpItsIndex) {
  Channel channel(webview_->downgrade(), 1);
  Channel orphan(quor::WeakWebView(), 2);
  EXPECT_EQ(orphan.post_message(1).error(), ChannelError::webview_closed());
  EXPECT_EQ(orphan.post_message(2).error(), ChannelError::webview_closed());
  // Moving keeps the counter; the end marker counts both failed posts.
  Channel moved(std::move(orphan));
  EXPECT_EQ(moved.send_end().error(), ChannelError::webview_closed());
}

// The wrapped text {"message":"<s>","index":0} is 24 bytes plus the string.
TEST_F(Channels, WrappedMessagesFromEightKiBGoThroughBulkData) {
  Channel channel(webview_->downgrade(), 9);
  // The sizes sit one byte apart around the limit: 8167 characters wrap to 8191 bytes and stay in
  // the script, 8168 wrap to 8192 and are parked. The second message has index 1, still one digit,
  // so the 24 bytes hold for both.
  const std::string inline_text(8191 - 24, 'i');
  const std::string bulk_text(8192 - 24, 'b');
  ASSERT_TRUE(channel.post_message(inline_text));
  EXPECT_EQ(journal_->take_scripts().at(0).size(),
            std::string("window.__QUOR_INTERNALS__.runCallback(9, )").size() + 8191);
  const auto parked = quor::ChannelDataRegistry::global().size();
  ASSERT_TRUE(channel.post_message(bulk_text));
  const auto script = journal_->take_scripts().at(0);
  // 23 is the length of the searched text, so id_start lands on the first character of the id,
  // which runs up to the next quote.
  const auto id_start = script.find("{'X-Channel-Data-Id': '") + 23;
  const std::string id = script.substr(id_start, script.find('\'', id_start) - id_start);
  EXPECT_EQ(script,
            "window.__QUOR_INTERNALS__.fetchChannelData('__quor_channel_fetch_data__', {'X-Channel-Data-Id': '" + id +
                "'})\n                .then((response) => window.__QUOR_INTERNALS__.runCallback(9, "
                "{ message: response, index: 1 }))\n                .catch(console.error)");
  EXPECT_EQ(quor::ChannelDataRegistry::global().size(), parked + 1);

  wevel::http::Request request;
  request.uri = "http://quor-channel.localhost/fetch?x=1";
  // The header name is found regardless of case, and a leading plus is accepted as in a channel
  // token. The query in the address does not affect the match on /fetch.
  request.headers = {{"x-channel-data-id", "+" + id}};
  std::optional<wevel::http::Response> answer;
  quor::handle_channel_request("view", request, [&](wevel::http::Response r) { answer = std::move(r); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The parked body is the message's own JSON, a quoted string, without the message and index
  // wrapper, which the script adds. The two quotes explain the size plus 2.
  EXPECT_EQ(answer->body.text(), "\"" + bulk_text + "\"");
  EXPECT_EQ(*answer->headers.get("Content-Type"), "application/json");
  EXPECT_EQ(*answer->headers.get("Content-Length"), std::to_string(bulk_text.size() + 2));
  EXPECT_EQ(*answer->headers.get("Access-Control-Allow-Origin"), "http://quor-plugin.localhost");
  answer.reset();
  quor::handle_channel_request("view", request, [&](wevel::http::Response r) { answer = std::move(r); });
  EXPECT_EQ(answer->status, 404);  // fetched once only
}

TEST_F(Channels, ParkedDataGoesWithItsViewOrWhenTooOld) {
  win32_shim::ManualClock clock;
  const auto before = quor::ChannelDataRegistry::global().size();
  Channel channel(webview_->downgrade(), 9);
  ASSERT_TRUE(channel.post_message(std::string(10'000, 'x')));
  EXPECT_EQ(quor::ChannelDataRegistry::global().size(), before + 1);
  // Dropping the view removes what was parked for it without waiting for the lifetime to run out:
  // the clock has not moved yet.
  webview_.reset();  // the page never fetched it
  EXPECT_EQ(quor::ChannelDataRegistry::global().size(), before);
  EXPECT_EQ(channel.post_message(std::string(10'000, 'x')).error(), ChannelError::webview_closed());
  EXPECT_EQ(quor::ChannelDataRegistry::global().size(), before);

  // These entries are inserted without a view, so age alone decides. The first is one second past
  // the lifetime when the second is inserted; it is gone, while the newer one can still be taken.
  quor::ChannelDataRegistry::global().insert(4'000'000'000u, {});
  clock.advance(quor::kChannelDataLifetime + std::chrono::seconds(1));
  quor::ChannelDataRegistry::global().insert(4'000'000'001u, {});
  EXPECT_FALSE(quor::ChannelDataRegistry::global().take(4'000'000'000u));
  EXPECT_TRUE(quor::ChannelDataRegistry::global().take(4'000'000'001u));
}

TEST_F(Channels, ParkedDataWaitsForItsFetchWhileItsViewLives) {
  win32_shim::ManualClock clock;
  Channel channel(webview_->downgrade(), 9);
  const auto before = quor::ChannelDataRegistry::global().size();
  ASSERT_TRUE(channel.post_message(std::string(10'000, 'x')));
  clock.advance(quor::kChannelDataLifetime + std::chrono::seconds(1));
  ASSERT_TRUE(channel.post_message(std::string(10'000, 'y')));  // parking sweeps the registry
  // Both entries remain although the first has outlived kChannelDataLifetime, because their view
  // still exists and its page may yet fetch them.
  EXPECT_EQ(quor::ChannelDataRegistry::global().size(), before + 2);
  webview_.reset();
  EXPECT_EQ(quor::ChannelDataRegistry::global().size(), before);
}

// A back end that notes the thread its teardown ran on.
class TeardownThreadView final : public quor::WebViewBackend {
 public:
  // The view must be built on the thread that is to own it, since that thread's id is recorded for
  // the destructor to compare with.
  explicit TeardownThreadView(std::atomic<int>& off_thread)
      : off_thread_(off_thread), owner_(foundation::current_thread_id().value) {}
  ~TeardownThreadView() override {
    if (foundation::current_thread_id().value != owner_) off_thread_.fetch_add(1);
  }
  std::expected<void, wevel::WevelError> set_bounds(const wevel::ViewRect&) override { return {}; }
  std::expected<void, wevel::WevelError> set_visible(bool) override { return {}; }
  std::expected<void, wevel::WevelError> focus_parent() override { return {}; }
  std::expected<void, wevel::WevelError> evaluate_script(std::string_view) override { return {}; }
  std::expected<void, wevel::WevelError> set_keyboard_routing(wevel::KeyRoutingConfig) override { return {}; }

 private:
  std::atomic<int>& off_thread_;
  std::uint64_t owner_;
};

// If the worker held the last strong reference when the GUI thread reset the view, the teardown
// would run on the worker. Forty rounds with shifting timing try to hit that moment; a single
// teardown off the owner's thread makes the count nonzero.
TEST_F(Channels, AWorkerParkingBulkDataNeverTearsTheViewDownOffItsThread) {
  std::atomic<int> off_thread{0};
  const std::string bulk(9'000, 'b');
  for (int round = 0; round < 40; ++round) {
    std::optional<quor::WebView> view(
        quor::WebView::create(std::make_unique<TeardownThreadView>(off_thread), quor::new_page_load_state_cell())
            .value());
    std::atomic<int> posted{0};
    std::atomic<bool> stop{false};
    std::thread worker([&, weak = view->downgrade()] {
      Channel channel(weak, 9);
      // posted counts attempts whether they succeed or not, so the wait below ends after 2 to 6 of
      // them, depending on the round.
      for (int i = 0; i < 400 && !stop.load(); ++i) {
        (void)channel.post_message(bulk);
        posted.fetch_add(1);
      }
    });
    while (posted.load() < 2 + round % 5) std::this_thread::yield();
    view.reset();  // the GUI thread drops the view while the worker posts
    // The worker is stopped and joined inside the round because it refers to this round's locals.
    // Pumping then runs what is queued for the GUI thread before the next view is made.
    stop = true;
    worker.join();
    win32_shim::pump_until_idle();
  }
  EXPECT_EQ(off_thread.load(), 0);
}

TEST_F(Channels, AQueuedFetchScriptForAGoneViewRemovesItsData) {
  const auto weak = webview_->downgrade();
  const auto before = quor::ChannelDataRegistry::global().size();
  // Posting from another thread leaves the fetch script queued for the GUI thread. Joining before
  // the view is dropped fixes the order: posted, view gone, queue pumped. The script then finds no
  // view to run in, and its data has to go with it.
  std::thread([&] {
    Channel channel(weak, 9);
    EXPECT_TRUE(channel.post_message(std::string(10'000, 'x')));
  }).join();
  webview_.reset();
  win32_shim::pump_until_idle();
  EXPECT_EQ(quor::ChannelDataRegistry::global().size(), before);
}

TEST(ChannelScheme, AnswersPreflightFetchAndNotFound) {
  auto respond = [](std::string method, std::string uri, std::vector<std::pair<std::string, std::string>> headers) {
    wevel::http::Request request;
    request.method = std::move(method);
    request.uri = std::move(uri);
    request.headers = std::move(headers);
    std::optional<wevel::http::Response> answer;
    int answers = 0;
    quor::handle_channel_request("v", request, [&](wevel::http::Response r) {
      ++answers;
      answer = std::move(r);
    });
    // Each request gets exactly one answer, given before handle_channel_request returns; the
    // dereference below relies on that.
    EXPECT_EQ(answers, 1);
    return *answer;
  };
  const auto preflight = respond("OPTIONS", "http://quor-channel.localhost/anything", {});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_TRUE(preflight.body.empty());
  ASSERT_EQ(preflight.headers.entries().size(), 4u);
  EXPECT_EQ(*preflight.headers.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(*preflight.headers.get("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(*preflight.headers.get("Content-Length"), "0");

  // Entry 7 stays in the registry through the refused requests: a malformed id, a near-miss path
  // or a foreign Origin must not consume it, or the last fetch would fail.
  quor::ChannelDataRegistry::global().insert(7, quor::ChannelData{quor::ChannelData::Kind::Bytes, {1, 2, 3}});
  for (const char* value : {"7x", "-7", "", "4294967296", "+"}) {
    EXPECT_EQ(respond("GET", "http://quor-channel.localhost/fetch", {{"X-Channel-Data-Id", value}}).status, 404)
        << value;
  }
  for (const char* uri : {"http://quor-channel.localhost/fetch/", "http://quor-channel.localhost/Fetch"}) {
    EXPECT_EQ(respond("GET", uri, {{"X-Channel-Data-Id", "7"}}).status, 404) << uri;
  }
  EXPECT_EQ(respond("GET", "http://quor-channel.localhost/fetch",
                    {{"Origin", "https://evil.example"}, {"X-Channel-Data-Id", "7"}})
                .status,
            404);
  // Both address forms of the scheme reach the same path, and POST fetches as GET does. Bytes data
  // is sent as application/octet-stream, where a JSON message is application/json.
  const auto fetched = respond("POST", "quor-channel://localhost/fetch",
                               {{"Origin", "http://quor-plugin.localhost"}, {"X-Channel-Data-Id", "7"}});
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(*fetched.headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(fetched.body.bytes().size(), 3u);
}

TEST_F(Channels, SubscriptionCommandsHandTheHubASenderForThePagesChannel) {
  // The vector plays the hub: a subscriber kept in it keeps its channel open, and hub_broken makes
  // the hub refuse.
  std::vector<quor::ChannelSubscriber> subscribers;
  bool hub_broken = false;
  handler_->register_command("subscribe_device_events",
                             quor::web_view_command(quor::subscribe_channel_command(
                                 [&](quor::ChannelSubscriber s) -> std::expected<void, Json> {
                                   if (hub_broken)
                                     return std::unexpected(Json("failed to lock device event GUI channel"));
                                   subscribers.push_back(std::move(s));
                                   return {};
                                 })));
  EXPECT_EQ(call("subscribe_device_events", Json{{"channel", "__CHANNEL__:12"}}), ok(R"({"ok":true})"));
  ASSERT_EQ(subscribers.size(), 1u);
  EXPECT_EQ(subscribers[0].channel_id, 12u);
  // The subscription is the web view's: it expires with the view.
  const std::weak_ptr<const void> view = webview_->downgrade().inner();
  // weak_ptr has no equality operator, so two that order neither before the other are taken to
  // share one owner.
  EXPECT_FALSE(subscribers[0].identity.owner_before(view) || view.owner_before(subscribers[0].identity));
  EXPECT_FALSE(subscribers[0].identity.expired());
  EXPECT_TRUE(subscribers[0].sender(Json{{"event", 1}}));
  EXPECT_EQ(
      journal_->take_scripts(),
      std::vector<std::string>{R"(window.__QUOR_INTERNALS__.runCallback(12, {"message":{"event":1},"index":0}))"});
  // The stored sender keeps the channel alive, so clearing the list ends it and sends the end
  // marker; index 1 follows the single message at index 0.
  subscribers.clear();
  EXPECT_EQ(journal_->take_scripts(),
            std::vector<std::string>{R"(window.__QUOR_INTERNALS__.runCallback(12, {"end":true,"index":1}))"});

  EXPECT_EQ(call("subscribe_device_events", nullptr),
            failed(R"("Missing argument 'channel' for command 'subscribe_device_events'")"));
  hub_broken = true;
  // The refused subscriber's channel ends at once, before the reply.
  EXPECT_EQ(invoke(Json{{"cmd", "subscribe_device_events"},
                        {"callback", 1},
                        {"error", 2},
                        {"inner", {{"channel", "__CHANNEL__:13"}}}}),
            (std::vector<std::string>{R"(window.__QUOR_INTERNALS__.runCallback(13, {"end":true,"index":0}))",
                                      failed(R"("failed to lock device event GUI channel")")}));
}

}  // namespace
}  // namespace quor_test

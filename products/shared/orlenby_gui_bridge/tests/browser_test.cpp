/*
 * Runs the browser bridge's server against real loopback sockets and checks its handshake,
 * replies, subscriptions, limits, log lines and clean-up. In the fixture's tests the server
 * advances when poll is called, so a test decides what happens between two ticks; tick_until and
 * the helpers built on it alternate polling with reading the client. The gate and the stored
 * subscribers let a test finish a command or push a message at a chosen moment. Handshake and
 * refusal windows are measured on a manual clock, the idle limit on a shortened real one. The last
 * test leaves the ticking to the run loop's timer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "foundation/log_capture.hpp"
#include "foundation/seams.hpp"
#include "orlenby_gui_bridge/browser.hpp"
#include "orlenby_gui_bridge/messages.hpp"
#include "orlenby_gui_bridge_testing/ws_client.hpp"
#include "test_support/temp_dir.hpp"
#include "win32_shim/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge_test::Frame;
using bridge_test::WsClient;
using foundation::async::Context;
using foundation::async::Future;
using foundation::async::Poll;
using foundation::log::Level;
using foundation::log::LogCapture;
using orlenby_gui_bridge::browser::BrowserCommand;
using orlenby_gui_bridge::browser::BrowserServer;
using orlenby_gui_bridge::browser::MapCommandTable;
using orlenby_gui_bridge::browser::ServerOptions;
using quor::CommandResult;
using quor::Json;
using quor::UnifiedCall;

// The complete refusal. It has no header fields, so nothing announces the length of the text and
// the closing of the connection marks its end.
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\n\r\nInvalid GUI token";

// A command whose body is a function of the call.
class FnCommand final : public quor::UnifiedCommand {
 public:
  explicit FnCommand(std::function<Future<CommandResult>(UnifiedCall)> fn) : fn_(std::move(fn)) {}
  Future<CommandResult> run(UnifiedCall call) override { return fn_(std::move(call)); }

 private:
  std::function<Future<CommandResult>(UnifiedCall)> fn_;
};

// The function runs inside run() itself and its result is wrapped as a finished future. An
// exception from it therefore leaves run(), not a later poll of the future.
std::shared_ptr<quor::UnifiedCommand> immediate(std::function<CommandResult(UnifiedCall&)> fn) {
  return std::make_shared<FnCommand>(
      [fn = std::move(fn)](UnifiedCall call) { return foundation::async::ready(fn(call)); });
}

// Released by the test: a command that waits until `open` is set and its waker woken.
struct Gate {
  std::atomic<bool> open{false};
  std::mutex mutex;
  foundation::async::Waker waker;
  // `open` is set before the waker is called, so the poll that the wake-up leads to finds the gate
  // open. The mutex guards the waker, which the command replaces while it waits.
  void release() {
    open = true;
    std::lock_guard lock(mutex);
    waker.wake_by_ref();
  }
};

// A manual monotonic clock for the time-outs.
struct ManualTime {
  // Stands still until a test moves it, so a limit can be met exactly and then passed by a single
  // millisecond.
  foundation::MonotonicTime now = foundation::MonotonicTime() + 1000h;
};

// server_ is declared last and so destroyed first, while the subscribers, the gate, the table and
// the folder still exist.
class BrowserServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = std::make_shared<MapCommandTable>();
    table_->insert("echo", {immediate([](UnifiedCall& call) -> CommandResult { return call.args; }), false});
    table_->insert("throw",
                   {immediate([](UnifiedCall&) -> CommandResult { throw std::runtime_error("boom"); }), false});
    table_->insert("fail",
                   {immediate([](UnifiedCall&) -> CommandResult { return std::unexpected(Json("[3] no")); }), false});
    // The command holds its own share of the gate, so a waiting future does not depend on the
    // fixture's pointer.
    table_->insert("wait", {std::make_shared<FnCommand>([gate = gate_](UnifiedCall) -> Future<CommandResult> {
                              return foundation::async::poll_fn([gate](Context& cx) -> Poll<CommandResult> {
                                if (gate->open) return CommandResult(Json("opened"));
                                std::lock_guard lock(gate->mutex);
                                // Stored anew at each poll that finds the gate closed, because the
                                // waker belongs to the latest context.
                                gate->waker = cx.waker().clone();
                                return foundation::async::pending;
                              });
                            }),
                            false});
    table_->insert(
        "subscribe",
        {quor::subscribe_channel_command([this](quor::ChannelSubscriber subscriber) -> std::expected<void, Json> {
           // Sent before the subscription returns, which puts this message ahead of the command's
           // own reply. The stored subscriber lets tests push more later, even after the
           // connection has ended.
           subscriber.sender(Json{{"type", "replayed"}});
           subscribers_.push_back(std::move(subscriber));
           return {};
         }),
         true});
    start();
  }

  // SetUp starts a server with default options; a test that needs others calls this again, and the
  // assignment to server_ destroys the earlier server. The connection folder is replaced whatever
  // the options say, which keeps the files inside the test's own folder.
  void start(ServerOptions options = {}) {
    options.connection_folder = dir_.path() / "bridge";
    auto table = table_;
    auto started = BrowserServer::start(
        "com.orlenby.vantrel-pro", [table] { return table; }, std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }

  // Includes the question mark, so callers put just a path in front of it.
  std::string token_query() const { return server_->url().substr(server_->url().find('?')); }

  // Ticks until `done` holds (1 ms apart); false after 3 s.
  bool tick_until(const std::function<bool()>& done) {
    // Polls before the first check, so even a condition that already holds costs one tick. Tests
    // that count ticks call poll themselves instead.
    for (int i = 0; i < 3000; ++i) {
      server_->poll();
      if (done()) return true;
      ::usleep(1000);
    }
    return false;
  }

  // Returns once the server has both answered 101 and given the browser its place, so the caller
  // can send at once. It uses EXPECT because gtest's ASSERT macros need a function that returns
  // void.
  std::unique_ptr<WsClient> connect_browser(std::string_view path = "/") {
    auto client = std::make_unique<WsClient>(server_->port());
    client->send_upgrade(std::string(path) + token_query());
    std::optional<std::string> response;
    EXPECT_TRUE(tick_until([&] {
      client->pump();
      response = client->take_http_response();
      return response.has_value();
    }));
    EXPECT_EQ(response.value_or("").rfind("HTTP/1.1 101", 0), 0u) << response.value_or("");
    EXPECT_TRUE(tick_until([&] { return server_->has_client(); }));
    return client;
  }

  // Empty when no frame came before tick_until gave up. Heartbeats are passed over by take_frame
  // unless the test turns skip_heartbeats off.
  std::optional<Frame> next_frame(WsClient& client) {
    std::optional<Frame> frame;
    tick_until([&] {
      client.pump();
      frame = client.take_frame();
      return frame.has_value();
    });
    return frame;
  }

  std::string next_text(WsClient& client) {
    auto frame = next_frame(client);
    return frame ? frame->payload : std::string("<nothing>");
  }

  // True when the server closed the client's TCP connection.
  bool closed_by_server(WsClient& client) {
    // An orderly end and a reset both count. What the server sent before closing can still be
    // taken from the client afterwards.
    return tick_until([&] { return !client.pump(); });
  }

  test_support::TempDir dir_;
  std::shared_ptr<MapCommandTable> table_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::vector<quor::ChannelSubscriber> subscribers_;
  std::unique_ptr<BrowserServer> server_;
};

// Compares the whole response, so an added or reordered header fails here. The accept value can be
// a literal because the client sends the same key for every handshake.
TEST_F(BrowserServerTest, AdmitsTheTokenWithTheMinimal101UnderAnyPath) {
  for (const std::string_view path : {"/", "/ui/"}) {
    WsClient client(server_->port());
    client.send_upgrade(std::string(path) + token_query());
    std::optional<std::string> response;
    ASSERT_TRUE(tick_until([&] {
      client.pump();
      return (response = client.take_http_response()).has_value();
    }));
    EXPECT_EQ(*response,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    // The place must be seen taken before the close and free after it; otherwise the next path
    // would be turned away as a second browser.
    ASSERT_TRUE(tick_until([&] { return server_->has_client(); }));
    client.send_frame(0x8, "");  // close, so the next path gets the slot
    ASSERT_TRUE(tick_until([&] { return !server_->has_client(); }));
  }
}

TEST_F(BrowserServerTest, AWrongOrMissingTokenGetsTheHeaderless403) {
  const std::string query = token_query();  // "?token=..."
  std::string upper = query;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = query;
  // Changes one character only: a final '0' becomes '1', and anything else becomes '0'.
  other.back() = other.back() == '0' ? '1' : '0';
  // Nearly right queries have to fail too: the right token followed by another parameter, the name
  // in capitals, one wrong character, and the token in capitals. substr(7) cuts off "?token=".
  const std::string targets[] = {
      "/", "/?", "/" + query + "&a=b", "/?TOKEN=" + query.substr(7), "/" + other, "/?token=" + upper.substr(7)};
  for (const auto& target : targets) {
    LogCapture logs;
    WsClient client(server_->port());
    client.send_upgrade(target);
    ASSERT_TRUE(closed_by_server(client)) << target;
    // Nothing was taken from the buffer, so this compares every byte the server sent before it
    // closed.
    EXPECT_EQ(client.received(), kForbidden) << target;
    EXPECT_TRUE(logs.contains("GUI browser handshake failed: Invalid GUI token")) << target;
    EXPECT_FALSE(server_->has_client());
  }
}

TEST_F(BrowserServerTest, InvokesAreAnsweredByIdWithResultOrError) {
  auto client = connect_browser();
  // Covers both request forms, the object and the array of id, command and arguments. Replies are
  // compared as text with their keys in alphabetical order, so "error" stands before "id" and
  // {"b":1,"a":2} comes back as {"a":2,"b":1}. 4294967295 is the largest 32-bit id, and the extra
  // key "x" does no harm.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":1,"command":"echo","args":{"b":1,"a":2}})", R"({"id":1,"result":{"a":2,"b":1}})"},
      {R"({"id":2,"command":"echo"})", R"({"id":2,"result":null})"},
      {R"([3,"echo",[1]])", R"({"id":3,"result":[1]})"},
      {R"({"id":4294967295,"command":"fail","x":0})", R"({"error":"[3] no","id":4294967295})"},
      {R"({"id":5,"command":"focus_host_window"})", R"({"error":"Command unavailable in browser","id":5})"},
      {R"({"id":6,"command":"subscribe","args":{"channel":"__CHANNEL__:"}})",
       R"({"error":"cannot parse integer from empty string","id":6})"},
      {R"({"id":7,"command":"subscribe","args":{}})", R"({"error":"Missing argument 'channel'","id":7})"},
      {R"({"id":8,"command":"subscribe","args":{"channel":"x"}})", R"({"error":"Invalid channel token","id":8})"},
  };
  // All cases share one connection, so this also shows that a command's error does not end it.
  for (const auto& [request, reply] : cases) {
    client->send_text(request);
    EXPECT_EQ(next_text(*client), reply) << request;
  }
  // The same id twice: both answered.
  client->send_text(R"({"id":9,"command":"echo","args":1})");
  client->send_text(R"({"id":9,"command":"echo","args":2})");
  EXPECT_EQ(next_text(*client), R"({"id":9,"result":1})");
  EXPECT_EQ(next_text(*client), R"({"id":9,"result":2})");
}

TEST_F(BrowserServerTest, RepliesGoOutInTheOrderCommandsFinish) {
  auto client = connect_browser();
  client->send_text(R"({"id":1,"command":"wait"})");
  client->send_text(R"({"id":2,"command":"echo","args":"quick"})");
  EXPECT_EQ(next_text(*client), R"({"id":2,"result":"quick"})");
  // The unfinished "wait" is still held as a task while the later "echo" has already been
  // answered; the count falls to 0 once its own reply is out.
  EXPECT_EQ(server_->task_count(), 1u);
  gate_->release();
  EXPECT_EQ(next_text(*client), R"({"id":1,"result":"opened"})");
  EXPECT_EQ(server_->task_count(), 0u);
}

// A command that finishes on another thread, and a channel message another
// thread sends, ask for a tick at once instead of waiting for the next one;
// the requests between two ticks ask once.
TEST_F(BrowserServerTest, WorkThatAnotherThreadFinishesAsksForAnEarlyTick) {
  // Atomic because the callback can run on whichever thread finishes the work.
  std::atomic<int> asked{0};
  server_->set_early_tick([&] { ++asked; });
  auto client = connect_browser();
  client->send_text(R"({"id":1,"command":"subscribe","args":{"channel":"__CHANNEL__:7"}})");
  EXPECT_EQ(next_text(*client), R"({"channel":7,"message":{"type":"replayed"}})");
  EXPECT_EQ(next_text(*client), R"({"id":1,"result":{"ok":true}})");
  client->send_text(R"({"id":2,"command":"wait"})");
  ASSERT_TRUE(tick_until([&] { return server_->task_count() == 1; }));
  // Uses up a request for a tick that may still be outstanding. Requests between two ticks count
  // once, so an old one would swallow the request that the gate's release is about to make.
  server_->poll();
  // Joins before returning, so the work is over when the counter is read and never overlaps a
  // poll.
  const auto on_another_thread = [](const std::function<void()>& work) { std::thread(work).join(); };

  asked = 0;
  on_another_thread([&] { gate_->release(); });
  EXPECT_EQ(asked, 1);
  on_another_thread([&] { ASSERT_TRUE(subscribers_[0].sender(Json{{"n", 1}})); });
  // Still 1: no tick has run since the release asked for one, so this message joins the same
  // request.
  EXPECT_EQ(asked, 1);
  // The message arrives first although the gate opened earlier. The sender queues it at once,
  // while the released command produces its reply when the next tick polls it.
  EXPECT_EQ(next_text(*client), R"({"channel":7,"message":{"n":1}})");
  EXPECT_EQ(next_text(*client), R"({"id":2,"result":"opened"})");
  on_another_thread([&] { ASSERT_TRUE(subscribers_[0].sender(Json{{"n", 2}})); });
  // The ticks inside next_text used up the first request, so this message asks again.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(next_text(*client), R"({"channel":7,"message":{"n":2}})");
}

TEST_F(BrowserServerTest, FortyInvokesTake32ReadsThenTheRest) {
  auto client = connect_browser();
  for (int i = 0; i < 40; ++i) {
    client->send_text(fmt::format(R"({{"id":{},"command":"echo"}})", i));
  }
  ::usleep(20000);  // all of it in the server's socket
  // A single poll, not tick_until, because the number of ticks is what is being measured: one tick
  // reads 32 of the 40 messages and leaves 8 for the next.
  server_->poll();
  ::usleep(20000);
  client->pump();
  int first = 0;
  while (client->take_frame()) ++first;
  EXPECT_EQ(first, 32);
  server_->poll();
  ::usleep(20000);
  client->pump();
  int second = 0;
  while (client->take_frame()) ++second;
  EXPECT_EQ(second, 8);
}

TEST_F(BrowserServerTest, SubscriptionMessagesComeBeforeTheReplyAndDieWithTheConnection) {
  auto client = connect_browser();
  client->send_text(R"({"id":1,"command":"subscribe","args":{"channel":"__CHANNEL__:+12"}})");
  // "+12" is accepted as a channel number and comes back as plain 12.
  EXPECT_EQ(next_text(*client), R"({"channel":12,"message":{"type":"replayed"}})");
  EXPECT_EQ(next_text(*client), R"({"id":1,"result":{"ok":true}})");
  ASSERT_EQ(subscribers_.size(), 1u);
  EXPECT_EQ(subscribers_[0].channel_id, 12u);
  ASSERT_TRUE(subscribers_[0].sender(Json{{"n", 2}}));
  EXPECT_EQ(next_text(*client), R"({"channel":12,"message":{"n":2}})");

  client->send_frame(0x8, "");
  ASSERT_TRUE(tick_until([&] { return !server_->has_client(); }));
  // The stored sender outlives its connection and then reports an error instead of queueing for
  // nobody.
  EXPECT_EQ(subscribers_[0].sender(Json(1)), std::unexpected(Json("GUI disconnected")));
}

TEST_F(BrowserServerTest, InvalidInvokesAndProtocolFaultsDropTheConnectionWithoutAReply) {
  struct Case {
    std::string_view name;
    std::function<void(WsClient&)> send;
  };
  // The sizes sit just past the limits: 1 MiB plus one space, and a header that announces 16 MiB
  // plus one byte without any payload. The invalid invokes use a command that exists, so it is
  // their form that is refused.
  const Case cases[] = {
      {"object without id", [](WsClient& c) { c.send_text(R"({"command":"echo"})"); }},
      {"repeated command", [](WsClient& c) { c.send_text(R"({"id":1,"command":"echo","command":"echo"})"); }},
      {"id of -1", [](WsClient& c) { c.send_text(R"({"id":-1,"command":"echo"})"); }},
      {"message over 1 MiB", [](WsClient& c) { c.send_text(std::string(1024 * 1024 + 1, ' ')); }},
      {"message over 1 MiB in fragments",
       [](WsClient& c) {
         // Two pieces of 600 KiB are each under 1 MiB but make 1200 KiB together, so the limit has
         // to apply to the joined message. The first has fin off, and the second continues it with
         // opcode 0.
         c.send_frame(0x1, std::string(600 * 1024, ' '), true, false);
         c.send_frame(0x0, std::string(600 * 1024, ' '), true, true);
       }},
      {"frame over 16 MiB", [](WsClient& c) { c.send_frame_header(0x1, 16 * 1024 * 1024 + 1); }},
      {"unmasked frame", [](WsClient& c) { c.send_frame(0x1, R"({"id":1,"command":"echo"})", false); }},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    auto client = connect_browser();
    c.send(*client);
    ASSERT_TRUE(closed_by_server(*client)) << c.name;
    client->pump();
    // Other frames, such as a close, may arrive; a text frame would be a reply and is not allowed.
    while (auto frame = client->take_frame()) {
      EXPECT_NE(frame->opcode, 0x1) << c.name << ": " << frame->payload;
    }
    EXPECT_FALSE(server_->has_client()) << c.name;
    bool dropped = false;
    for (const auto& record : logs.records()) {
      // The line must exist and be a warning; its wording after the prefix is left open because
      // the cases fail for different reasons.
      if (record.message.starts_with("GUI browser connection dropped: ")) dropped = record.level == Level::Warn;
    }
    EXPECT_TRUE(dropped) << c.name;
  }
}

TEST_F(BrowserServerTest, ACommandThatThrowsCostsOnlyItsConnection) {
  LogCapture logs;
  auto client = connect_browser();
  client->send_text(R"({"id":1,"command":"throw"})");
  ASSERT_TRUE(closed_by_server(*client));
  // The exception's own text has to reach the log, while the browser gets no reply.
  EXPECT_TRUE(logs.contains("GUI browser connection dropped: unexpected failure: boom"));
  auto next = connect_browser();
  next->send_text(R"({"id":2,"command":"echo"})");
  EXPECT_EQ(next_text(*next), R"({"id":2,"result":null})");
}

// A browser that goes away, as a reload does, in each way a socket can end:
// logged as closed (at debug level after its close frame, else at info
// level), never as a dropped connection, and the next browser is admitted.
TEST_F(BrowserServerTest, ABrowserThatGoesAwayIsLoggedAsClosedAndTheNextOneIsAdmitted) {
  struct Case {
    std::string_view name;
    // Takes the owning pointer by reference, because one case ends the stream by destroying the
    // client.
    std::function<void(std::unique_ptr<WsClient>&)> leave;
  };
  // The bytes 03 E8 are close code 1000, a normal closure. Note the two resets: c.reset() destroys
  // the client, whose socket then closes in the ordinary way, while c->reset() calls the client's
  // own method and sends a TCP reset.
  const Case cases[] = {
      {"close frame", [](auto& c) { c->send_frame(0x8, std::string("\x03\xe8", 2)); }},
      {"end of stream", [](auto& c) { c.reset(); }},
      {"reset", [](auto& c) { c->reset(); }},
      {"reset with a reply and pushes on their way",
       [this](auto& c) {
         c->send_text(R"({"id":1,"command":"subscribe","args":{"channel":"__CHANNEL__:5"}})");
         ASSERT_TRUE(tick_until([&] { return !subscribers_.empty(); }));
         c->send_text(R"({"id":2,"command":"wait"})");
         server_->poll();
         // The server has not ticked since the reset, so the reply and 64 pushes of 16 KiB, 1 MiB
         // in all, are aimed at a connection whose end it has yet to notice.
         c->reset();
         gate_->release();
         for (int i = 0; i < 64; ++i) subscribers_.back().sender(Json{{"push", std::string(16384, 'x')}});
       }},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    auto first = connect_browser();
    c.leave(first);
    ASSERT_TRUE(tick_until([&] { return !server_->has_client(); })) << c.name;
    bool closed = false;
    for (const auto& record : logs.records()) {
      if (record.message.starts_with("GUI browser connection closed: ")) {
        // Level and prefix are both checked: debug after a close frame, info for the other three
        // endings.
        closed = record.level == (c.name == "close frame" ? Level::Debug : Level::Info);
      }
      EXPECT_FALSE(record.message.starts_with("GUI browser connection dropped: ")) << c.name << ": " << record.message;
    }
    EXPECT_TRUE(closed) << c.name;
    auto second = connect_browser();
    second->send_text(R"({"id":1,"command":"echo"})");
    EXPECT_EQ(next_text(*second), R"({"id":1,"result":null})") << c.name;
    second->send_frame(0x8, "");
    ASSERT_TRUE(tick_until([&] { return !server_->has_client(); }));
    // The last case waits for the list to become non-empty, so an entry left from an earlier round
    // would end that wait too soon.
    subscribers_.clear();
  }
}

TEST_F(BrowserServerTest, ASecondBrowserGetsClose4001AndTheFirstKeepsWorking) {
  LogCapture logs;
  auto first = connect_browser();
  WsClient second(server_->port());
  second.send_upgrade("/" + token_query());
  ASSERT_TRUE(closed_by_server(second));
  // The second browser is first admitted with a 101 and then closed, because a close code can be
  // sent only over an open WebSocket. Taking the response first leaves the close frame at the
  // front of the buffer.
  ASSERT_TRUE(second.take_http_response().has_value());
  auto frame = second.take_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, 0x8);
  // 0F A1 is 4001 in network order (15 * 256 + 161), followed by the reason as text.
  EXPECT_EQ(frame->payload, std::string("\x0f\xa1", 2) + "Another browser is already connected to this plugin GUI");
  EXPECT_FALSE(second.take_frame());
  EXPECT_TRUE(
      logs.contains("GUI browser connection rejected: Another browser is already connected to this plugin GUI"));
  // The rejected connection must also be let go of, not kept among those still closing.
  EXPECT_TRUE(tick_until([&] { return server_->closing_count() == 0; }));

  first->send_text(R"({"id":1,"command":"echo","args":"still here"})");
  EXPECT_EQ(next_text(*first), R"({"id":1,"result":"still here"})");
}

// Refusals are told once their window (10 s from the first) has passed, by kind.
TEST_F(BrowserServerTest, RefusalsAreToldOncePerWindowWithTheirKinds) {
  ManualTime clock;
  foundation::Seams manual;
  // The clock is captured by reference and declared before the seams, so it outlives their use of
  // it.
  manual.monotonic_now = [&clock] { return clock.now; };
  foundation::ScopedSeams seams(std::move(manual));
  LogCapture logs;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  // The first and last are counted as wrong tokens, a missing one included. The middle one has the
  // right token but a foreign origin, which makes the 2 and 1 in the message.
  const std::pair<std::string, std::string> refused[] = {
      {"/?token=wrong", host},
      {"/" + token_query(), host + "Origin: http://example.com\r\n"},
      {"/", host},
  };
  for (const auto& [target, fields] : refused) {
    WsClient client(server_->port());
    client.send_upgrade(target, fields);
    ASSERT_TRUE(closed_by_server(client)) << target;
    // Moves on after each refusal, so they fall at 0, 1 and 2 s and the loop ends at 3 s. Adding
    // 6.999 s gives 9.999 s, and the last millisecond completes the 10 s window.
    clock.now += 1000ms;
  }
  clock.now += 6999ms;  // 9.999 s after the first
  // Repeated ticks without a change of the clock show that it is time, not the number of polls,
  // that brings the message out.
  for (int i = 0; i < 20; ++i) server_->poll();
  EXPECT_FALSE(logs.contains("GUI browser connections refused"));
  clock.now += 1ms;
  server_->poll();
  EXPECT_TRUE(
      logs.contains("GUI browser connections refused: 3 in 10.0 s (2 with a wrong token, 1 from another "
                    "site or name)"));
}

TEST_F(BrowserServerTest, AStalledHandshakeTimesOutAfterFiveSecondsWithoutHoldingUpTheBrowser) {
  ManualTime clock;
  foundation::Seams manual;
  manual.monotonic_now = [&clock] { return clock.now; };
  foundation::ScopedSeams seams(std::move(manual));
  LogCapture logs;
  WsClient stalled(server_->port());
  ASSERT_TRUE(tick_until([&] { return server_->handshake_pending(); }));
  // The silent connection came first, yet the browser behind it is served; a handshake must not
  // block the ones after it.
  auto browser = connect_browser();  // while the silent one is still pending
  EXPECT_EQ(server_->pending_handshakes(), 1u);
  clock.now += 5000ms;  // exactly 5 s is still in time
  for (int i = 0; i < 20; ++i) server_->poll();
  EXPECT_EQ(server_->pending_handshakes(), 1u);
  clock.now += 1ms;
  ASSERT_TRUE(closed_by_server(stalled));
  // A connection that timed out is closed without any response, unlike one refused for its token.
  EXPECT_EQ(stalled.received(), "");
  EXPECT_TRUE(logs.contains("GUI browser handshake timed out"));
  EXPECT_FALSE(server_->handshake_pending());
  browser->send_text(R"({"id":1,"command":"echo","args":"still here"})");
  EXPECT_EQ(next_text(*browser), R"({"id":1,"result":"still here"})");
}

// A connected browser hears a heartbeat when nothing else is sent and a ping
// after half the idle limit. One that answers the pings keeps its place; one
// that answers nothing (a suspended tab, a half-open connection) is dropped
// and its place goes to the next browser, where before it refused everyone.
TEST_F(BrowserServerTest, ABrowserThatAnswersNoPingGivesItsPlaceUp) {
  ServerOptions options;
  // Runs in real time, unlike the handshake limit. A limit of 300 ms puts a ping at about 150 ms
  // of silence, so three pings fit easily into the 3 s of tick_until.
  options.limits.idle_timeout = std::chrono::milliseconds(300);
  start(options);
  for (const bool answers : {true, false}) {
    LogCapture logs;
    auto first = connect_browser();
    // Heartbeats are part of what is checked here, so take_frame has to hand them over.
    first->skip_heartbeats = false;
    int pings = 0;
    bool heartbeat = false;
    // Until three pings went by for the one that answers them, or the other is dropped.
    ASSERT_TRUE(tick_until([&] {
      first->pump();
      while (auto frame = first->take_frame()) {
        heartbeat |= frame->opcode == 0x1 && frame->payload == orlenby_gui_bridge::browser::kHeartbeatText;
        if (frame->opcode != 0x9) continue;
        ++pings;
        // Opcode 0xA is the pong, which carries the ping's payload back. The second round leaves
        // it out and does nothing else differently, so the missing answers alone cost that browser
        // its place.
        if (answers) first->send_frame(0xA, frame->payload);
      }
      return answers ? pings >= 3 : !server_->has_client();
    })) << answers;
    EXPECT_TRUE(heartbeat) << answers;
    EXPECT_GE(pings, 1) << answers;
    if (answers) {
      EXPECT_TRUE(server_->has_client());
      // Gives the place back with close code 1000, so the second round starts with a free one.
      first->send_frame(0x8, std::string("\x03\xe8", 2));
      ASSERT_TRUE(tick_until([&] { return !server_->has_client(); }));
      continue;
    }
    EXPECT_TRUE(logs.contains("GUI browser connection dropped: The socket was closed due to a timeout"));
    auto next = connect_browser();
    next->send_text(R"({"id":1,"command":"echo","args":"in"})");
    EXPECT_EQ(next_text(*next), R"({"id":1,"result":"in"})");
  }
}

TEST_F(BrowserServerTest, PendingHandshakesAreBoundedAndTheOldestMakesRoom) {
  ServerOptions options;
  // With a limit of 4 and six connections, the fifth pushes out the first and the sixth pushes out
  // the second. Each does so in its own step, hence "1 over the 4" in the log.
  options.limits.max_pending_handshakes = 4;
  start(options);
  LogCapture logs;
  std::vector<std::unique_ptr<WsClient>> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<WsClient>(server_->port()));
    // One at a time, so the order of age is the order of connecting.
    ASSERT_TRUE(tick_until([&] { return server_->pending_handshakes() == std::min<std::size_t>(i + 1, 4); }));
  }
  EXPECT_TRUE(closed_by_server(*silent[0]));
  EXPECT_TRUE(closed_by_server(*silent[1]));
  EXPECT_TRUE(logs.contains("GUI browser handshakes dropped: 1 over the 4 pending handshakes"));
  // A true pump means that the connection is still open, so nothing younger than the first two was
  // dropped.
  for (std::size_t i = 2; i < silent.size(); ++i) EXPECT_TRUE(silent[i]->pump()) << i;
  // The pending places are full of silent connections at this point, and a browser that sends its
  // request still gets in.
  auto browser = connect_browser();
  EXPECT_TRUE(server_->has_client());
}

// A flood waiting in the listen queue is taken up 512 connections a tick:
// the first tick accepts 512 of 600 and drops all but 64 of them, the next
// takes the other 88.
TEST_F(BrowserServerTest, ATickAcceptsAtMost512Connections) {
  LogCapture logs;
  std::vector<std::unique_ptr<WsClient>> silent;
  // connect returns once the system has queued the connection, so all 600 can be opened before the
  // server accepts one.
  for (int i = 0; i < 600; ++i) silent.push_back(std::make_unique<WsClient>(server_->port()));
  server_->poll();
  // 512 accepted less 64 kept gives the 448 dropped. The second tick adds the remaining 88 to
  // those 64, so 88 have to go again.
  EXPECT_EQ(server_->pending_handshakes(), 64u);
  EXPECT_TRUE(logs.contains("GUI browser handshakes dropped: 448 over the 64 pending handshakes"));
  server_->poll();
  EXPECT_EQ(server_->pending_handshakes(), 64u);
  EXPECT_TRUE(logs.contains("GUI browser handshakes dropped: 88 over the 64 pending handshakes"));
  auto browser = connect_browser();
  EXPECT_TRUE(server_->has_client());
}

// Room is made among the connections that sent nothing, oldest first, even
// where one that sent part of its request is older.
TEST_F(BrowserServerTest, SendersOfPartOfTheRequestOutrankSilentOnes) {
  ServerOptions options;
  options.limits.max_pending_handshakes = 4;
  start(options);
  std::vector<std::pair<std::string, std::unique_ptr<WsClient>>> clients;
  // Six connections for four places. "partial 1" is the oldest of all, so dropping purely by age
  // would take it; the two oldest silent ones must go instead.
  for (const std::string name : {"partial 1", "silent 1", "partial 2", "silent 2", "silent 3", "silent 4"}) {
    clients.emplace_back(name, std::make_unique<WsClient>(server_->port()));
    if (name.starts_with("partial")) clients.back().second->send_raw("GET /?tok");
  }
  // One tick takes up all six, so the choice is made with the whole set known.
  server_->poll();
  EXPECT_EQ(server_->pending_handshakes(), 4u);
  const std::set<std::string> dropped = {"silent 1", "silent 2"};
  // The kept ones are checked first, because closed_by_server ticks the server again while it
  // waits.
  for (auto& [name, client] : clients) {
    if (dropped.contains(name)) continue;
    EXPECT_TRUE(client->pump()) << name << " was dropped";
  }
  for (auto& [name, client] : clients) {
    if (!dropped.contains(name)) continue;
    EXPECT_TRUE(closed_by_server(*client)) << name << " was kept";
  }
}

TEST_F(BrowserServerTest, ABrowserThatStopsReadingIsDroppedWithMemoryBounded) {
  // The small receive buffer and the absence of any pump after this line make the server's writes
  // back up soon. connect_browser is not used because it reads the response.
  auto client = std::make_unique<WsClient>(server_->port(), 4096);
  client->send_upgrade("/" + token_query());
  ASSERT_TRUE(tick_until([&] { return server_->has_client(); }));
  client->send_text(R"({"id":1,"command":"subscribe","args":{"channel":"__CHANNEL__:1"}})");
  ASSERT_TRUE(tick_until([&] { return subscribers_.size() == 1; }));

  LogCapture logs;
  const std::string chunk(64 * 1024, 'x');
  std::size_t peak = 0;
  bool refused = false;
  // The count only stops a run that goes wrong, after 250 MiB; normally the loop ends when the
  // server drops the browser.
  for (int i = 0; i < 4000 && server_->has_client(); ++i) {
    // A false result is the sender's error for a full queue; the browser itself is dropped by a
    // tick.
    if (!subscribers_[0].sender(Json(chunk))) refused = true;
    server_->poll();
    peak = std::max(peak, server_->outgoing_bytes());
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(server_->has_client());
  // Queue limit, plus the write buffer's limit, plus one message.
  EXPECT_LE(peak, 8u * 1024 * 1024 + 2u * 1024 * 1024 + 2 * chunk.size());
  EXPECT_TRUE(logs.contains_fragment("GUI browser connection dropped: outgoing queue exceeded 8388608 bytes"));
}

TEST_F(BrowserServerTest, AReplyThatFindsTheQueueOverflowedDropsTheBrowserWithTheFigure) {
  auto client = connect_browser();
  client->send_text(R"({"id":1,"command":"subscribe","args":{"channel":"__CHANNEL__:1"}})");
  client->send_text(R"({"id":2,"command":"wait"})");
  // Both the subscription and the waiting command must be in place before the queue is filled,
  // since no tick runs during the filling.
  ASSERT_TRUE(tick_until([&] { return subscribers_.size() == 1 && server_->task_count() == 1; }));

  LogCapture logs;
  // Between two ticks the channel overflows the queue; the reply finished in
  // the next tick is the first to find it so.
  const std::string chunk(64 * 1024, 'x');
  // Without ticks nothing leaves the queue. At 64 KiB a message the 8 MiB limit is reached after
  // about 128 sends, well below the 1000 that would mean no limit applied.
  int sent = 0;
  while (sent < 1000 && subscribers_[0].sender(Json(chunk))) ++sent;
  ASSERT_LT(sent, 1000);
  // Now the command can finish, so the next tick has a reply to put into a queue that is already
  // over its limit.
  gate_->release();
  ASSERT_TRUE(tick_until([&] { return !server_->has_client(); }));
  EXPECT_TRUE(logs.contains_fragment("GUI browser connection dropped: outgoing queue exceeded 8388608 bytes"));
}

TEST_F(BrowserServerTest, TheConnectionFileHoldsTheUrlAndTheTokenIsNeverLogged) {
  LogCapture logs;
  // Starts the server a second time with the capture already running, so that the lines logged
  // during start are examined too.
  server_.reset();
  start();
  // A copy of the path, still usable after the server is gone, when the file's absence is checked.
  const auto path = server_->connection_file_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), fmt::format("{}-{}.json", ::getpid(), server_->port()));
  auto info = orlenby_gui_bridge::connection_file::parse(test_support::read_text(*path));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, server_->url());
  EXPECT_EQ(info->plugin_id, "com.orlenby.vantrel-pro");
  const std::string token = server_->url().substr(server_->url().find("token=") + 6);
  // The token has the text form of a random UUID: 36 characters with hyphens, where index 14 (8 +
  // 1 + 4 + 1) holds the version digit 4.
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(token[14], '4');
  EXPECT_TRUE(logs.contains(fmt::format(
      "GUI browser bridge [com.orlenby.vantrel-pro]: ws://127.0.0.1:{}/?token=<redacted>", server_->port())));

  auto client = connect_browser();
  client->send_text(R"({"id":1,"command":"echo"})");
  // The reply itself does not matter; waiting for it brings a whole command into the captured log.
  next_text(*client);
  server_.reset();  // closes the browser without a close frame, then deletes the file
  EXPECT_FALSE(fs::exists(*path));
  client->pump();
  EXPECT_TRUE(client->peer_closed());
  EXPECT_FALSE(client->take_frame());
  // Looks through each record from start to shutdown, handshake included, for the bare token.
  for (const auto& record : logs.records()) EXPECT_EQ(record.message.find(token), std::string::npos) << record.message;
}

TEST_F(BrowserServerTest, NoRandomBytesNoStart) {
  ServerOptions options;
  // Makes the source of random bytes fail. Start then has to fail as well, and before it creates
  // the folder, so no connection file can be left behind.
  options.random = [](std::span<std::uint8_t>) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::function_not_supported));
  };
  options.connection_folder = dir_.path() / "bridge2";
  auto started = BrowserServer::start("p", nullptr, options);
  ASSERT_FALSE(started);
  EXPECT_FALSE(fs::exists(dir_.path() / "bridge2"));
}

TEST_F(BrowserServerTest, AnUnwritableFolderLeavesTheBridgeRunning) {
  LogCapture logs;
  test_support::write_text(dir_.path() / "file", "x");
  ServerOptions options;
  // The parent is a regular file, so the folder cannot be created whatever rights the test runs
  // with.
  options.connection_folder = dir_.path() / "file" / "bridge";
  auto table = table_;
  auto started = BrowserServer::start(
      "p", [table] { return table; }, options);
  // The file only announces the address. Failing to write it is logged and leaves the path empty,
  // but start still succeeds.
  ASSERT_TRUE(started);
  EXPECT_FALSE((*started)->connection_file_path());
  EXPECT_TRUE(logs.contains_fragment("Failed to write GUI browser connection file: "));
}

}  // namespace

namespace {

// The bridge on the process's run loop: its timer drives the server, and
// dropping it closes the browser and deletes the connection file.
TEST(BrowserBridgeTest, TheTimerServesABrowserAndDroppingEndsEverything) {
  auto loop = run_loop::RunLoop::init().value();
  test_support::TempDir dir;
  auto table = std::make_shared<MapCommandTable>();
  table->insert("echo", {immediate([](UnifiedCall& call) -> CommandResult { return call.args; }), false});
  ServerOptions options;
  options.connection_folder = dir.path() / "bridge";
  {
    auto started = orlenby_gui_bridge::browser::BrowserBridge::start(
        loop, "p", [table] { return table; }, options);
    ASSERT_TRUE(started);
    // Kept in an optional so that the test can destroy the bridge at a chosen line while the
    // client is still connected.
    std::optional<orlenby_gui_bridge::browser::BrowserBridge> bridge(std::move(*started));
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.path() / "bridge"), {}), 1);
    const auto record = *fs::directory_iterator(dir.path() / "bridge");
    auto info = orlenby_gui_bridge::connection_file::parse(test_support::read_text(record.path()));
    ASSERT_TRUE(info);
    const std::string url = info->url;
    WsClient client(info->port);
    client.send_upgrade(url.substr(url.find('/', 5)));
    // pump_until runs the loop here and nobody calls poll, so an answer shows that the bridge's
    // own timer does the ticking.
    ASSERT_TRUE(win32_shim::pump_until([&] {
      client.pump();
      return client.take_http_response().has_value();
    }));
    client.send_text(R"({"id":1,"command":"echo","args":"via the loop"})");
    std::optional<bridge_test::Frame> frame;
    ASSERT_TRUE(win32_shim::pump_until([&] {
      client.pump();
      return (frame = client.take_frame()).has_value();
    }));
    EXPECT_EQ(frame->payload, R"({"id":1,"result":"via the loop"})");
    // Both effects are checked without running the loop again: destroying the bridge must itself
    // delete the file and close the browser's connection.
    bridge.reset();
    EXPECT_FALSE(fs::exists(record.path()));
    client.pump();
    EXPECT_TRUE(client.peer_closed());
  }
  // The loop is released after the block, when the bridge that was started on it no longer exists.
  run_loop::RunLoop::release();
  win32_shim::pump_until_idle();
}

}  // namespace

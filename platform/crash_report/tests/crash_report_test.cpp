/*
 * Tests that drive the crash report client from the DSN to the delivered envelope. Most replace
 * the network with a transport that stores or blocks; the HTTP tests post to a loopback server and
 * look at what it recorded. Captured events are sent apart from the capturing call, so the tests
 * close the client before they read the result. Tests that bind a client through init share it
 * process-wide and use the Hub fixture, which resets it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "crash_report/crash_report.hpp"
#include "foundation/log_capture.hpp"
#include "loopback_server.hpp"
#include "system_test.hpp"

namespace crash_report {
namespace {

using nlohmann::json;

// The event payload of an envelope after checking its header and item lines.
json event_of(const std::string& envelope) {
  // An envelope is a header line, an item line and the payload. In "{a}\n{b}\npayload" the line
  // ends are at 3 and 7, so the item is the 3 characters from 4 and the payload starts at 8. The
  // item's length decides where the payload ends, so anything after it is not parsed.
  const auto first = envelope.find('\n');
  const auto second = envelope.find('\n', first + 1);
  EXPECT_NE(second, std::string::npos);
  const json header = json::parse(envelope.substr(0, first));
  const json item = json::parse(envelope.substr(first + 1, second - first - 1));
  EXPECT_EQ(item["type"], "event");
  const std::string payload = envelope.substr(second + 1, item["length"].get<std::size_t>());
  json event = json::parse(payload);
  EXPECT_EQ(header["event_id"], event["event_id"]);
  return event;
}

TEST(Dsn, ParsesTheFormsAndRefusesBrokenOnes) {
  auto dsn = Dsn::parse("https://0123456789abcdef0123456789abcdef@reports.example.test/42");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(dsn->envelope_url(), "https://reports.example.test/api/42/envelope/");
  // The last path segment is the project; the segments before it stay in front of "/api/".
  auto with_port = Dsn::parse("http://key@127.0.0.1:8080/sub/path/7");
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->envelope_url(), "http://127.0.0.1:8080/sub/path/api/7/envelope/");
  // In turn: nothing at all, no scheme, a foreign scheme, no key, no host, no path, no project, a
  // project that is not a number, port 0 and a port above 65535.
  for (const char* bad :
       {"", "key@host/1", "ftp://key@host/1", "https://host/1", "https://key@/1", "https://key@host",
        "https://key@host/", "https://key@host/abc", "https://key@host:0/1", "https://key@host:99999/1"}) {
    auto parsed = Dsn::parse(bad);
    ASSERT_FALSE(parsed) << bad;
    // A search for an empty text succeeds at position 0 in any error, so that case cannot be
    // checked this way.
    if (*bad != '\0') {
      EXPECT_EQ(parsed.error().find(bad), std::string::npos) << "the error never repeats the DSN";
    }
  }
}

TEST(EventJson, TimestampsAreUtcToTheMillisecond) {
  using namespace std::chrono;
  // The cases cover the epoch, the last millisecond of a leap day, and small values that need
  // leading zeros: 42 ms must read ".042", not ".42".
  const struct {
    sys_time<milliseconds> time;
    const char* text;
  } cases[] = {
      {sys_days{1970y / 1 / 1}, "1970-01-01T00:00:00.000Z"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
      {sys_days{2026y / 12 / 17} + 9h + 5min + 7s + 42ms, "2026-12-17T09:05:07.042Z"},
  };
  for (const auto& c : cases) {
    Event event;
    event.timestamp = c.time;
    EXPECT_EQ(nlohmann::json::parse(event_to_json(event))["timestamp"], c.text);
  }
}

TEST(Client, WithoutDsnIsDisabledAndDropsEvents) {
  Client client(ClientOptions{});
  EXPECT_FALSE(client.is_enabled());
  EXPECT_FALSE(client.capture_event(Event{}));
  EXPECT_TRUE(client.close(std::chrono::milliseconds(10)));
}

class Hub : public ::testing::Test {
 protected:
  // capture_message finds its client without being handed one, so a client left bound here would
  // reach the next test and break NothingIsCapturedWithoutABoundClient.
  void TearDown() override { reset_hub_for_testing(); }
};

TEST_F(Hub, ScopesLayerOntoMessagesAndProcessorsRunBeforeTheHook) {
  auto transport = std::make_shared<MemoryTransport>();
  ClientOptions options;
  options.dsn = *Dsn::parse("https://k@h/1");
  options.release = "vantrel-pro@1.0.2";
  options.transport = transport;
  options.event_processors = {attach_stacktrace_processor(), debug_images_processor(), contexts_processor(),
                              frame_postprocessor()};
  bool hook_saw_contexts = false;
  options.before_send = [&](Event event) -> std::optional<Event> {
    // The hook can see these fields only if the processors ran before it, as the test itself sets
    // none of them. What the hook returns is what gets sent: the server name it clears must be
    // missing from the payload below.
    hook_saw_contexts = event.os.has_value() && event.stacktrace.has_value() && !event.debug_images.empty();
    event.server_name.reset();
    return event;
  };
  auto client = init(std::move(options));
  configure_scope([](Scope& scope) {
    scope.set_tag("product", "vantrel_pro");
    // Both scopes set host.name. The inner one must win with "REAPER", while product, set only
    // here, must still come through.
    scope.set_tag("host.name", "session");
    scope.set_extra("session_epoch", std::uint64_t{3});
  });
  with_scope(
      [](Scope& scope) {
        scope.set_tag("code", "clap.main_thread_violation");
        scope.set_tag("host.name", "REAPER");
        scope.set_fingerprint({"vantrel_pro", "clap.main_thread_violation"});
      },
      [] { EXPECT_TRUE(capture_message("text", Level::error)); });
  // The envelopes are read after close, which waits for the pending event to be sent; read
  // earlier, the list could still be empty.
  EXPECT_TRUE(client->close(std::chrono::milliseconds(2000)));
  EXPECT_TRUE(hook_saw_contexts);
  const auto envelopes = transport->envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const json event = event_of(envelopes[0]);
  EXPECT_EQ(event["message"]["formatted"], "text");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["release"], "vantrel-pro@1.0.2");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["tags"]["product"], "vantrel_pro");
  EXPECT_EQ(event["tags"]["host.name"], "REAPER");
  EXPECT_EQ(event["extra"]["session_epoch"], 3);
  EXPECT_EQ(event["fingerprint"], json::array({"vantrel_pro", "clap.main_thread_violation"}));
  EXPECT_FALSE(event.contains("server_name"));
  EXPECT_EQ(event["contexts"]["os"]["name"], kSystemName);
  ASSERT_FALSE(event["stacktrace"]["frames"].empty());
  for (const auto& frame : event["stacktrace"]["frames"]) {
    // The client's own capture functions must not show up in the trace. A frame without a function
    // name counts as an empty text and passes.
    EXPECT_EQ(frame.value("function", std::string()).find("crash_report::capture"), std::string::npos);
  }
  EXPECT_FALSE(event["debug_meta"]["images"].empty());
  for (const auto& image : event["debug_meta"]["images"]) {
    EXPECT_EQ(image["type"], kImageType);
    EXPECT_FALSE(image["code_file"].get<std::string>().empty());
    // A PE image carries its link time stamp and size; an ELF image no code id here.
    EXPECT_EQ(image.contains("code_id"), std::string(kImageType) == "pe") << image.dump();
  }

  // The temporary scope is gone after with_scope.
  EXPECT_FALSE(capture_message("after close", Level::error)) << "a closed client takes no events";
}

TEST_F(Hub, NothingIsCapturedWithoutABoundClient) {
  EXPECT_FALSE(capture_message("x", Level::error));
  bool called = false;
  // With no client bound the callback is not run at all, so callers cannot rely on its side
  // effects.
  configure_scope([&](Scope&) { called = true; });
  EXPECT_FALSE(called);
}

TEST(Client, CloseIsBoundedWhileTheTransportHangs) {
  auto transport = std::make_shared<BlockingTransport>();
  ClientOptions options;
  options.dsn = *Dsn::parse("https://k@h/1");
  options.transport = transport;
  Client client(std::move(options));
  // Both events are accepted although the transport lets no send return, so capturing does not
  // wait for delivery. Close then cannot finish the work and has to give up at its limit.
  ASSERT_TRUE(client.capture_event(Event{}));
  ASSERT_TRUE(client.capture_event(Event{}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.close(std::chrono::milliseconds(200)));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that close used its 200 ms, less a little for timer rounding. The upper
  // one leaves room for a slow machine but still catches a close that hangs.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_FALSE(client.close(std::chrono::milliseconds(200))) << "a second close repeats the outcome";
  // Lets the held send return; nothing else would end its wait.
  transport->release();
}

TEST(HttpTransport, PostsTheEnvelopeToTheLoopbackServer) {
  testing::LoopbackServer server;
  ClientOptions options;
  options.dsn =
      *Dsn::parse("http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) + "/42");
  Client client(std::move(options));
  Event event;
  event.message = "over the wire";
  event.tags["code"] = "gui.frontend_error";
  ASSERT_TRUE(client.capture_event(std::move(event)));
  EXPECT_TRUE(client.close(std::chrono::milliseconds(5000)));
  // The server records a request only after answering it, so even a finished close does not mean
  // the list is filled yet.
  const auto requests = server.wait_for(1, std::chrono::milliseconds(5000));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/42/envelope/");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-sentry-envelope");
  EXPECT_NE(requests[0].headers.at("x-sentry-auth").find("sentry_key=0123456789abcdef0123456789abcdef"),
            std::string::npos);
  const json sent = event_of(requests[0].body);
  EXPECT_EQ(sent["message"]["formatted"], "over the wire");
  EXPECT_EQ(sent["tags"]["code"], "gui.frontend_error");
}

std::string loopback_dsn(const testing::LoopbackServer& server) {
  return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) + "/42";
}

// Delivered means a 2xx answer; any other answer, or none, is a failure. A
// redirect is not followed.
TEST(HttpTransport, OnlyASuccessAnswerCountsAsDelivered) {
  const struct {
    int status;
    bool delivered;
  } cases[] = {{200, true}, {202, true}, {307, false}, {308, false}, {400, false}, {429, false}, {500, false}};
  // A new server for each status keeps the request counts apart.
  for (const auto& c : cases) {
    testing::LoopbackServer server(c.status);
    EXPECT_EQ(make_http_transport(*Dsn::parse(loopback_dsn(server)))->send(event_envelope(Event{})), c.delivered)
        << c.status;
    ASSERT_EQ(server.wait_for(1, std::chrono::milliseconds(5000)).size(), 1u) << c.status;
    if (c.status >= 300 && c.status < 400) {
      // The redirect points back at this server, so following it would show as a second request.
      // The wait for 2 is meant to run out after 300 ms and return just the one.
      EXPECT_EQ(server.wait_for(2, std::chrono::milliseconds(300)).size(), 1u) << c.status << " was followed";
    }
  }
  // The server is gone by the end of the block, which leaves a port number that was valid a moment
  // ago and now has no listener.
  std::uint16_t closed_port = 0;
  {
    testing::LoopbackServer gone;
    closed_port = gone.port();
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(make_http_transport(*Dsn::parse("http://k@127.0.0.1:" + std::to_string(closed_port) + "/42"))
                   ->send(event_envelope(Event{})))
      << "nothing listens there";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// In a fresh process of its own: the library comes in with the first send.
TEST(HttpTransport, LoadsTheHttpLibraryOnlyWhenAnEnvelopeIsSent) {
  // The threadsafe style runs the test program anew for the child instead of only forking, so a
  // library that earlier tests loaded here is not already present there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto fail = [](const char* why) {
    std::fputs(why, stderr);
    // Any code but 0 fails the EXPECT_EXIT below. _Exit ends the child at once, without running
    // destructors or exit handlers.
    std::_Exit(1);
  };
  EXPECT_EXIT(
      {
        testing::LoopbackServer server;
        const auto transport = make_http_transport(*Dsn::parse(loopback_dsn(server)));
        if (http_library_loaded()) fail("the HTTP library was loaded before the first send");
        if (!transport->send(event_envelope(Event{}))) fail("the envelope was not sent");
        if (!http_library_loaded()) fail("the HTTP library is not loaded after the send");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HttpTransport, WithoutTheHttpLibraryEverySendFailsAndTheLogSaysSoOnce) {
  // The server is up, so a failed send cannot be blamed on a missing listener, and its empty
  // request list shows that nothing went out.
  testing::LoopbackServer server;
  foundation::log::LogCapture capture;
  const auto transport = make_http_transport(*Dsn::parse(loopback_dsn(server)),
                                             {kAbsentHttpLibraryFiles.begin(), kAbsentHttpLibraryFiles.end()});
  EXPECT_FALSE(transport->send(event_envelope(Event{})));
  EXPECT_FALSE(transport->send(event_envelope(Event{})));
  std::size_t said = 0;
  for (const auto& record : capture.records()) {
    // Other parts of the program may log as well; only the client's own records count. Two failed
    // sends must leave one record, which names the failure of the last file tried.
    if (record.target != kLogTarget) continue;
    ++said;
    EXPECT_EQ(record.level, foundation::log::Level::Warn);
    EXPECT_EQ(record.message, std::string("crash reports are off: the HTTP library could not be loaded: ") +
                                  kLastAbsentHttpLibraryFailure);
  }
  EXPECT_EQ(said, 1u);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace crash_report

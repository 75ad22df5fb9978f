// The bridge's WebSocket transport as a browser on this machine meets it,
// on every system: the loopback listener, the token, the names and pages an
// upgrade may come by, the framing, and the token's random bytes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "child_inheritance.hpp"
#include "foundation/log_capture.hpp"
#include "orlenby_gui_bridge/transport.hpp"
#include "orlenby_gui_bridge_testing/ws_client.hpp"
#include "websocket_transport.hpp"

namespace {

using bridge_test::WsClient;
using foundation::log::LogCapture;
using orlenby_gui_bridge::browser::make_uuid_v4;
using orlenby_gui_bridge::browser::ServerLimits;
using orlenby_gui_bridge::browser::system_random;
using orlenby_gui_bridge::browser::detail::Incoming;
using orlenby_gui_bridge::browser::detail::WebSocketTransport;

constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\n\r\nInvalid GUI token";

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { listen(ServerLimits{}); }

  void listen(const ServerLimits& limits) {
    auto listening = WebSocketTransport::listen(limits, system_random);
    ASSERT_TRUE(listening) << listening.error().message();
    transport_ = std::move(*listening);
  }

  std::string port() const { return std::to_string(transport_->port()); }
  std::string token_target() const { return transport_->url().substr(transport_->url().find("/?")); }

  // Steps the transport as the bridge's tick does, 1 ms apart, until `done`
  // holds; false after 5 s.
  bool step_until(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
      transport_->step_handshakes();
      transport_->flush_rejected();
      if (transport_->has_client()) transport_->flush();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The response head to an upgrade with `fields` in place of Host (what
  // came before the peer closed, when no head came).
  std::string upgrade(WsClient& client, std::string_view target, std::string_view fields) {
    client.send_upgrade(target, fields);
    std::optional<std::string> response;
    step_until([&] {
      client.pump();
      return (response = client.take_http_response()).has_value() || client.peer_closed();
    });
    return response.value_or(client.received());
  }

  std::unique_ptr<WebSocketTransport> transport_;
};

TEST_F(TransportTest, ListensOnTheLoopbackAddressWithATokenOfItsOwn) {
  EXPECT_TRUE(transport_->url().starts_with("ws://127.0.0.1:" + port() + "/?token=")) << transport_->url();
  EXPECT_EQ(token_target().size(), std::string_view("/?token=").size() + 36);
  auto other = WebSocketTransport::listen(ServerLimits{}, system_random);
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->port(), transport_->port());
  EXPECT_NE((*other)->url().substr((*other)->url().find('?')), token_target().substr(1));

  // No other socket takes the port over, whatever it asks for.
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  for (const auto& address : {ip::address(ip::address_v4::loopback()), ip::address(ip::address_v4::any())}) {
    ip::tcp::acceptor intruder(io, ip::tcp::v4());
    intruder.set_option(boost::asio::socket_base::reuse_address(true));
    boost::system::error_code ec;
    intruder.bind(ip::tcp::endpoint(address, transport_->port()), ec);
    EXPECT_TRUE(ec) << address.to_string();
  }
}

// A page of this machine (or a program, which sends no Origin) that names
// the bridge by a loopback name and its port, with the token, gets in; every
// other upgrade gets the same 403, whichever rule it broke.
TEST_F(TransportTest, AdmitsOnlyTheTokenFromThisMachinesPagesByALoopbackName) {
  struct Case {
    std::string name;
    std::string target;
    std::string fields;
    bool admitted;
  };
  const std::string host = "Host: 127.0.0.1:" + port() + "\r\n";
  const std::string token = token_target();
  std::string other_token = token;
  other_token.back() = other_token.back() == '0' ? '1' : '0';
  const Case cases[] = {
      {"a program", token, host, true},
      {"a page served by clap_host", token, host + "Origin: http://127.0.0.1:5173\r\n", true},
      {"localhost over https", token, "Host: LOCALHOST:" + port() + "\r\nOrigin: https://localhost\r\n", true},
      {"IPv6 loopback", token, "Host: [::1]:" + port() + "\r\nOrigin: http://[::1]:8080\r\n", true},
      {"another token", other_token, host, false},
      {"no token", "/", host, false},
      {"the token and more", token + "&a=b", host, false},
      {"another site", token, host + "Origin: http://example.com\r\n", false},
      {"a sandboxed frame", token, host + "Origin: null\r\n", false},
      {"a subdomain of localhost", token, host + "Origin: http://evil.localhost\r\n", false},
      {"two Origins", token, host + "Origin: http://127.0.0.1\r\nOrigin: http://example.com\r\n", false},
      {"another scheme", token, host + "Origin: file://127.0.0.1\r\n", false},
      {"a rebound name", token, "Host: attacker.example:" + port() + "\r\n", false},
      {"another port", token, "Host: 127.0.0.1:1\r\n", false},
      {"no Host", token, "", false},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    WsClient client(transport_->port());
    if (c.admitted) {
      const std::string response = upgrade(client, c.target, c.fields);
      EXPECT_TRUE(response.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << c.name << ": " << response;
      ASSERT_TRUE(step_until([&] { return transport_->has_client(); })) << c.name;
      transport_->drop_client();
    } else {
      client.send_upgrade(c.target, c.fields);
      EXPECT_TRUE(step_until([&] { return !client.pump(); })) << c.name;
      EXPECT_EQ(client.received(), kForbidden) << c.name;
      EXPECT_TRUE(logs.contains("GUI browser handshake failed: Invalid GUI token")) << c.name;
      EXPECT_FALSE(transport_->has_client()) << c.name;
    }
  }
}

// No process started while the bridge runs (a browser, a file manager, a
// host's helper) takes a socket of the bridge with it: the listener, the
// browser's, a pending handshake's.
TEST_F(TransportTest, NoSocketGoesToTheProcessesStartedMeanwhile) {
  WsClient browser(transport_->port());
  ASSERT_TRUE(upgrade(browser, token_target(), "Host: 127.0.0.1:" + port() + "\r\n").starts_with("HTTP/1.1 101"));
  WsClient silent(transport_->port());
  ASSERT_TRUE(step_until([&] { return transport_->has_client() && transport_->pending_handshakes() == 1; }));
  const auto handles = transport_->socket_handles();
  ASSERT_EQ(handles.size(), 3u);
  for (const auto handle : handles) EXPECT_FALSE(bridge_test::passed_to_children(handle)) << handle;
}

// An admitted browser's text messages come in whole; the bridge's go out as
// single unmasked text frames; a second browser gets close code 4001.
TEST_F(TransportTest, CarriesTextBothWaysAndTurnsASecondBrowserAway) {
  WsClient browser(transport_->port());
  ASSERT_TRUE(upgrade(browser, token_target(), "Host: 127.0.0.1:" + port() + "\r\n").starts_with("HTTP/1.1 101"));
  ASSERT_TRUE(step_until([&] { return transport_->has_client(); }));

  browser.send_text(R"({"id":1,"command":"echo"})");
  Incoming incoming;
  ASSERT_TRUE(step_until([&] { return (incoming = transport_->read()).kind != Incoming::Kind::Nothing; }));
  EXPECT_EQ(incoming.kind, Incoming::Kind::Text);
  EXPECT_EQ(incoming.text, R"({"id":1,"command":"echo"})");

  transport_->send(R"({"id":1,"result":null})");
  transport_->flush();
  std::optional<bridge_test::Frame> frame;
  ASSERT_TRUE(step_until([&] {
    browser.pump();
    return (frame = browser.take_frame()).has_value();
  }));
  EXPECT_EQ(frame->opcode, 0x1);
  EXPECT_EQ(frame->payload, R"({"id":1,"result":null})");

  WsClient second(transport_->port());
  ASSERT_TRUE(upgrade(second, token_target(), "Host: 127.0.0.1:" + port() + "\r\n").starts_with("HTTP/1.1 101"));
  ASSERT_TRUE(step_until([&] {
    second.pump();
    return (frame = second.take_frame()).has_value();
  }));
  EXPECT_EQ(frame->opcode, 0x8);
  EXPECT_EQ(frame->payload.substr(0, 2), std::string("\x0F\xA1", 2));  // 4001
  EXPECT_TRUE(transport_->has_client());

  browser.send_frame(0x8, "");
  ASSERT_TRUE(step_until([&] { return transport_->read().kind == Incoming::Kind::Ended; }));
  EXPECT_TRUE(transport_->ending()->closed_by_peer);
}

// Beyond the bound of pending handshakes, room is made among the connections
// that sent nothing, oldest first, even where one that sent part of its
// request is older: bytes that wait in the socket count as sent. The browser
// with the token gets in past the flood.
TEST_F(TransportTest, SendersOfPartOfTheRequestOutrankSilentOnesAndTheBrowserGetsIn) {
  ServerLimits limits;
  limits.max_pending_handshakes = 4;
  listen(limits);
  std::vector<std::pair<std::string, std::unique_ptr<WsClient>>> clients;
  for (const std::string name : {"partial 1", "silent 1", "partial 2", "silent 2", "silent 3", "silent 4"}) {
    clients.emplace_back(name, std::make_unique<WsClient>(transport_->port()));
    if (name.starts_with("partial")) clients.back().second->send_raw("GET /?tok");
  }
  // Every connection waits in the listen queue, and every request has come,
  // before the tick that takes them up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  transport_->step_handshakes();
  EXPECT_EQ(transport_->pending_handshakes(), 4u);
  const std::set<std::string> dropped = {"silent 1", "silent 2"};
  for (auto& [name, client] : clients) {
    if (dropped.contains(name)) {
      EXPECT_TRUE(step_until([&] { return !client->pump(); })) << name << " was kept";
    } else {
      EXPECT_TRUE(client->pump()) << name << " was dropped";
    }
  }
  WsClient browser(transport_->port());
  EXPECT_TRUE(upgrade(browser, token_target(), "Host: 127.0.0.1:" + port() + "\r\n").starts_with("HTTP/1.1 101"));
  EXPECT_TRUE(step_until([&] { return transport_->has_client(); }));
}

// The system's random bytes: every call different, the token a version-4 UUID.
TEST(SystemRandom, FillsEveryByteAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::array<std::uint8_t, 32> bytes{};
    ASSERT_TRUE(system_random(bytes));
    EXPECT_TRUE(seen.emplace(bytes.begin(), bytes.end()).second);
  }
  std::array<std::uint8_t, 0> none{};
  EXPECT_TRUE(system_random(none));
  const auto uuid = make_uuid_v4(system_random);
  ASSERT_TRUE(uuid);
  ASSERT_EQ(uuid->size(), 36u);
  EXPECT_EQ((*uuid)[14], '4');
  EXPECT_NE(std::string_view("89ab").find((*uuid)[19]), std::string_view::npos) << *uuid;
}

}  // namespace

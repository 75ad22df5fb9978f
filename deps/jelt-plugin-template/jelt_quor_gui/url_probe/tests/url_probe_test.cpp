// The reachability probe of a URL frontend against ports of this machine,
// on every system.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "jelt_quor_gui/testing/refusing_port.hpp"
#include "jelt_quor_gui/url_probe.hpp"

namespace jelt_quor_gui::session {
namespace {

using jelt_quor_gui::testing::RefusingPort;

// Tells probed URLs from unprobed ones by aiming at a port that refuses: a row that expects false
// was probed or did not parse, and a row that expects true was let through without a connection.
// The ws row shows this best, as it names the same refusing address as the http row and still
// loads.
TEST(UrlProbe, ProbesOnlyLoopbackNamesAndLiterals) {
  struct Case {
    std::string url;
    bool load;
    std::string target;
    std::string error_prefix;
  };
  // Held to the end of the test, so no other program can start listening on the port between the
  // rows.
  const RefusingPort port;
  const std::string v4 = "127.0.0.1:" + port.text(), v6 = "[::1]:" + port.text();
  const Case cases[] = {
      {"https://example.com/", true, "", ""},
      {"file:///C:/page.html", true, "", ""},
      {"quor-plugin://localhost/", true, "", ""},
      {"http://" + v4 + "/", false, v4, v4 + ": "},
      {"https://" + v6 + "/", false, v6, v6 + ": "},
      {"http://:80/", false, "http://:80/", "URL parse failed: "},
      {"ws://" + v4 + "/", true, "", ""},
      {"HTTP:\\\\u:p@" + v4 + "?q", false, v4, v4 + ": "},
      {"http://[0:0::1]:" + port.text() + "#f", false, v6, v6 + ": "},
  };
  for (const auto& c : cases) {
    const auto outcome = probe_url(c.url);
    EXPECT_EQ(outcome.load_url, c.load) << c.url;
    // Outcomes that load carry no target or error worth comparing.
    if (c.load) continue;
    EXPECT_EQ(outcome.target, c.target) << c.url;
    // Only the prefix is compared, because the rest is the system's own text and differs between
    // systems.
    EXPECT_TRUE(outcome.error.starts_with(c.error_prefix)) << outcome.error;
  }
  // Upper case checks that the host is lower-cased before it is compared with "localhost". Both
  // addresses must then fail, IPv4 first, joined by "; ".
  const auto both = probe_url("http://LOCALHOST:" + port.text() + "/");
  EXPECT_TRUE(both.error.starts_with(v4 + ": ")) << both.error;
  EXPECT_NE(both.error.find("; " + v6 + ": "), std::string::npos) << both.error;
  // Without a port the scheme's is probed; a server of the machine's may answer there.
  for (const auto& [url, target] : {std::pair{"http://127.0.0.1/", "127.0.0.1:80"}, {"https://[::1]/", "[::1]:443"}}) {
    const auto outcome = probe_url(url);
    // The target is set only when nothing answered, so a machine with a server on port 80 or 443
    // skips the check.
    if (!outcome.load_url) {
      EXPECT_EQ(outcome.target, target) << url;
    }
  }
}

// Checks that a listening server lets the URL load, by literal and by name. Nothing accepts the
// connections: the system completes the handshake for a listening socket by itself. The https URL
// passes against this plain TCP server because the probe stops at the connection and starts no
// TLS.
TEST(UrlProbe, AServerThatListensIsReachedByItsAddressOrByLocalhost) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port, which is read back below.
  ip::tcp::acceptor server(io, ip::tcp::endpoint(ip::address_v4::loopback(), 0));
  const std::string port = std::to_string(server.local_endpoint().port());
  for (const std::string& url : {"http://127.0.0.1:" + port + "/", "https://localhost:" + port + "/app"}) {
    const auto outcome = probe_url(url);
    EXPECT_TRUE(outcome.load_url) << url << ": " << outcome.error;
  }
}

// Runs one URL or more into each error text of the parser. All of them end before a candidate is
// made, so the test needs no port and the target must equal the URL as given.
TEST(UrlProbe, ProbeSaysWhyAUrlDoesNotParse) {
  // Some rows sit right at a rule's edge: 65536 is one above the highest port, "[::1]x" has a
  // valid address followed by something other than a colon, and "u@:80" has an empty host only
  // once the user info is removed.
  const std::pair<const char*, const char*> cases[] = {
      {"no-scheme", "relative URL without a base"},  {":x", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"}, {"ht tp://h/", "relative URL without a base"},
      {"http://[::1/", "invalid IPv6 address"},      {"http://[::g]/", "invalid IPv6 address"},
      {"http://[::1]x/", "invalid port number"},     {"http://h:65536/", "invalid port number"},
      {"http://h:8a/", "invalid port number"},       {"http://u@:80/", "empty host"},
  };
  for (const auto& [url, error] : cases) {
    const auto outcome = probe_url(url);
    EXPECT_FALSE(outcome.load_url) << url;
    EXPECT_EQ(outcome.target, url);
    EXPECT_EQ(outcome.error, std::string("URL parse failed: ") + error);
  }
}

}  // namespace
}  // namespace jelt_quor_gui::session

// What `clap_host edit`'s two local servers let in, as another web site in
// the same browser meets them: the bridge admits an upgrade only from this
// machine's own pages (a loopback Host with its port, a loopback Origin or
// none) with the token, refused attempts are told once per burst, every page
// answer carries the page's policy, and the run leaves the user's settings
// as they were, however it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clap_host/page_server.hpp"
#include "edit_host.hpp"
#include "orlenby_gui_bridge_testing/ws_client.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using clap_host_test::connect_browser;
using clap_host_test::EditHost;
using clap_host_test::PageAddress;
using clap_host_test::until;

constexpr std::string_view kRefused = "HTTP/1.1 403 Forbidden\r\n\r\nInvalid GUI token";

// Whether the bridge has answered `client`: it switched protocols, or it
// refused and closed.
bool answered(bridge_test::WsClient& client) {
  const bool open = client.pump();
  return !open ||
         (client.received().starts_with("HTTP/1.1 101 ") && client.received().find("\r\n\r\n") != std::string::npos);
}

// The bridge's answer to an upgrade with `fields` (Host and Origin lines).
std::string handshake(std::uint16_t port, const std::string& target, const std::string& fields) {
  bridge_test::WsClient client(port);
  client.send_upgrade(target, fields);
  until([&] { return answered(client); });
  return client.received();
}

// The counts in the lines of `text` that match `pattern` (its first group).
std::vector<int> counts_in(const std::string& text, const std::regex& pattern) {
  std::vector<int> counts;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    counts.push_back(std::stoi((*it)[1].str()));
  return counts;
}

int sum(const std::vector<int>& counts) {
  int total = 0;
  for (const int count : counts) total += count;
  return total;
}

std::string plugin_log(const fs::path& dir) { return test_support::read_text(dir / "logs" / "Vantrel Pro Latest.log"); }

// Handshakes from every kind of page and name: this machine's own with the
// token get in; another site's, another name's (DNS rebinding, *.localhost,
// another port) and a wrong token get the same 403, and the refusals are
// told in one warning with their count, never one line each, even for a
// page that guesses tokens as fast as it can.
TEST(ClapHostEditAdmission, TheBridgeAdmitsOnlyThisMachinesOwnPagesWithTheToken) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {});
  const auto address = host.read_address();
  ASSERT_TRUE(address) << host.err();
  const std::uint16_t bridge = address->bridge_port;
  const std::string right = "/?token=" + address->token;
  const std::string page = fmt::format("http://127.0.0.1:{}", address->http_port);
  struct Case {
    std::string fields;
    bool admitted;
  };
  const Case cases[] = {
      {fmt::format("Host: 127.0.0.1:{}\r\n", bridge), true},  // a program: no Origin
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: {}\r\n", bridge, page), true},
      {fmt::format("Host: LOCALHOST:{}\r\nOrigin: http://localhost:{}\r\n", bridge, address->http_port), true},
      {fmt::format("Host: [::1]:{}\r\nOrigin: http://[::1]:8080\r\n", bridge), true},
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: https://127.0.0.1\r\n", bridge), true},
      {fmt::format("Host: rebind.test:{}\r\nOrigin: http://rebind.test:{}\r\n", bridge, bridge), false},
      {fmt::format("Host: evil.localhost:{}\r\nOrigin: {}\r\n", bridge, page), false},
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: http://evil.localhost:8765\r\n", bridge), false},
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: http://evil.example\r\n", bridge), false},
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: http://127.0.0.1.evil.example:{}\r\n", bridge, bridge), false},
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: null\r\n", bridge), false},
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: file://\r\n", bridge), false},
      {fmt::format("Host: 127.0.0.1:{}\r\nOrigin: {}\r\nOrigin: http://evil.example\r\n", bridge, page), false},
      {fmt::format("Host: 127.0.0.1:{}\r\n", bridge + 1), false},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: 2130706433\r\n", false},
      {"", false},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string answer = handshake(bridge, right, c.fields);
    if (c.admitted) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << answer;
    } else {
      EXPECT_EQ(answer, kRefused);
      ++refused;
    }
  }
  // A page guessing tokens from this machine's own origin.
  const std::string fields = fmt::format("Host: 127.0.0.1:{}\r\nOrigin: {}\r\n", bridge, page);
  constexpr int kBatches = 10, kBatch = 32, kGuesses = kBatches * kBatch;
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<std::unique_ptr<bridge_test::WsClient>> guesses;
    for (int i = 0; i < kBatch; ++i) {
      guesses.push_back(std::make_unique<bridge_test::WsClient>(bridge));
      guesses.back()->send_upgrade(fmt::format("/?token={:036}", batch * kBatch + i), fields);
    }
    for (auto& guess : guesses) {
      until([&] { return answered(*guess); });
      if (guess->received() != kRefused) ADD_FAILURE() << guess->received();
    }
  }
  // The bridge still lets its own page in.
  bridge_test::WsClient browser(bridge);
  EXPECT_TRUE(connect_browser(browser, *address));
  host.close_stdin();
  ASSERT_EQ(host.wait(), 0) << host.err();

  const std::string log = plugin_log(dir.path());
  const std::vector<int> told = counts_in(log, std::regex(R"(GUI browser connections refused: (\d+) in [0-9.]+ s)"));
  EXPECT_EQ(sum(told), refused + kGuesses) << log;
  // One warning per ten seconds at most: a slow machine may take two windows.
  EXPECT_GE(told.size(), 1u);
  EXPECT_LE(told.size(), 3u) << log;
  EXPECT_EQ(log.find("Invalid GUI token"), std::string::npos) << "a line per refusal at the default level";
  EXPECT_EQ(log.find(address->token), std::string::npos);
}

// The page server answers a request (whatever its kind, a refusal or an
// error too) with the page's policy: its own scripts (the inline ones by
// hash), styles, images and fonts, its bridge, no framing, no referrer.
// Requests that name another host are refused as before and told once.
TEST(ClapHostEditAdmission, EveryPageAnswerCarriesThePagePolicy) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {});
  const auto address = host.read_address();
  ASSERT_TRUE(address) << host.err();
  const auto port = static_cast<std::uint16_t>(address->http_port);
  const std::string here = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  struct Case {
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n" + here, "200 OK"},
      {"GET /index.html HTTP/1.1\r\n" + here, "200 OK"},
      {"GET /favicon.ico HTTP/1.1\r\n" + here, "204 No Content"},
      {"GET /no/such/entry.js HTTP/1.1\r\n" + here, "404 Not Found"},
      {"GET /../etc/passwd HTTP/1.1\r\n" + here, "404 Not Found"},
      {"POST / HTTP/1.1\r\n" + here + "Content-Length: 0\r\n", "405 Method Not Allowed"},
      {fmt::format("GET / HTTP/1.1\r\nHost: evil.localhost:{}\r\n", port), "403 Forbidden"},
      {fmt::format("GET / HTTP/1.1\r\nHost: rebind.test:{}\r\n", port), "403 Forbidden"},
      {"GET / HTTP/1.1\r\n", "403 Forbidden"},
  };
  const std::string policy_pattern = fmt::format(
      R"(\r\nContent-Security-Policy: default-src 'none'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{{43}}=')+; )"
      R"(style-src 'self'; img-src 'self' data: blob:; font-src 'self' data:; connect-src ws://127\.0\.0\.1:{}; )"
      R"(base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n)",
      address->bridge_port);
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    bridge_test::WsClient client(port);
    client.send_raw(c.request + "Connection: close\r\n\r\n");
    until([&] { return !client.pump(); });
    const std::string answer = client.received();
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    EXPECT_TRUE(head.starts_with(fmt::format("HTTP/1.1 {}\r\n", c.status))) << head;
    EXPECT_TRUE(std::regex_search(head, std::regex(policy_pattern))) << head;
    EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Access-Control-"), std::string::npos) << head;
    if (std::string_view(c.status) == "403 Forbidden") ++refused;
  }
  host.close_stdin();
  ASSERT_EQ(host.wait(), 0) << host.err();
  const std::vector<int> told =
      counts_in(host.err(), std::regex(R"(the page server refused (\d+) requests naming a host other than)"));
  EXPECT_EQ(told, std::vector<int>{refused}) << host.err();
}

// A page's connection that silent ones made after it push over the server's
// limit keeps its place for its grace, counted from its own accept: its
// request, held up a moment (as on a loaded machine) but sent within the
// grace, is answered whole. A round whose request left after the grace (the
// test itself held up) proves nothing and is tried again.
TEST(ClapHostEditAdmission, APageConnectionHasItsGraceFromItsOwnAccept) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {});
  const auto address = host.read_address();
  ASSERT_TRUE(address) << host.err();
  const auto port = static_cast<std::uint16_t>(address->http_port);
  int judged = 0;
  for (int round = 0; round < 10 && judged < 3; ++round) {
    SCOPED_TRACE(round);
    const auto connected = std::chrono::steady_clock::now();
    bridge_test::WsClient page(port);
    std::vector<std::unique_ptr<bridge_test::WsClient>> silent;
    for (int i = 0; i < 150; ++i) silent.push_back(std::make_unique<bridge_test::WsClient>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    page.send_raw(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
    const auto sent = std::chrono::steady_clock::now() - connected;
    until([&] { return !page.pump(); });
    if (sent >= clap_host_tool::kPageConnectionGrace) continue;
    ++judged;
    EXPECT_TRUE(page.received().starts_with("HTTP/1.1 200 OK\r\n") &&
                page.received().find("</html>") != std::string::npos)
        << "sent after " << std::chrono::duration_cast<std::chrono::milliseconds>(sent).count()
        << " ms: " << page.received().substr(0, 200);
  }
  EXPECT_GE(judged, 1) << "every round's request left after the grace";
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
}

// A host with fewer descriptors than the page server's connection limit:
// silent connections fill them, and the page's connection, queued behind
// theirs, still gets in and is answered.
TEST(ClapHostEditAdmission, APageGetsInWhenSilentConnectionsTakeEveryDescriptor) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {});
  const auto address = host.read_address();
  ASSERT_TRUE(address) << host.err();
  std::size_t open = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", host.pid()))) ++open;
  rlimit limit{};
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = static_cast<rlim_t>(open + 32);
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  const auto port = static_cast<std::uint16_t>(address->http_port);
  std::vector<std::unique_ptr<bridge_test::WsClient>> silent;
  for (int i = 0; i < 200; ++i) silent.push_back(std::make_unique<bridge_test::WsClient>(port));
  bridge_test::WsClient page(port);
  page.send_raw(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
  until([&] { return !page.pump() || page.received().find("</html>") != std::string::npos; }, std::chrono::seconds(20));
  EXPECT_TRUE(page.received().starts_with("HTTP/1.1 200 OK\r\n") &&
              page.received().find("</html>") != std::string::npos)
      << "with " << open + 32 << " descriptors: " << page.received().substr(0, 200);
  silent.clear();
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
}

// A loopback port that something else listens on.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The run's need for the bridge is the run's: whatever the user's data
// folder holds (no settings, settings with the bridge off, a link to
// nothing the product leaves alone), the host runs the editor with its
// bridge and leaves the folder's settings as they were, however it ends:
// its time up, a signal, a failure after the plug-in started.
TEST(ClapHostEditAdmission, TheRunLeavesTheUsersSettingsAsTheyWere) {
  enum class Settings { None, BridgeOff, DanglingLink };
  enum class End { Seconds, Sigterm, Failure };
  struct Case {
    const char* name;
    Settings settings;
    End end;
  };
  const Case cases[] = {
      {"no settings, time up", Settings::None, End::Seconds},
      {"no settings, SIGTERM", Settings::None, End::Sigterm},
      {"no settings, page port taken", Settings::None, End::Failure},
      {"bridge off, SIGTERM", Settings::BridgeOff, End::Sigterm},
      {"bridge off, page port taken", Settings::BridgeOff, End::Failure},
      {"link to nothing, SIGTERM", Settings::DanglingLink, End::Sigterm},
  };
  const std::string kept = R"({"schema_version": 5, "frame_rate": 60, "enable_gui_bridge": false})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path app_data = dir.path() / "app data";
    const fs::path folder = app_data / "Orlenby" / "Vantrel Pro";
    const fs::path settings = folder / "settings.json";
    fs::create_directories(folder);
    if (c.settings == Settings::BridgeOff) test_support::write_text(settings, kept);
    if (c.settings == Settings::DanglingLink) fs::create_symlink(dir.path() / "gone.json", settings);
    std::vector<std::string> args{"--app-data", app_data.string()};
    if (c.end == End::Seconds) args.insert(args.end(), {"--seconds", "0.3"});
    const TakenPort taken;
    if (c.end == End::Failure) args.insert(args.end(), {"--port", std::to_string(taken.port())});
    EditHost host(dir.path(), args);

    if (c.end == End::Failure) {
      EXPECT_NE(host.wait(), 0);
      EXPECT_NE(host.err().find("cannot serve the page"), std::string::npos) << host.err();
    } else {
      const auto address = host.read_address();
      ASSERT_TRUE(address) << host.err();
      bridge_test::WsClient browser(address->bridge_port);
      EXPECT_TRUE(connect_browser(browser, *address)) << "the bridge runs for the editor";
      if (c.end == End::Sigterm) host.signal(SIGTERM);
      EXPECT_EQ(host.wait(), 0) << host.err();
    }
    switch (c.settings) {
      case Settings::None:
        EXPECT_FALSE(fs::exists(fs::symlink_status(settings))) << test_support::read_text(settings);
        break;
      case Settings::BridgeOff:
        EXPECT_EQ(test_support::read_text(settings), kept);
        break;
      case Settings::DanglingLink:
        EXPECT_TRUE(fs::is_symlink(settings));
        EXPECT_EQ(fs::read_symlink(settings), dir.path() / "gone.json");
        break;
    }
  }
}

}  // namespace

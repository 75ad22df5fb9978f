/*
 * Runs a PageServer on the loopback address and checks its raw HTTP answers through plain sockets.
 * The fixture packs a small page into a zip and starts the server on it; tests then send requests
 * through get or round_trip. Those read until the server closes, so the last request sent has to
 * ask for Connection: close. The remaining tests start servers of their own to provoke failures,
 * or check the script injection and the page address without any server.
 */
#include "clap_host/page_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"
#include "zip_maker.hpp"

namespace clap_host_tool {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The inline script uses window.invoke while the head is still being parsed, so the bootstrap has
// to stand before it as well as before the module script.
constexpr std::string_view kIndex =
    "<!doctype html>\n<html><head><meta charset=\"UTF-8\" />\n"
    "<script>window.invoke && window.invoke('early', {});</script>\n"
    "<script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script>\n</head><body></body></html>\n";

// Sends `request` as written and reads the whole answer until the server closes.
std::string round_trip(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // No status line starts like this, so a failed connection shows up in the caller's check of
    // the answer.
    return "connect failed";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  // Zero means the server closed and a negative result is an error; both end the loop. A
  // connection the server keeps open would hold the test here.
  for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
    answer.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

// The target goes out exactly as given, so forms such as "/../x" reach the server without a client
// library tidying them. The port in Host is needed: the server answers 403 without it.
std::string get(std::uint16_t port, std::string_view target, std::string_view method = "GET") {
  return round_trip(
      port, fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", method, target, port));
}

// Gives an empty string both for an empty body and for an answer without a blank line, so callers
// check the status line as well.
std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::write_text(archive_, "");
    const auto bytes = quor_test::make_zip({
        {"index.html", std::string(kIndex)},
        {"assets/", ""},
        {"assets/index-1.js", "console.log('page');"},
        {"assets/inter-400.woff2", std::string("wOF2\0\1", 6), false},
        {"assets/style.css", "body{}"},
    });
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // archive before the server opens it.
    std::ofstream(archive_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Port 0 lets the system pick a free port, so tests don't collide; they ask port() for the
    // real one.
    auto started = PageServer::start({archive_, 0});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // Order matters: archive_ is built from dir_, and server_, declared last, is destroyed before
  // the directory that holds its archive.
  test_support::TempDir dir_{"clap-host-page"};
  std::filesystem::path archive_ = dir_ / "web-interface.zip";
  std::unique_ptr<PageServer> server_;
};

TEST_F(PageServerTest, ServesIndexWithTheBootstrapBeforeThePageScripts) {
  for (const std::string_view target : {"/", "/index.html", "/?x=1"}) {
    const std::string answer = get(server_->port(), target);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n")) << target;
    EXPECT_THAT(answer, HasSubstr("Content-Type: text/html; charset=utf-8\r\n"));
    const std::string body = body_of(answer);
    const auto shim = body.find(bridge_bootstrap_script());
    // Has to stop the test here: npos is the largest value, so the first comparison below would
    // pass with a missing script.
    ASSERT_NE(shim, std::string::npos);
    EXPECT_LT(body.find("<head>"), shim);
    EXPECT_LT(shim, body.find("window.invoke && window.invoke('early'"));
    EXPECT_LT(shim, body.find("src=\"/assets/index-1.js\""));
  }
}

TEST_F(PageServerTest, ServesEntriesWithTheirTypes) {
  struct Case {
    std::string_view target;
    std::string_view type;
    std::string body;
  };
  // %69 is an encoded "i", so the last target names the same entry as the first. The font body
  // holds a NUL byte and needs its explicit length.
  const Case cases[] = {
      {"/assets/index-1.js", "text/javascript; charset=utf-8", "console.log('page');"},
      {"/assets/style.css", "text/css; charset=utf-8", "body{}"},
      {"/assets/inter-400.woff2", "font/woff2", std::string("wOF2\0\1", 6)},
      {"/assets/%69ndex-1.js", "text/javascript; charset=utf-8", "console.log('page');"},
  };
  for (const Case& c : cases) {
    const std::string answer = get(server_->port(), c.target);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n")) << c.target;
    EXPECT_THAT(answer, HasSubstr(fmt::format("Content-Type: {}\r\n", c.type))) << c.target;
    EXPECT_THAT(answer, HasSubstr("X-Content-Type-Options: nosniff\r\n"));
    EXPECT_EQ(body_of(answer), c.body) << c.target;
  }
}

TEST_F(PageServerTest, AnswersNotFoundForAnythingButAnEntry) {
  // "/assets/" is in the archive, but as a directory entry. The encoded targets decode to "..", a
  // backslash and a NUL, while %zz and %4 are malformed escapes.
  for (const std::string_view target :
       {"/missing.js", "/assets/", "/assets", "/../web-interface.zip", "/assets/../index.html", "/%2e%2e/x",
        "/assets//index-1.js", "/./index.html", "/assets%5cindex-1.js", "/assets/index-1.js%00", "/%zz", "/%4",
        "http://127.0.0.1/index.html", "*"}) {
    EXPECT_THAT(get(server_->port(), target), StartsWith("HTTP/1.1 404 Not Found\r\n")) << target;
  }
}

// This process's sockets whose own end is at `port` on this machine: a
// server's listener and the connections it accepted.
std::vector<int> sockets_at(std::uint16_t port) {
  std::vector<int> found;
  // Lists every open descriptor of the process. Those that aren't sockets, such as the one reading
  // this directory, fail getsockname and are passed over; a client's own end has another port and
  // doesn't match.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port)
      found.push_back(fd);
  }
  return found;
}

// No process started while the server runs (the browser it is opened in, a
// file manager the page asks for) takes its sockets along.
TEST_F(PageServerTest, NoSocketGoesToTheProcessesStartedMeanwhile) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::vector<int> server_sockets;
  // connect returns once the kernel has queued the connection, possibly before the server accepts
  // it. This polls for up to about five seconds until listener and accepted socket both exist.
  for (int i = 0; i < 5000 && (server_sockets = sockets_at(server_->port())).size() < 2; ++i) ::usleep(1000);
  EXPECT_EQ(server_sockets.size(), 2u);
  for (const int fd : server_sockets) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  ::close(client);
}

TEST_F(PageServerTest, AnswersTheIconRequestEmptyAndNothingElse) {
  const std::string answer = get(server_->port(), "/favicon.ico");
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 204 No Content\r\n"));
  EXPECT_EQ(body_of(answer), "");
  // Only the icon path at the root gets the 204; the same name elsewhere is looked up like any
  // entry.
  EXPECT_THAT(get(server_->port(), "/assets/favicon.ico"), StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(PageServerTest, RefusesOtherMethodsAndForeignHosts) {
  const std::string post = get(server_->port(), "/", "POST");
  EXPECT_THAT(post, StartsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
  EXPECT_THAT(post, HasSubstr("Allow: GET\r\n"));
  // The right address is refused too when its port is absent or wrong; the name localhost passes
  // with the right port.
  for (const std::string_view host : {"evil.example:80", "127.0.0.1", "127.0.0.1:1"}) {
    const std::string answer =
        round_trip(server_->port(), fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", host));
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 403 Forbidden\r\n")) << host;
    EXPECT_EQ(body_of(answer).find("<script>"), std::string::npos);
  }
  const std::string local =
      round_trip(server_->port(),
                 fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\nConnection: close\r\n\r\n", server_->port()));
  EXPECT_THAT(local, StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(PageServerTest, KeepsAConnectionAliveAcrossRequests) {
  const std::string request =
      fmt::format("GET /assets/style.css HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", server_->port());
  const std::string last =
      fmt::format("GET /assets/style.css HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", server_->port());
  // All three requests go out in one send. The first two leave the connection open, as HTTP/1.1
  // does by default, and the last one closes it so that round_trip returns.
  const std::string answer = round_trip(server_->port(), request + request + last);
  std::size_t count = 0;
  for (auto at = answer.find("HTTP/1.1 200 OK"); at != std::string::npos; at = answer.find("HTTP/1.1 200 OK", at + 1))
    ++count;
  EXPECT_EQ(count, 3u);
}

TEST(PageServerStart, NamesWhatFailed) {
  test_support::TempDir dir("clap-host-page");
  auto missing = PageServer::start({dir / "none.zip", 0});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("Cannot open the page archive"));

  test_support::write_text(dir / "bad.zip", "not a zip");
  auto bad = PageServer::start({dir / "bad.zip", 0});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), HasSubstr("Cannot open the page archive"));

  // Returns the path of the written archive, so it can be passed straight to start.
  auto write_zip = [&](const std::string& name, const std::vector<quor_test::ZipEntry>& entries) {
    const auto bytes = quor_test::make_zip(entries);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir / name;
  };
  auto no_index = PageServer::start({write_zip("a.zip", {{"app.js", "x"}}), 0});
  ASSERT_FALSE(no_index);
  EXPECT_THAT(no_index.error(), HasSubstr("has no readable index.html"));

  const auto good = write_zip("good.zip", {{"index.html", std::string(kIndex)}});
  auto first = PageServer::start({good, 0});
  ASSERT_TRUE(first) << first.error();
  // first is still running and holds its port, so a second server asking for that number has to
  // fail, with the port in the message.
  auto taken = PageServer::start({good, (*first)->port()});
  ASSERT_FALSE(taken);
  EXPECT_THAT(taken.error(), HasSubstr(fmt::format("Cannot serve the page on 127.0.0.1:{}", (*first)->port())));
}

TEST(InjectBootstrap, GoesAfterTheHeadTagOrBeforeTheFirstScript) {
  struct Case {
    std::string_view html;
    std::string_view expected;
  };
  // Tag names match in any case and with attributes, but "<header>" is not taken for "<head>", so
  // there the bootstrap goes before the first script.
  const Case cases[] = {
      {"<html><head><script>a</script>", "<html><head>\n<script>\nS</script>\n<script>a</script>"},
      {"<HTML><HEAD lang=en><title>", "<HTML><HEAD lang=en>\n<script>\nS</script>\n<title>"},
      {"<header></header><script>a</script>", "<header></header>\n<script>\nS</script>\n<script>a</script>"},
  };
  for (const Case& c : cases) {
    auto out = inject_bootstrap(c.html, "S");
    ASSERT_TRUE(out) << c.html;
    EXPECT_EQ(*out, c.expected);
  }
  // These fail for want of a place to insert, for a head tag that never closes, and for a script
  // containing its own closing tag, which would end the element early.
  EXPECT_FALSE(inject_bootstrap("<body>nothing</body>", "S"));
  EXPECT_FALSE(inject_bootstrap("<head", "S"));
  EXPECT_FALSE(inject_bootstrap("<head>", "x</SCRIPT>"));
  EXPECT_TRUE(inject_bootstrap("<head>", bridge_bootstrap_script()));
}

// Browsers don't send the part after "#" to the server, so the bridge port and token stay out of
// the page requests.
TEST(PageAddress, CarriesTheBridgeInTheFragment) {
  EXPECT_EQ(page_address(8080, 53187, "0f8fad5b-d9cb-469f-a165-70867728950e"),
            "http://127.0.0.1:8080/#bridge=53187&token=0f8fad5b-d9cb-469f-a165-70867728950e");
}

}  // namespace
}  // namespace clap_host_tool

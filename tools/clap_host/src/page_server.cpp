#include "clap_host/page_server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "foundation/text.hpp"
#include "quor/embedded_ui.hpp"

namespace clap_host_tool {

extern const std::string_view kBridgeShimScript;  // generated from src/bridge_shim.js

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr auto kIdleTimeout = std::chrono::seconds(30);
// Connections open at once: a page loads over a handful.
constexpr std::size_t kMaxConnections = 64;
// Beyond the limit, connections are taken up for this long, and at most this
// many of them, before the excess is closed.
constexpr auto kTrimDelay = std::chrono::milliseconds(10);
constexpr std::size_t kMaxAcceptedBeforeTrim = 192;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr std::string_view kFaviconEntry = "favicon.ico";

std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from = 0) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (foundation::text::equals_ignore_ascii_case(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Start of the first tag named `name` (so "<head>" or "<head lang=..>", not "<header>").
std::size_t find_tag(std::string_view html, std::string_view name) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = ifind(html, open); at != std::string_view::npos; at = ifind(html, open, at + 1)) {
    const std::size_t next = at + open.size();
    if (next < html.size() &&
        (html[next] == '>' || html[next] == '/' || std::isspace(static_cast<unsigned char>(html[next])))) {
      return at;
    }
  }
  return std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The archive entry a request target names: the path without its query,
// percent-decoded; "/" is index.html. None for anything that is no plain
// relative entry name: a "." or ".." segment, an empty segment, a backslash,
// a NUL, '?' or '#' after decoding, or a malformed escape.
std::optional<std::string> entry_name(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  target = target.substr(0, target.find_first_of("?#"));
  std::string name;
  for (std::size_t i = 1; i < target.size(); ++i) {
    char c = target[i];
    if (c == '%') {
      if (i + 2 >= target.size()) return std::nullopt;
      const int high = hex_value(target[i + 1]);
      const int low = hex_value(target[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0' || c == '\\' || c == '?' || c == '#') return std::nullopt;
    name.push_back(c);
  }
  if (name.empty()) return std::string("index.html");
  std::string_view rest = name;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return name;
}

Response text_response(const Request& request, http::status status, std::string_view body) {
  Response response(status, request.version());
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(body);
  return response;
}

}  // namespace

struct PageServer::State {
  class Connection;
  using Connections = std::list<std::shared_ptr<Connection>>;

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  asio::steady_timer trim{io};
  bool trim_pending = false;
  bool accept_paused = false;
  std::shared_ptr<quor::EmbeddedUiArchive> archive;
  std::string index_html;
  std::uint16_t port = 0;
  // Every open connection, oldest first; each holds its place until it closes.
  Connections connections;
  std::thread thread;

  bool host_allowed(const Request& request) const {
    const auto host = request[http::field::host];
    const std::string suffix = fmt::format(":{}", port);
    const std::string_view value(host.data(), host.size());
    return value == "127.0.0.1" + suffix || foundation::text::equals_ignore_ascii_case(value, "localhost" + suffix);
  }

  Response answer(const Request& request) {
    if (!host_allowed(request)) return text_response(request, http::status::forbidden, "Forbidden");
    if (request.method() != http::verb::get) {
      Response response = text_response(request, http::status::method_not_allowed, "Method Not Allowed");
      response.set(http::field::allow, "GET");
      return response;
    }
    const auto target = request.target();
    const std::optional<std::string> name = entry_name(std::string_view(target.data(), target.size()));
    if (!name) return text_response(request, http::status::not_found, "Not Found");

    Response response(http::status::ok, request.version());
    if (*name == "index.html") {
      response.set(http::field::content_type, quor::content_type_for(*name));
      response.body() = index_html;
    } else {
      wevel::http::Request entry_request;
      entry_request.uri = "/" + *name;
      const wevel::http::Response entry = quor::serve_embedded_ui(*archive, {}, entry_request);
      if (entry.status == 404 && *name == kFaviconEntry) {
        // Browsers ask for an icon on every load; the page has none of its own.
        Response empty(http::status::no_content, request.version());
        empty.set(http::field::cache_control, "no-store");
        return empty;
      }
      if (entry.status == 404) return text_response(request, http::status::not_found, "Not Found");
      response.result(entry.status);
      if (const std::string* type = entry.headers.get("Content-Type")) response.set(http::field::content_type, *type);
      response.body() = std::string(entry.body.text());
    }
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    return response;
  }

  void accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (error) {
        // Out of descriptors and the like: try again shortly rather than spin.
        accept_retry.expires_after(kAcceptRetryDelay);
        accept_retry.async_wait([this](beast::error_code wait_error) {
          if (!wait_error) accept();
        });
        return;
      }
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      connection->enter(connections);
      connection->read();
      if (connections.size() > kMaxConnections && !trim_pending) {
        // The new connections' requests get a moment to arrive before the
        // excess is judged: one that sent its request outranks silent ones.
        trim_pending = true;
        trim.expires_after(kTrimDelay);
        trim.async_wait([this](beast::error_code wait_error) {
          trim_pending = false;
          if (wait_error) return;
          keep_within_limit();
          if (accept_paused) {
            accept_paused = false;
            accept();
          }
        });
      }
      // Meanwhile at most kMaxAcceptedBeforeTrim more are taken up.
      if (connections.size() >= kMaxConnections + kMaxAcceptedBeforeTrim) {
        accept_paused = true;
        return;
      }
      accept();
    });
  }

  // Beyond kMaxConnections, closes the oldest of the connections whose peers
  // got least far with their current request: first those that sent nothing
  // of it (idle ones too), then those that sent part of it, then those being
  // answered. Whoever floods the port with connections that send nothing, or
  // dribble, pushes out only their own, and the descriptors they take stay
  // bounded.
  void keep_within_limit() {
    using Progress = Connection::Progress;
    for (const Progress least : {Progress::Nothing, Progress::Part, Progress::Request}) {
      for (auto it = connections.begin(); it != connections.end() && connections.size() > kMaxConnections;) {
        const std::shared_ptr<Connection> connection = *it++;  // closing takes it off the list
        if (connection->progress() == least) connection->close();
      }
    }
  }

  // One browser connection: requests answered in turn while it keeps them
  // alive. Runs on the server thread; its pending read or write owns it, and
  // its place in the state's list while it is open.
  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    // How far the peer got with its current request.
    enum class Progress { Nothing, Part, Request };

    Connection(State& state, tcp::socket socket) : state_(state), stream_(std::move(socket)) {}

    void enter(Connections& connections) {
      place_ = connections.insert(connections.end(), shared_from_this());
      open_ = true;
    }

    void read() {
      answering_ = false;
      parser_.emplace();
      parser_->header_limit(kHeaderLimit);
      parser_->body_limit(kBodyLimit);
      stream_.expires_after(kIdleTimeout);
      http::async_read(stream_, buffer_, *parser_,
                       [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
    }

    // Bytes still in the socket count: a request that arrived since the
    // last read has been sent as surely as one already read.
    Progress progress() {
      if (answering_) return Progress::Request;
      beast::error_code ignored;
      if (buffer_.size() > 0 || (parser_ && parser_->got_some()) || stream_.socket().available(ignored) > 0)
        return Progress::Part;
      return Progress::Nothing;
    }

    void close() {
      if (!open_) return;
      open_ = false;
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.close();
      state_.connections.erase(place_);  // may drop the last owner but one: the caller holds it
    }

   private:
    void on_read(beast::error_code error) {
      if (error || !open_) {
        close();
        return;
      }
      answering_ = true;
      const Request& request = parser_->get();
      response_ = state_.answer(request);
      response_.keep_alive(request.keep_alive());
      response_.prepare_payload();
      http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code write_error, std::size_t) {
        if (write_error || !self->open_ || !self->response_.keep_alive()) {
          self->close();
          return;
        }
        self->read();
      });
    }

    State& state_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Response response_;
    Connections::iterator place_;
    bool open_ = false;
    bool answering_ = false;
  };
};

std::expected<std::unique_ptr<PageServer>, std::string> PageServer::start(PageServerOptions options) {
  auto state = std::make_unique<State>();
  const std::string shown = options.archive.string();

  std::ifstream file(options.archive, std::ios::binary);
  if (!file) return std::unexpected(fmt::format("Cannot open the page archive {}", shown));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::unexpected(fmt::format("Cannot read the page archive {}", shown));
  auto archive = quor::EmbeddedUiArchive::open_copy(std::move(bytes));
  if (!archive)
    return std::unexpected(fmt::format("Cannot open the page archive {}: {}", shown, archive.error().to_string()));
  state->archive = std::move(*archive);

  wevel::http::Request index_request;
  index_request.uri = "/";
  const wevel::http::Response index = quor::serve_embedded_ui(*state->archive, {}, index_request);
  if (index.status != 200) return std::unexpected(fmt::format("The page archive {} has no readable index.html", shown));
  auto page = inject_bootstrap(index.body.text(), kBridgeShimScript);
  if (!page) return std::unexpected(fmt::format("The page archive {}: {}", shown, page.error()));
  state->index_html = std::move(*page);

  beast::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  state->acceptor.open(endpoint.protocol(), error);
  if (!error) state->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return std::unexpected(fmt::format("Cannot serve the page on 127.0.0.1:{}: {}", options.port, error.message()));
  state->port = state->acceptor.local_endpoint().port();

  state->accept();
  State& running = *state;
  state->thread = std::thread([&running] {
    while (true) {
      try {
        running.io.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "page server: %s\n", e.what());
      }
    }
  });
  return std::unique_ptr<PageServer>(new PageServer(std::move(state)));
}

PageServer::PageServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

PageServer::~PageServer() {
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t PageServer::port() const noexcept { return state_->port; }

std::string page_address(std::uint16_t http_port, std::uint16_t bridge_port, std::string_view token) {
  return fmt::format("http://127.0.0.1:{}/#bridge={}&token={}", http_port, bridge_port, token);
}

std::expected<std::string, std::string> inject_bootstrap(std::string_view html, std::string_view script) {
  if (ifind(script, "</script") != std::string_view::npos)
    return std::unexpected("the bootstrap script contains </script>");
  std::size_t at = find_tag(html, "head");
  if (at != std::string_view::npos) {
    at = html.find('>', at);
    if (at == std::string_view::npos) return std::unexpected("index.html has an unfinished <head> tag");
    ++at;
  } else {
    at = find_tag(html, "script");
    if (at == std::string_view::npos) return std::unexpected("index.html has neither a <head> nor a <script> tag");
  }
  std::string out;
  out.reserve(html.size() + script.size() + 32);
  out.append(html.substr(0, at));
  out.append("\n<script>\n").append(script).append("</script>\n");
  out.append(html.substr(at));
  return out;
}

std::string_view bridge_bootstrap_script() noexcept { return kBridgeShimScript; }

}  // namespace clap_host_tool

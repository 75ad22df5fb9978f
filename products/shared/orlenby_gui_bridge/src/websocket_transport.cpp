#include "websocket_transport.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "connection_admission/admission.hpp"
#include "connection_admission/http_head_probe.hpp"
#include "connection_admission/server_socket.hpp"
#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "handshake_stream.hpp"

namespace orlenby_gui_bridge::browser::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using foundation::MonotonicTime;

namespace {

using Ws = websocket::stream<HandshakeStream, false>;

// "token=..." of the request target, compared in constant time.
bool check_gui_token(std::string_view target, std::string_view expected_query) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return false;
  const std::string_view query = target.substr(mark + 1);
  if (query.size() != expected_query.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    difference |= static_cast<unsigned char>(query[i] ^ expected_query[i]);
  }
  return difference == 0;
}

// The loopback names a browser on this machine reaches the bridge by.
constexpr std::string_view kLoopbackNames[] = {"127.0.0.1", "localhost", "[::1]"};

bool is_loopback_name(std::string_view name) {
  return std::ranges::any_of(kLoopbackNames, [&](std::string_view loopback) {
    return foundation::text::equals_ignore_ascii_case(name, loopback);
  });
}

// "host" or "host:port" with a port of 1 to 5 digits, split; none when it
// is neither.
struct Authority {
  std::string_view host;
  std::optional<std::string_view> port;
};

std::optional<Authority> split_authority(std::string_view text) {
  // "[::1]:port": the colon that ends an IPv6 literal's brackets.
  const std::size_t bracket = text.starts_with('[') ? text.find(']') : 0;
  if (bracket == std::string_view::npos) return std::nullopt;
  const std::size_t colon = text.find(':', bracket);
  if (colon == std::string_view::npos) return Authority{text, std::nullopt};
  const std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return Authority{text.substr(0, colon), port};
}

// The request's only field `name`, or none when it has none or several.
std::optional<std::string_view> single_field(const http::request<http::empty_body>& request, http::field name) {
  const auto [first, last] = request.equal_range(name);
  if (first == last || std::next(first) != last) return std::nullopt;
  return std::string_view(first->value().data(), first->value().size());
}

// The upgrade names the bridge by a loopback name and its own port. A
// browser sends as Host the name it connected by, so a page that had a name
// of its own resolve to 127.0.0.1 (DNS rebinding, "*.localhost", which
// browsers resolve to loopback but treat as sites of their own) is refused
// here; no page of the product names the bridge otherwise.
bool host_allowed(const http::request<http::empty_body>& request, std::uint16_t port) {
  const auto host = single_field(request, http::field::host);
  if (!host) return false;
  const auto authority = split_authority(*host);
  return authority && authority->port == std::to_string(port) && is_loopback_name(authority->host);
}

// The page that opens the upgrade is one of this machine's own: no Origin
// (a program, not a browser: browsers always send one with an upgrade), or
// an http(s) origin at a loopback name with any port, which covers every
// page the product serves to a browser (clap_host's page server, on a port
// of its own). "null" (a sandboxed frame, a file, a data: page) and every
// other name, "*.localhost" included, are other sites.
bool origin_allowed(const http::request<http::empty_body>& request) {
  const auto [first, last] = request.equal_range(http::field::origin);
  if (first == last) return true;
  const auto origin = single_field(request, http::field::origin);
  if (!origin) return false;
  std::string_view rest = *origin;
  const std::size_t scheme_end = rest.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = rest.substr(0, scheme_end);
  if (!foundation::text::equals_ignore_ascii_case(scheme, "http") &&
      !foundation::text::equals_ignore_ascii_case(scheme, "https"))
    return false;
  const auto authority = split_authority(rest.substr(scheme_end + 3));
  return authority && is_loopback_name(authority->host);
}

constexpr std::string_view kForbiddenResponse = "HTTP/1.1 403 Forbidden\r\n\r\nInvalid GUI token";

// The close frame a second browser gets: FIN + close opcode, unmasked, code
// 4001 and the reason.
std::string reject_close_frame() {
  std::string frame;
  frame.push_back(static_cast<char>(0x88));
  frame.push_back(static_cast<char>(2 + kRejectReason.size()));
  frame.push_back(static_cast<char>(kRejectCloseCode >> 8));
  frame.push_back(static_cast<char>(kRejectCloseCode & 0xFF));
  frame.append(kRejectReason);
  return frame;
}

// One accepted TCP connection: its handshake, then its WebSocket traffic.
// Completion handlers hold it shared, so closing the socket is enough to end
// whatever is in flight.
struct Connection : std::enable_shared_from_this<Connection> {
  enum class Handshake { Running, Failed, Completed };
  // Why an upgrade was refused: its token, or the page or name it came by.
  enum class Refusal { None, Token, Site };

  explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}

  tcp::socket& socket() { return ws.next_layer().socket(); }
  void close() {
    boost::system::error_code ignored;
    socket().close(ignored);
  }

  // ---- handshake ----
  void start_handshake(std::string expected, std::uint16_t port, const ServerLimits& limits) {
    idle_timeout = limits.idle_timeout;
    expected_query = std::move(expected);
    bridge_port = port;
    parser.emplace();
    parser->header_limit(16 * 1024);
    ws.read_message_max(limits.max_message);
    ws.auto_fragment(false);
    http::async_read(ws.next_layer(), handshake_buffer, *parser,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_request(ec); });
  }
  void on_request(boost::system::error_code ec) {
    if (ec) return fail_handshake(ec.message());
    request_read = true;
    const auto& request = parser->get();
    if (websocket::is_upgrade(request) && !admitted(request)) {
      asio::async_write(socket(), asio::buffer(kForbiddenResponse.data(), kForbiddenResponse.size()),
                        [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                          self->fail_handshake(ec ? ec.message() : std::string(kInvalidToken));
                        });
      return;
    }
    // The WebSocket layer checks the upgrade and answers 101 (or its own 400).
    ws.async_accept(request, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->fail_handshake(ec.message());
      self->watch_liveness();
      self->handshake = Handshake::Completed;
      self->parser.reset();
    });
  }
  // Beast's own idle timeout: a ping after half of it without a frame from
  // the browser, and the read ends with a timeout when nothing (not even the
  // pong, which browsers send by themselves) arrives in the whole of it.
  void watch_liveness() {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = websocket::stream_base::none();
    timeout.idle_timeout = idle_timeout;
    timeout.keep_alive_pings = true;
    ws.set_option(timeout);
  }
  // An upgrade from this machine's own page with the token; sets `refused`
  // otherwise. Every refusal is answered alike, so a page learns nothing of
  // which rule it broke.
  bool admitted(const http::request<http::empty_body>& request) {
    if (!host_allowed(request, bridge_port) || !origin_allowed(request)) {
      refused = Refusal::Site;
    } else if (!check_gui_token(std::string_view(request.target().data(), request.target().size()), expected_query)) {
      refused = Refusal::Token;
    }
    return refused == Refusal::None;
  }
  // How far the peer got with its upgrade request. Bytes still in the
  // socket count: a request that arrived since the last poll has been sent
  // as surely as one already read.
  connection_admission::PeerProgress progress() {
    if (request_read) return connection_admission::PeerProgress::Request;
    const auto buffered = handshake_buffer.cdata();
    return connection_admission::http_head_progress(
        socket().native_handle(), std::string_view(static_cast<const char*>(buffered.data()), buffered.size()));
  }

  void fail_handshake(std::string text) {
    if (handshake != Handshake::Running) return;
    handshake = Handshake::Failed;
    handshake_error = std::move(text);
  }

  // ---- reading ----
  void start_read() {
    read_in_flight = true;
    ws.async_read(read_buffer, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->read_in_flight = false;
      if (ec) {
        if (!self->error) self->error = ec;
        return;
      }
      self->message = beast::buffers_to_string(self->read_buffer.data());
      self->message_is_text = self->ws.got_text();
      self->read_buffer.consume(self->read_buffer.size());
    });
  }

  // ---- writing: messages accepted into the write buffer, written in order ----
  void flush() {
    if (write_in_flight || write_buffer.empty() || error) return;
    write_in_flight = true;
    ws.async_write(asio::buffer(write_buffer.front()),
                   [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                     self->write_in_flight = false;
                     if (ec) {
                       if (!self->error) self->error = ec;
                       return;
                     }
                     self->write_buffer_bytes -= self->write_buffer.front().size();
                     self->write_buffer.pop_front();
                     self->flush();
                   });
  }

  Ws ws;
  std::chrono::milliseconds idle_timeout{};
  std::string expected_query;
  std::uint16_t bridge_port = 0;
  Refusal refused = Refusal::None;
  beast::flat_buffer handshake_buffer;
  std::optional<http::request_parser<http::empty_body>> parser;
  bool request_read = false;
  Handshake handshake = Handshake::Running;
  std::string handshake_error;

  beast::flat_buffer read_buffer;
  bool read_in_flight = false;
  std::optional<std::string> message;
  bool message_is_text = false;

  std::deque<std::string> write_buffer;
  std::size_t write_buffer_bytes = 0;
  bool write_in_flight = false;
  // Never at first: an admitted browser hears from the bridge at once.
  MonotonicTime last_sent{};

  std::optional<boost::system::error_code> error;
};

struct PendingHandshake {
  std::shared_ptr<Connection> connection;
  MonotonicTime started;
};

struct ClosingConnection {
  std::shared_ptr<Connection> connection;
  std::string frame;
  std::size_t written = 0;
  MonotonicTime queued_at;
  bool send_side_shut = false;
};

bool is_would_block(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

struct WebSocketTransport::Impl {
  // Declared first: the io_context outlives every socket and handler.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string expected_query;
  std::string url;
  std::uint16_t port = 0;
  ServerLimits limits;
  std::shared_ptr<Connection> client;
  std::deque<PendingHandshake> handshakes;  // oldest first
  std::vector<ClosingConnection> closing;
  // The refusals not told yet, by kind: a wrong token, another site or name.
  static constexpr std::size_t kRefusedToken = 0;
  static constexpr std::size_t kRefusedSite = 1;
  connection_admission::RefusalTally<2> refusals;

  ~Impl() {
    report_refusals(true);
    if (client) client->close();
    for (auto& pending : handshakes) pending.connection->close();
    for (auto& entry : closing) entry.connection->close();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    client.reset();
    handshakes.clear();
    closing.clear();
    // Lets the aborted handlers finish before the sockets go.
    io.restart();
    io.poll();
  }

  void run_io() {
    if (io.stopped()) io.restart();
    io.poll();
  }

  // ---- the handshakes ----
  // Every waiting connection is taken up at once and handshakes proceed side
  // by side, each with its own time limit: a connection that stays silent or
  // dribbles its request holds up no other. The requests that have arrived
  // are read before any connection is dropped to keep within the limit.
  void step_handshakes() {
    report_refusals(false);
    accept_waiting();
    drop_timed_out_handshakes();
    if (handshakes.empty()) return;
    run_io();
    advance_handshakes();
    keep_within_limit();
  }

  void advance_handshakes() {
    std::erase_if(handshakes, [this](PendingHandshake& pending) {
      Connection& connection = *pending.connection;
      switch (connection.handshake) {
        case Connection::Handshake::Running:
          return false;
        case Connection::Handshake::Failed:
          JLOG_DEBUG(kLogTarget, "GUI browser handshake failed: {}",
                     foundation::text::escape_for_log(connection.handshake_error));
          count_refusal(connection.refused);
          connection.close();
          return true;
        case Connection::Handshake::Completed:
          if (client) {
            reject(std::move(pending.connection));
          } else {
            client = std::move(pending.connection);
          }
          return true;
      }
      return false;
    });
  }

  // ---- refusals: one warning per window, with the count ----
  void count_refusal(Connection::Refusal refusal) {
    if (refusal == Connection::Refusal::None) return;
    refusals.count(refusal == Connection::Refusal::Token ? kRefusedToken : kRefusedSite, foundation::monotonic_now);
  }

  // Tells the refusals counted once their window has passed, or at once
  // when `now_or_never` (the bridge closes).
  void report_refusals(bool now_or_never) {
    if (refusals.total() == 0) return;
    const MonotonicTime now = foundation::monotonic_now();
    if (!now_or_never && !refusals.due(now, limits.refusal_report_window)) return;
    const auto report = refusals.take(now);
    JLOG_WARN(kLogTarget,
              "GUI browser connections refused: {} in {:.1f} s ({} with a wrong token, {} from another site or "
              "name)",
              report->total, report->elapsed.count(), report->counts[kRefusedToken], report->counts[kRefusedSite]);
  }

  void drop_timed_out_handshakes() {
    const MonotonicTime now = foundation::monotonic_now();
    std::erase_if(handshakes, [&](PendingHandshake& pending) {
      if (now - pending.started <= limits.handshake_timeout) return false;
      JLOG_DEBUG(kLogTarget, "GUI browser handshake timed out");
      pending.connection->close();
      return true;
    });
  }

  // Accepts what waits in the listen queue, up to max_accepts_per_tick: each
  // tick empties the queue at the rates a flood reaches, so that a browser's
  // connection is not refused by a full queue, and a connection waits in the
  // queue until the next tick, which gives its request time to arrive.
  void accept_waiting() {
    for (std::size_t accepted = 0; accepted < limits.max_accepts_per_tick; ++accepted) {
      auto connection = accept_one();
      if (!connection) return;
      handshakes.push_back(PendingHandshake{std::move(connection), foundation::monotonic_now()});
    }
  }

  // Beyond max_pending_handshakes, drops the oldest of the connections whose
  // peers got least far with their request: first those that sent nothing,
  // then those that sent part of it. A connection whose request has arrived
  // never gives way to one that has not; whoever floods the port with
  // connections that send nothing, or dribble, pushes out only their own.
  void keep_within_limit() {
    const std::size_t limit = std::max<std::size_t>(limits.max_pending_handshakes, 1);
    if (handshakes.size() <= limit) return;
    JLOG_DEBUG(kLogTarget, "GUI browser handshakes dropped: {} over the {} pending handshakes",
               handshakes.size() - limit, limit);
    const std::vector<bool> drop = connection_admission::over_limit(
        handshakes, limit, [](const PendingHandshake& pending) { return pending.connection->progress(); });
    std::size_t at = 0;
    std::erase_if(handshakes, [&](PendingHandshake& pending) {
      if (!drop[at++]) return false;
      pending.connection->close();
      return true;
    });
  }

  // A newly accepted connection with its handshake started; none when nothing
  // waits or the connection could not be taken.
  std::shared_ptr<Connection> accept_one() {
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (is_would_block(ec)) return nullptr;
    if (ec) {
      JLOG_DEBUG(kLogTarget, "GUI browser connection could not be accepted: {}", ec.message());
      return nullptr;
    }
    socket.non_blocking(true, ec);
    if (ec) {
      JLOG_DEBUG(kLogTarget, "GUI browser connection could not be made non-blocking: {}", ec.message());
      return nullptr;
    }
    if (const std::error_code kept = connection_admission::keep_from_children(socket.native_handle())) {
      JLOG_DEBUG(kLogTarget, "GUI browser connection could not be kept from child processes: {}", kept.message());
      return nullptr;
    }
    // Replies are small and latency matters more than segment count.
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->start_handshake(expected_query, port, limits);
    return connection;
  }

  void reject(std::shared_ptr<Connection> connection) {
    JLOG_INFO(kLogTarget, "GUI browser connection rejected: {}", kRejectReason);
    ClosingConnection entry{std::move(connection), reject_close_frame(), 0, foundation::monotonic_now()};
    boost::system::error_code ec;
    entry.written = entry.connection->socket().write_some(asio::buffer(entry.frame), ec);
    if (!ec && entry.written < entry.frame.size()) ec = asio::error::would_block;
    if (ec) JLOG_DEBUG(kLogTarget, "Failed to queue GUI browser close frame: {}", ec.message());
    closing.push_back(std::move(entry));
  }

  // ---- rejected connections ----
  void flush_closing() {
    std::erase_if(closing, [this](ClosingConnection& entry) {
      const bool keep = flush_closing_connection(entry);
      if (!keep) entry.connection->close();
      return !keep;
    });
  }

  bool flush_closing_connection(ClosingConnection& entry) {
    if (foundation::monotonic_now() - entry.queued_at > limits.closing_timeout) return false;
    auto& socket = entry.connection->socket();
    boost::system::error_code ec;
    if (entry.written < entry.frame.size()) {
      entry.written +=
          socket.write_some(asio::buffer(entry.frame.data() + entry.written, entry.frame.size() - entry.written), ec);
      if (is_would_block(ec)) return true;
      if (ec) return false;
      if (entry.written < entry.frame.size()) return true;
    }
    if (!entry.send_side_shut) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      entry.send_side_shut = true;
    }
    // Closing a socket with unread bytes resets the connection, and a reset
    // can take the close frame with it before the browser reads it: read
    // and drop what the browser still sends until it closes its side.
    std::array<char, 4096> sink;
    for (int reads = 0; reads < 16; ++reads) {
      socket.read_some(asio::buffer(sink), ec);
      if (is_would_block(ec)) return true;
      if (ec) return false;
    }
    return true;
  }
};

WebSocketTransport::WebSocketTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketTransport::~WebSocketTransport() = default;

std::expected<std::unique_ptr<WebSocketTransport>, std::error_code> WebSocketTransport::listen(
    const ServerLimits& limits, const RandomSource& random) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;

  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(loopback.protocol(), ec);
  if (ec) return std::unexpected(std::error_code(ec));
  // No other program may bind the port to answer a browser in our place, nor
  // inherit the listener and hold the port after the bridge closed it.
  if (const std::error_code claimed = connection_admission::claim_port_alone(impl->acceptor.native_handle()))
    return std::unexpected(claimed);
  if (const std::error_code kept = connection_admission::keep_from_children(impl->acceptor.native_handle()))
    return std::unexpected(kept);
  impl->acceptor.bind(loopback, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  impl->acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(std::error_code(ec));

  auto token = make_uuid_v4(random);
  if (!token) return std::unexpected(token.error());
  impl->expected_query = "token=" + *token;

  const auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(std::error_code(ec));
  impl->port = local.port();
  impl->url = fmt::format("ws://{}:{}/?{}", local.address().to_string(), impl->port, impl->expected_query);
  return std::unique_ptr<WebSocketTransport>(new WebSocketTransport(std::move(impl)));
}

std::uint16_t WebSocketTransport::port() const { return impl_->port; }
const std::string& WebSocketTransport::url() const { return impl_->url; }

void WebSocketTransport::step_handshakes() { impl_->step_handshakes(); }
void WebSocketTransport::flush_rejected() { impl_->flush_closing(); }

bool WebSocketTransport::has_client() const { return impl_->client != nullptr; }

Incoming WebSocketTransport::read() {
  Connection& connection = *impl_->client;
  if (!connection.read_in_flight && !connection.message && !connection.error) connection.start_read();
  impl_->run_io();
  if (connection.message) {
    Incoming incoming{connection.message_is_text ? Incoming::Kind::Text : Incoming::Kind::Binary,
                      std::move(*connection.message)};
    connection.message.reset();
    return incoming;
  }
  if (connection.error) return Incoming{Incoming::Kind::Ended, {}};
  return Incoming{};
}

bool WebSocketTransport::fits(std::size_t size) const {
  const Connection& connection = *impl_->client;
  return connection.write_buffer.empty() || connection.write_buffer_bytes + size <= impl_->limits.max_write_buffer;
}

void WebSocketTransport::send(std::string text) {
  Connection& connection = *impl_->client;
  connection.last_sent = foundation::monotonic_now();
  connection.write_buffer_bytes += text.size();
  connection.write_buffer.push_back(std::move(text));
  if (connection.write_buffer_bytes > impl_->limits.write_buffer) {
    connection.flush();
    impl_->run_io();
  }
}

void WebSocketTransport::flush() {
  Connection& connection = *impl_->client;
  if (foundation::monotonic_now() - connection.last_sent >= impl_->limits.heartbeat_interval &&
      connection.write_buffer.empty()) {
    send(std::string(kHeartbeatText));
  }
  connection.flush();
  impl_->run_io();
}

namespace {

// A browser that went away without a close frame, as on a reload: the end
// of its socket (end of stream, reset, a write after it left).
bool peer_went_away(const boost::system::error_code& error) {
  return error == asio::error::eof || error == asio::error::connection_reset || error == asio::error::broken_pipe ||
         error == asio::error::connection_aborted;
}

}  // namespace

std::optional<Ending> WebSocketTransport::ending() const {
  const auto& error = impl_->client->error;
  if (!error) return std::nullopt;
  return Ending{error->message(), *error == websocket::error::closed, peer_went_away(*error)};
}

void WebSocketTransport::drop_client() {
  impl_->client->close();
  impl_->client.reset();
}

std::vector<std::uintptr_t> WebSocketTransport::socket_handles() const {
  std::vector<std::uintptr_t> handles{static_cast<std::uintptr_t>(impl_->acceptor.native_handle())};
  const auto add = [&](Connection& connection) {
    handles.push_back(static_cast<std::uintptr_t>(connection.socket().native_handle()));
  };
  if (impl_->client) add(*impl_->client);
  for (const auto& pending : impl_->handshakes) add(*pending.connection);
  for (const auto& entry : impl_->closing) add(*entry.connection);
  return handles;
}
std::size_t WebSocketTransport::pending_handshakes() const { return impl_->handshakes.size(); }
std::size_t WebSocketTransport::rejected_count() const { return impl_->closing.size(); }
std::size_t WebSocketTransport::write_buffer_bytes() const {
  return impl_->client ? impl_->client->write_buffer_bytes : 0;
}

}  // namespace orlenby_gui_bridge::browser::detail

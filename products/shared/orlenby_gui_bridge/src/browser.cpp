#include "orlenby_gui_bridge/browser.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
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

#include "foundation/json.hpp"
#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "handshake_stream.hpp"
#include "orlenby_gui_bridge/messages.hpp"

namespace orlenby_gui_bridge::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using foundation::MonotonicTime;
using foundation::async::Context;
using foundation::async::Future;
using foundation::async::Poll;
using quor::Json;

namespace {

using Ws = websocket::stream<detail::HandshakeStream, false>;
using TaskOutcome = std::expected<void, Json>;

// Replies and channel messages of one connection, as compact JSON text.
// Producers on any thread; the tick drains it. Bounded: a push past the limit
// marks the queue overflowed, and the tick then drops the browser.
class OutgoingQueue {
 public:
  explicit OutgoingQueue(std::size_t limit) : limit_(limit) {}

  TaskOutcome push(std::string text) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_) return std::unexpected(Json(messages::kClosedChannel));
    if (overflowed_ || bytes_ + text.size() > limit_) {
      overflowed_ = true;
      return std::unexpected(Json("GUI browser outgoing queue is full"));
    }
    bytes_ += text.size();
    items_.push_back(std::move(text));
    return {};
  }
  std::optional<std::string> pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::string text = std::move(items_.front());
    items_.pop_front();
    bytes_ -= text.size();
    return text;
  }
  bool overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
  }
  std::size_t bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  // The receiving end goes: queued values are discarded, later pushes fail.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    items_.clear();
    bytes_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> items_;
  std::size_t bytes_ = 0;
  std::size_t limit_;
  bool receiver_alive_ = true;
  bool overflowed_ = false;
};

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

  explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}

  tcp::socket& socket() { return ws.next_layer().socket(); }
  void close() {
    boost::system::error_code ignored;
    socket().close(ignored);
  }

  // ---- handshake ----
  void start_handshake(std::string expected, const ServerLimits& limits) {
    expected_query = std::move(expected);
    parser.emplace();
    parser->header_limit(16 * 1024);
    ws.read_message_max(limits.max_message);
    ws.auto_fragment(false);
    http::async_read(ws.next_layer(), handshake_buffer, *parser,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_request(ec); });
  }
  void on_request(boost::system::error_code ec) {
    if (ec) return fail_handshake(ec.message());
    const auto& request = parser->get();
    if (websocket::is_upgrade(request) &&
        !check_gui_token(std::string_view(request.target().data(), request.target().size()), expected_query)) {
      asio::async_write(socket(), asio::buffer(kForbiddenResponse.data(), kForbiddenResponse.size()),
                        [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                          self->fail_handshake(ec ? ec.message() : std::string(kInvalidToken));
                        });
      return;
    }
    // The WebSocket layer checks the upgrade and answers 101 (or its own 400).
    ws.async_accept(request, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->fail_handshake(ec.message());
      self->handshake = Handshake::Completed;
      self->parser.reset();
    });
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
  std::string expected_query;
  beast::flat_buffer handshake_buffer;
  std::optional<http::request_parser<http::empty_body>> parser;
  Handshake handshake = Handshake::Running;
  std::string handshake_error;

  beast::flat_buffer read_buffer;
  bool read_in_flight = false;
  std::optional<std::string> message;
  bool message_is_text = false;

  std::deque<std::string> write_buffer;
  std::size_t write_buffer_bytes = 0;
  bool write_in_flight = false;

  std::optional<boost::system::error_code> error;
};

// One dispatch task and whether it asked to be polled again.
struct DispatchTask {
  Future<TaskOutcome> future;
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(true);
  foundation::async::Waker waker;
};

struct Client {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<OutgoingQueue> queue;
  std::optional<std::string> pending;
  std::shared_ptr<const BrowserCommandTable> table;
  std::shared_ptr<const int> alive = std::make_shared<const int>(0);
  std::vector<DispatchTask> tasks;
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
};

// The task of one Invoke: runs the command (after the channel check for a
// subscription), then queues the reply.
Future<TaskOutcome> dispatch_invoke(messages::Invoke invoke, std::optional<BrowserCommand> found,
                                    std::shared_ptr<OutgoingQueue> queue, std::weak_ptr<const int> alive) {
  struct State {
    messages::Invoke invoke;
    std::optional<BrowserCommand> found;
    std::shared_ptr<OutgoingQueue> queue;
    std::weak_ptr<const int> alive;
    Future<quor::CommandResult> body;
    std::optional<quor::CommandResult> outcome;
    bool started = false;
  };
  auto state = std::make_shared<State>(
      State{std::move(invoke), std::move(found), std::move(queue), std::move(alive), {}, std::nullopt, false});
  return foundation::async::poll_fn([state](Context& cx) -> Poll<TaskOutcome> {
    State& s = *state;
    if (!s.started) {
      s.started = true;
      if (!s.found) {
        s.outcome = std::unexpected(Json(messages::kCommandUnavailable));
      } else {
        quor::UnifiedCall call{s.invoke.command, std::move(s.invoke.args), quor::WeakWebView(), nullptr,
                               s.alive,          s.invoke.raw_args};
        if (s.found->uses_channel) {
          auto channel_id = messages::read_channel_argument(call.args);
          if (!channel_id) {
            s.outcome = std::unexpected(std::move(channel_id.error()));
          } else {
            quor::ChannelMessageSender sender(
                [queue = s.queue, alive = s.alive, id = *channel_id](const Json& message) -> std::expected<void, Json> {
                  if (alive.expired()) return std::unexpected(Json(messages::kGuiDisconnected));
                  try {
                    return queue->push(messages::channel_message_text(id, message));
                  } catch (const nlohmann::json::exception& e) {
                    return std::unexpected(Json(e.what()));
                  }
                });
            call.open_channel = [sender, id = *channel_id](std::string_view) {
              return std::expected<std::pair<quor::ChannelMessageSender, std::uint32_t>, Json>(std::pair{sender, id});
            };
          }
        }
        if (!s.outcome) s.body = s.found->command->run(std::move(call));
        s.found.reset();
      }
    }
    if (!s.outcome) {
      auto polled = s.body.poll(cx);
      if (polled.is_pending()) return foundation::async::pending;
      s.outcome = std::move(polled).value();
    }
    const bool is_error = !s.outcome->has_value();
    const Json& value = is_error ? s.outcome->error() : **s.outcome;
    std::string reply;
    try {
      reply = messages::reply_text(s.invoke.id, is_error, value);
    } catch (const nlohmann::json::exception& e) {
      // A value the writer refuses (text that is not UTF-8) is answered with the writer's error.
      reply = messages::reply_text(s.invoke.id, true, Json(e.what()));
    }
    return s.queue->push(std::move(reply));
  });
}

bool is_would_block(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

struct BrowserServer::Impl {
  // Declared first: the io_context outlives every socket and handler.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string plugin_id;
  std::string expected_query;
  std::string url;
  std::uint16_t port = 0;
  CommandTableProvider provider;
  ServerLimits limits;
  std::optional<Client> client;
  std::deque<PendingHandshake> handshakes;  // oldest first
  std::vector<ClosingConnection> closing;
  std::optional<connection_file::StaleRecordSweep> sweep;
  // Released last: the file goes after the port has closed.
  std::optional<connection_file::ConnectionFile> file;

  ~Impl() {
    if (client) client->connection->close();
    for (auto& pending : handshakes) pending.connection->close();
    for (auto& entry : closing) entry.connection->close();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    client.reset();
    handshakes.clear();
    closing.clear();
    sweep.reset();
    // Lets the aborted handlers finish before the sockets go.
    io.restart();
    io.poll();
    file.reset();
  }

  void run_io() {
    if (io.stopped()) io.restart();
    io.poll();
  }

  void tick() {
    if (client) serve_client();
    step_handshakes();
    flush_closing();
    if (sweep && sweep->step()) sweep.reset();
  }

  // ---- A: the connected browser ----
  void serve_client() {
    if (!read_messages()) return;
    if (!run_tasks()) return;
    if (!write_messages()) return;
    client->connection->flush();
    run_io();
    if (client->connection->error) end_client(*client->connection->error);
  }

  // False when the connection ended.
  bool read_messages() {
    Connection& connection = *client->connection;
    for (int attempt = 0; attempt < limits.reads_per_tick; ++attempt) {
      if (!connection.read_in_flight && !connection.message && !connection.error) connection.start_read();
      run_io();
      if (connection.message) {
        std::string text = std::move(*connection.message);
        connection.message.reset();
        if (!connection.message_is_text) continue;  // binary messages are ignored
        if (!take_invoke(text)) return false;
        continue;
      }
      if (connection.error) {
        end_client(*connection.error);
        return false;
      }
      break;  // nothing more to read now
    }
    return true;
  }

  bool take_invoke(std::string_view text) {
    auto invoke = messages::parse_invoke(text);
    if (!invoke) {
      end_client_with("invalid data: " + invoke.error(), false);
      return false;
    }
    std::optional<BrowserCommand> found = client->table ? client->table->lookup(invoke->command) : std::nullopt;
    DispatchTask task;
    task.future = dispatch_invoke(std::move(*invoke), std::move(found), client->queue, client->alive);
    task.waker = foundation::async::Waker::from_fn([ready = std::weak_ptr(task.ready)] {
      if (auto flag = ready.lock()) flag->store(true);
    });
    client->tasks.push_back(std::move(task));
    return true;
  }

  bool run_tasks() {
    for (int pass = 0; pass < limits.task_passes_per_tick; ++pass) {
      bool finished_one = false;
      auto& tasks = client->tasks;
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!tasks[i].ready->exchange(false)) continue;
        Context cx(tasks[i].waker);
        auto polled = tasks[i].future.poll(cx);
        if (polled.is_pending()) continue;
        TaskOutcome outcome = std::move(polled).value();
        tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(i));
        if (!outcome) {
          // A reply that did not fit: the browser stopped reading.
          end_client_with(
              client->queue->overflowed() ? queue_overflow_reason() : foundation::json::write(outcome.error()), false);
          return false;
        }
        finished_one = true;
        break;
      }
      if (!finished_one) break;
    }
    return true;
  }

  std::string queue_overflow_reason() const {
    return fmt::format("outgoing queue exceeded {} bytes", limits.max_outgoing_queue);
  }

  bool write_messages() {
    Client& c = *client;
    if (c.queue->overflowed()) {
      end_client_with(queue_overflow_reason(), false);
      return false;
    }
    Connection& connection = *c.connection;
    while (true) {
      std::optional<std::string> text = std::move(c.pending);
      c.pending.reset();
      if (!text) text = c.queue->pop();
      if (!text) break;
      // An empty buffer takes any message, so one larger than the limit cannot wedge the connection.
      if (!connection.write_buffer.empty() && connection.write_buffer_bytes + text->size() > limits.max_write_buffer) {
        c.pending = std::move(text);
        break;
      }
      connection.write_buffer_bytes += text->size();
      connection.write_buffer.push_back(std::move(*text));
      if (connection.write_buffer_bytes > limits.write_buffer) {
        connection.flush();
        run_io();
      }
      if (connection.error) {
        end_client(*connection.error);
        return false;
      }
    }
    return true;
  }

  void end_client(const boost::system::error_code& ec) {
    end_client_with(ec.message(), ec == websocket::error::closed);
  }

  void end_client_with(const std::string& text, bool closed_by_peer) {
    if (closed_by_peer) {
      JLOG_DEBUG(kLogTarget, "GUI browser connection closed: {}", text);
    } else {
      JLOG_WARN(kLogTarget, "GUI browser connection dropped: {}", foundation::text::escape_for_log(text));
    }
    Client& c = *client;
    c.table.reset();
    c.alive.reset();
    c.connection->close();
    c.queue->close_receiver();
    c.pending.reset();
    c.tasks.clear();
    client.reset();
  }

  // ---- B: the handshakes ----
  // Every waiting connection is taken up at once and handshakes proceed side
  // by side, each with its own time limit: a connection that stays silent or
  // dribbles its request holds up no other.
  void step_handshakes() {
    accept_waiting();
    drop_timed_out_handshakes();
    if (handshakes.empty()) return;
    run_io();
    std::erase_if(handshakes, [this](PendingHandshake& pending) {
      Connection& connection = *pending.connection;
      switch (connection.handshake) {
        case Connection::Handshake::Running:
          return false;
        case Connection::Handshake::Failed:
          JLOG_DEBUG(kLogTarget, "GUI browser handshake failed: {}",
                     foundation::text::escape_for_log(connection.handshake_error));
          connection.close();
          return true;
        case Connection::Handshake::Completed:
          if (client) {
            reject(std::move(pending.connection));
          } else {
            admit(std::move(pending.connection));
          }
          return true;
      }
      return false;
    });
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

  // Accepts what waits in the listen queue, at most max_pending_handshakes
  // per tick. With that many pending, the oldest makes room: whoever floods
  // the port can only push out their own earlier connections, while a
  // browser's handshake completes in the tick that accepts it.
  void accept_waiting() {
    const std::size_t limit = std::max<std::size_t>(limits.max_pending_handshakes, 1);
    for (std::size_t accepted = 0; accepted < limit; ++accepted) {
      auto connection = accept_one();
      if (!connection) return;
      if (handshakes.size() >= limit) {
        JLOG_DEBUG(kLogTarget, "GUI browser handshake dropped: {} handshakes pending", handshakes.size());
        handshakes.front().connection->close();
        handshakes.pop_front();
      }
      handshakes.push_back(PendingHandshake{std::move(connection), foundation::monotonic_now()});
    }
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
    // Replies are small and latency matters more than segment count.
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->start_handshake(expected_query, limits);
    return connection;
  }

  void admit(std::shared_ptr<Connection> connection) {
    Client c;
    c.connection = std::move(connection);
    c.queue = std::make_shared<OutgoingQueue>(limits.max_outgoing_queue);
    c.table = provider ? provider() : nullptr;
    client = std::move(c);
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

  // ---- C: rejected connections ----
  void flush_closing() {
    std::erase_if(closing, [this](ClosingConnection& entry) {
      const bool keep = flush_closing_connection(entry);
      if (!keep) entry.connection->close();
      return !keep;
    });
  }

  bool flush_closing_connection(ClosingConnection& entry) {
    if (foundation::monotonic_now() - entry.queued_at > limits.closing_timeout) return false;
    if (entry.written >= entry.frame.size()) return false;
    boost::system::error_code ec;
    entry.written += entry.connection->socket().write_some(
        asio::buffer(entry.frame.data() + entry.written, entry.frame.size() - entry.written), ec);
    if (is_would_block(ec)) return true;
    if (ec) return false;
    return entry.written < entry.frame.size();
  }
};

BrowserServer::BrowserServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BrowserServer::~BrowserServer() = default;

std::expected<std::unique_ptr<BrowserServer>, std::error_code> BrowserServer::start(std::string plugin_id,
                                                                                    CommandTableProvider provider,
                                                                                    ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->plugin_id = std::move(plugin_id);
  impl->provider = std::move(provider);
  impl->limits = options.limits;

  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(loopback.protocol(), ec);
  if (!ec) impl->acceptor.bind(loopback, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  impl->acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(std::error_code(ec));

  auto token = make_uuid_v4(options.random);
  if (!token) return std::unexpected(token.error());
  impl->expected_query = "token=" + *token;

  const auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(std::error_code(ec));
  impl->port = local.port();
  impl->url = fmt::format("ws://{}:{}/?{}", local.address().to_string(), impl->port, impl->expected_query);
  JLOG_INFO(kLogTarget, "GUI browser bridge [{}]: {}", impl->plugin_id, redacted_url(impl->url));

  if (options.connection_folder) {
    const connection_file::ConnectionInfo info{static_cast<std::uint32_t>(::getpid()), impl->plugin_id, impl->port,
                                               impl->url};
    auto written = connection_file::ConnectionFile::write(*options.connection_folder, info);
    if (written) {
      JLOG_INFO(kLogTarget, "GUI browser bridge [{}]: connection file {}", impl->plugin_id,
                foundation::text::escape_for_log(written->path().string()));
      impl->file.emplace(std::move(*written));
      impl->sweep.emplace(*options.connection_folder, connection_file::file_name(info));
    } else {
      JLOG_WARN(kLogTarget, "Failed to write GUI browser connection file: {}", written.error().message());
    }
  }
  return std::unique_ptr<BrowserServer>(new BrowserServer(std::move(impl)));
}

void BrowserServer::poll() {
  try {
    impl_->tick();
  } catch (const std::exception& e) {
    // A command body that throws costs its browser the connection, not the host its loop.
    if (impl_->client) {
      impl_->end_client_with(std::string("unexpected failure: ") + e.what(), false);
    } else {
      JLOG_ERROR(kLogTarget, "GUI browser bridge tick failed: {}", foundation::text::escape_for_log(e.what()));
    }
  }
}
std::uint16_t BrowserServer::port() const { return impl_->port; }
const std::string& BrowserServer::url() const { return impl_->url; }
std::optional<std::filesystem::path> BrowserServer::connection_file_path() const {
  if (!impl_->file) return std::nullopt;
  return impl_->file->path();
}
bool BrowserServer::has_client() const { return impl_->client.has_value(); }
bool BrowserServer::handshake_pending() const { return !impl_->handshakes.empty(); }
std::size_t BrowserServer::pending_handshakes() const { return impl_->handshakes.size(); }
std::size_t BrowserServer::closing_count() const { return impl_->closing.size(); }
std::size_t BrowserServer::task_count() const { return impl_->client ? impl_->client->tasks.size() : 0; }
std::size_t BrowserServer::outgoing_bytes() const {
  if (!impl_->client) return 0;
  const Client& c = *impl_->client;
  return c.queue->bytes() + (c.pending ? c.pending->size() : 0) + c.connection->write_buffer_bytes;
}

std::expected<BrowserBridge, std::error_code> BrowserBridge::start(const std::shared_ptr<run_loop::RunLoop>& loop,
                                                                   std::string plugin_id, CommandTableProvider provider,
                                                                   ServerOptions options) {
  auto server = BrowserServer::start(std::move(plugin_id), std::move(provider), std::move(options));
  if (!server) return std::unexpected(server.error());
  std::shared_ptr<BrowserServer> state(std::move(*server));
  run_loop_timer::Timer timer(kTickInterval, [state] { state->poll(); });
  timer.start(loop);
  return BrowserBridge(std::move(timer));
}

}  // namespace orlenby_gui_bridge::browser

// The browser command road: the connected browser's messages become Invoke
// tasks that run the command table's commands; their replies and channel
// messages go out through a bounded queue. The sockets, handshakes and
// framing are the WebSocket transport's (websocket_transport.hpp); this file
// only decides what the messages mean.
#include "orlenby_gui_bridge/browser.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/json.hpp"
#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "orlenby_gui_bridge/messages.hpp"
#include "websocket_transport.hpp"

namespace orlenby_gui_bridge::browser {

using foundation::async::Context;
using foundation::async::Future;
using foundation::async::Poll;
using quor::Json;

namespace {

using TaskOutcome = std::expected<void, Json>;

// An early tick asked for from any thread: a task that became ready or a
// channel message queued by another thread is served when the loop next runs
// instead of at the next timer tick. Requests between two ticks post once;
// those made by the tick itself (its own replies) need none.
class EarlyTick {
 public:
  // Before the first request; `post` (any thread) makes the loop run a tick soon.
  void set(std::function<void()> post) { post_ = std::move(post); }
  void request() {
    if (!post_ || std::this_thread::get_id() == ticking_.load()) return;
    if (!requested_.exchange(true)) post_();
  }

  // Marks the calling thread as running a tick for as long as it lives; a
  // request made after it began posts again.
  class Ticking {
   public:
    explicit Ticking(EarlyTick& early) : early_(early) {
      early_.requested_.store(false);
      early_.ticking_.store(std::this_thread::get_id());
    }
    ~Ticking() { early_.ticking_.store(std::thread::id()); }
    Ticking(const Ticking&) = delete;
    Ticking& operator=(const Ticking&) = delete;

   private:
    EarlyTick& early_;
  };

 private:
  std::function<void()> post_;
  std::atomic<bool> requested_{false};
  std::atomic<std::thread::id> ticking_{};
};

// Replies and channel messages of one connection, as compact JSON text.
// Producers on any thread; the tick drains it. Bounded: a push past the limit
// marks the queue overflowed, and the tick then drops the browser.
class OutgoingQueue {
 public:
  OutgoingQueue(std::size_t limit, std::shared_ptr<EarlyTick> early_tick)
      : limit_(limit), early_tick_(std::move(early_tick)) {}

  TaskOutcome push(std::string text) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return std::unexpected(Json(messages::kClosedChannel));
      if (overflowed_ || bytes_ + text.size() > limit_) {
        overflowed_ = true;
        return std::unexpected(Json("GUI browser outgoing queue is full"));
      }
      bytes_ += text.size();
      items_.push_back(std::move(text));
    }
    early_tick_->request();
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
  std::shared_ptr<EarlyTick> early_tick_;
  bool receiver_alive_ = true;
  bool overflowed_ = false;
};

// One dispatch task and whether it asked to be polled again.
struct DispatchTask {
  Future<TaskOutcome> future;
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(true);
  foundation::async::Waker waker;
};

// The command side of the connected browser; the transport holds its socket.
struct Client {
  std::shared_ptr<OutgoingQueue> queue;
  std::optional<std::string> pending;
  std::shared_ptr<const BrowserCommandTable> table;
  std::shared_ptr<const int> alive = std::make_shared<const int>(0);
  std::vector<DispatchTask> tasks;
  // What the commands asked to run when this connection ends.
  std::shared_ptr<std::vector<std::function<void()>>> at_end = std::make_shared<std::vector<std::function<void()>>>();
};

// Runs a callback when the connection ends, or at once when it has.
quor::ConnectionEndHook connection_end_hook(std::weak_ptr<std::vector<std::function<void()>>> at_end) {
  return [at_end = std::move(at_end)](std::function<void()> callback) {
    if (auto list = at_end.lock()) {
      list->push_back(std::move(callback));
    } else {
      callback();
    }
  };
}

// The task of one Invoke: runs the command (after the channel check for a
// subscription), then queues the reply.
Future<TaskOutcome> dispatch_invoke(messages::Invoke invoke, std::optional<BrowserCommand> found,
                                    std::shared_ptr<OutgoingQueue> queue, std::weak_ptr<const int> alive,
                                    quor::ConnectionEndHook at_end) {
  struct State {
    messages::Invoke invoke;
    std::optional<BrowserCommand> found;
    std::shared_ptr<OutgoingQueue> queue;
    std::weak_ptr<const int> alive;
    quor::ConnectionEndHook at_end;
    Future<quor::CommandResult> body;
    std::optional<quor::CommandResult> outcome;
    bool started = false;
  };
  auto state = std::make_shared<State>(State{std::move(invoke),
                                             std::move(found),
                                             std::move(queue),
                                             std::move(alive),
                                             std::move(at_end),
                                             {},
                                             std::nullopt,
                                             false});
  return foundation::async::poll_fn([state](Context& cx) -> Poll<TaskOutcome> {
    State& s = *state;
    if (!s.started) {
      s.started = true;
      if (!s.found) {
        s.outcome = std::unexpected(Json(messages::kCommandUnavailable));
      } else {
        quor::UnifiedCall call{s.invoke.command, std::move(s.invoke.args), quor::WeakWebView(), nullptr,
                               s.alive,          s.invoke.raw_args,        std::move(s.at_end)};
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
    // The reply's value moves into the reply: a listing's copy would cost as much as its writing.
    Json value = is_error ? std::move(s.outcome->error()) : std::move(**s.outcome);
    std::string reply;
    try {
      reply = messages::reply_text(s.invoke.id, is_error, std::move(value));
    } catch (const nlohmann::json::exception& e) {
      // A value the writer refuses (text that is not UTF-8) is answered with the writer's error.
      reply = messages::reply_text(s.invoke.id, true, Json(e.what()));
    }
    return s.queue->push(std::move(reply));
  });
}

}  // namespace

struct BrowserServer::Impl {
  std::unique_ptr<detail::WebSocketTransport> transport;
  std::string plugin_id;
  CommandTableProvider provider;
  ServerLimits limits;
  std::optional<Client> client;
  std::optional<connection_file::StaleRecordSweep> sweep;
  std::shared_ptr<EarlyTick> early_tick = std::make_shared<EarlyTick>();
  // Released last: the file goes after the port has closed.
  std::optional<connection_file::ConnectionFile> file;

  ~Impl() {
    client.reset();
    transport.reset();
    sweep.reset();
    file.reset();
  }

  void tick() {
    const EarlyTick::Ticking ticking(*early_tick);
    if (client) serve_client();
    transport->step_handshakes();
    if (transport->has_client() && !client) admit();
    transport->flush_rejected();
    if (sweep && sweep->step()) sweep.reset();
  }

  // The transport's newly connected browser gets its queue and command table.
  void admit() {
    Client c;
    c.queue = std::make_shared<OutgoingQueue>(limits.max_outgoing_queue, early_tick);
    c.table = provider ? provider() : nullptr;
    client = std::move(c);
  }

  // ---- the connected browser ----
  void serve_client() {
    if (!read_messages()) return;
    if (!run_tasks()) return;
    if (!write_messages()) return;
    transport->flush();
    if (auto ending = transport->ending()) end_client(*ending);
  }

  // False when the connection ended.
  bool read_messages() {
    for (int attempt = 0; attempt < limits.reads_per_tick; ++attempt) {
      detail::Incoming incoming = transport->read();
      switch (incoming.kind) {
        case detail::Incoming::Kind::Text:
          if (!take_invoke(incoming.text)) return false;
          continue;
        case detail::Incoming::Kind::Binary:
          continue;  // binary messages are ignored
        case detail::Incoming::Kind::Ended:
          end_client(*transport->ending());
          return false;
        case detail::Incoming::Kind::Nothing:
          break;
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
    task.future = dispatch_invoke(std::move(*invoke), std::move(found), client->queue, client->alive,
                                  connection_end_hook(client->at_end));
    task.waker =
        foundation::async::Waker::from_fn([ready = std::weak_ptr(task.ready), early_tick = std::weak_ptr(early_tick)] {
          if (auto flag = ready.lock()) flag->store(true);
          if (auto early = early_tick.lock()) early->request();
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
    while (true) {
      std::optional<std::string> text = std::move(c.pending);
      c.pending.reset();
      if (!text) text = c.queue->pop();
      if (!text) break;
      if (!transport->fits(text->size())) {
        c.pending = std::move(text);
        break;
      }
      transport->send(std::move(*text));
      if (auto ending = transport->ending()) {
        end_client(*ending);
        return false;
      }
    }
    return true;
  }

  void end_client(const detail::Ending& ending) {
    end_client_with(ending.reason, ending.closed_by_peer, ending.peer_went_away);
  }

  void end_client_with(const std::string& text, bool closed_by_peer, bool peer_went_away = false) {
    if (closed_by_peer) {
      JLOG_DEBUG(kLogTarget, "GUI browser connection closed: {}", text);
    } else if (peer_went_away) {
      JLOG_INFO(kLogTarget, "GUI browser connection closed: {}", foundation::text::escape_for_log(text));
    } else {
      JLOG_WARN(kLogTarget, "GUI browser connection dropped: {}", foundation::text::escape_for_log(text));
    }
    Client& c = *client;
    c.table.reset();
    c.alive.reset();
    transport->drop_client();
    c.queue->close_receiver();
    c.pending.reset();
    c.tasks.clear();
    const auto at_end = std::exchange(c.at_end, nullptr);
    client.reset();
    for (const auto& callback : *at_end) callback();
  }
};

BrowserServer::BrowserServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BrowserServer::~BrowserServer() = default;

std::expected<std::unique_ptr<BrowserServer>, std::error_code> BrowserServer::start(std::string plugin_id,
                                                                                    CommandTableProvider provider,
                                                                                    ServerOptions options) {
  auto transport = detail::WebSocketTransport::listen(options.limits, options.random);
  if (!transport) return std::unexpected(transport.error());
  auto impl = std::make_unique<Impl>();
  impl->transport = std::move(*transport);
  impl->plugin_id = std::move(plugin_id);
  impl->provider = std::move(provider);
  impl->limits = options.limits;
  JLOG_INFO(kLogTarget, "GUI browser bridge [{}]: {}", impl->plugin_id, redacted_url(impl->transport->url()));

  if (options.connection_folder) {
    const connection_file::ConnectionInfo info{connection_file::current_process_id(), impl->plugin_id,
                                               impl->transport->port(), impl->transport->url()};

    auto written = connection_file::ConnectionFile::write(*options.connection_folder, info);
    if (written) {
      JLOG_INFO(kLogTarget, "GUI browser bridge [{}]: connection file {}", impl->plugin_id,
                foundation::text::escape_for_log(written->path().string()));
      // The sweep's folder is read before the record moves into its guard.
      // Its first step runs now (it never waits): a run killed before its
      // first tick has still removed the records of runs that are gone.
      impl->sweep.emplace(written->path().parent_path(), connection_file::file_name(info));
      impl->file.emplace(std::move(*written));
      if (impl->sweep->step()) impl->sweep.reset();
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
std::uint16_t BrowserServer::port() const { return impl_->transport->port(); }
const std::string& BrowserServer::url() const { return impl_->transport->url(); }
std::optional<std::filesystem::path> BrowserServer::connection_file_path() const {
  if (!impl_->file) return std::nullopt;
  return impl_->file->path();
}
void BrowserServer::set_early_tick(std::function<void()> post) { impl_->early_tick->set(std::move(post)); }
bool BrowserServer::has_client() const { return impl_->client.has_value(); }
bool BrowserServer::handshake_pending() const { return impl_->transport->pending_handshakes() != 0; }
std::size_t BrowserServer::pending_handshakes() const { return impl_->transport->pending_handshakes(); }
std::size_t BrowserServer::closing_count() const { return impl_->transport->rejected_count(); }
std::size_t BrowserServer::task_count() const { return impl_->client ? impl_->client->tasks.size() : 0; }
std::size_t BrowserServer::outgoing_bytes() const {
  if (!impl_->client) return 0;
  const Client& c = *impl_->client;
  return c.queue->bytes() + (c.pending ? c.pending->size() : 0) + impl_->transport->write_buffer_bytes();
}

std::expected<BrowserBridge, std::error_code> BrowserBridge::start(const std::shared_ptr<run_loop::RunLoop>& loop,
                                                                   std::string plugin_id, CommandTableProvider provider,
                                                                   ServerOptions options) {
  auto server = BrowserServer::start(std::move(plugin_id), std::move(provider), std::move(options));
  if (!server) return std::unexpected(server.error());
  std::shared_ptr<BrowserServer> state(std::move(*server));
  state->set_early_tick([sender = loop->new_sender(), weak = std::weak_ptr(state)] {
    (void)sender.send([weak] {
      if (auto server = weak.lock()) server->poll();
    });
  });
  run_loop_timer::Timer timer(kTickInterval, [state] { state->poll(); });
  timer.start(loop);
  return BrowserBridge(std::move(timer));
}

}  // namespace orlenby_gui_bridge::browser

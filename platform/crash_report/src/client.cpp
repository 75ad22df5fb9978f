/*
 * Carries an event from the capturing thread to a transport. capture_message layers the
 * process-wide scope and then the calling thread's scopes onto a new event and passes it to the
 * current client, so init must have bound one first. capture_event fills gaps, runs the processors
 * and the hook, serialises the result and queues it for the worker thread, which does the sending.
 * The hub and each worker have their own mutex, and closing a client ends its queue for good.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "crash_report/crash_report.hpp"

namespace crash_report {

// ---- DSN ----

std::expected<Dsn, std::string> Dsn::parse(std::string_view text) {
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected("missing scheme");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return std::unexpected("unsupported scheme");
  std::string_view rest = text.substr(scheme_end + 3);
  const auto at = rest.find('@');
  if (at == std::string_view::npos || at == 0) return std::unexpected("missing public key");
  dsn.public_key = std::string(rest.substr(0, at));
  // A key written as "key:secret" keeps only the part before the colon.
  if (dsn.public_key.find(':') != std::string::npos) dsn.public_key.resize(dsn.public_key.find(':'));
  rest = rest.substr(at + 1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected("missing project id");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash + 1);
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    // Five digits at most keep value at or below 99999, so it cannot overflow before the range
    // check.
    if (port.empty() || port.size() > 5) return std::unexpected("invalid port");
    for (char c : port) {
      if (c < '0' || c > '9') return std::unexpected("invalid port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::unexpected("invalid port");
    dsn.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::unexpected("missing host");
  dsn.host = std::string(authority);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The last segment is the project and what precedes it the path: "a/b/42/" gives path "a/b" and
  // project "42", while "42" alone leaves the path empty.
  const auto last = path.rfind('/');
  const std::string_view project = last == std::string_view::npos ? path : path.substr(last + 1);
  if (project.empty()) return std::unexpected("missing project id");
  for (char c : project) {
    if (c < '0' || c > '9') return std::unexpected("invalid project id");
  }
  dsn.project_id = std::string(project);
  dsn.path = last == std::string_view::npos ? std::string() : std::string(path.substr(0, last));
  return dsn;
}

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (port) url += fmt::format(":{}", *port);
  url += "/";
  if (!path.empty()) url += path + "/";
  return url + "api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header() const {
  return "Sentry sentry_version=7, sentry_client=vantrel-crash-report/1.0, sentry_key=" + public_key;
}

// ---- Scope ----

void Scope::set_tag(std::string key, std::string value) { tags_[std::move(key)] = std::move(value); }
void Scope::set_extra(std::string key, Value value) { extra_[std::move(key)] = std::move(value); }
void Scope::set_fingerprint(std::vector<std::string> fingerprint) { fingerprint_ = std::move(fingerprint); }

// Tags and extras merge key by key, but a fingerprint replaces the event's whole list, and only if
// one was set.
void Scope::apply_to(Event& event) const {
  for (const auto& [key, value] : tags_) event.tags[key] = value;
  for (const auto& [key, value] : extra_) event.extra[key] = value;
  if (fingerprint_) event.fingerprint = *fingerprint_;
}

// ---- Client ----

// The sending thread and its queue; shared with the thread, so a close that
// gives up can leave the thread to finish on its own.
struct Client::Worker {
  std::shared_ptr<Transport> transport;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  // True from taking an envelope off the queue until its send ends; without it close would take an
  // empty queue for a finished one while the last send still runs.
  bool sending = false;
  bool stop = false;
  std::optional<bool> close_outcome;
  std::thread thread;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || !queue.empty(); });
      // An empty queue here means stop was set, since the wait ends for no other reason.
      if (queue.empty()) return;
      std::string envelope = std::move(queue.front());
      queue.pop_front();
      sending = true;
      // Sending without the lock lets other threads queue events, and lets close time out, while a
      // transport blocks.
      lock.unlock();
      try {
        transport->send(envelope);
      } catch (...) {
        // A failing transport loses this envelope only.
      }
      lock.lock();
      sending = false;
      changed.notify_all();
    }
  }
};

namespace {

// Two 64-bit draws of 16 padded hex digits each make the 32 digits; a generator per thread needs
// no lock.
std::string new_event_id() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", generator(), generator());
}

double unit_random() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) {
  // A null worker_ is what marks the client as disabled in the other members.
  if (!options_.dsn) return;
  auto worker = std::make_shared<Worker>();
  worker->transport = options_.transport ? options_.transport : make_http_transport(*options_.dsn);
  // The lambda holds its own share of the worker, so the thread can outlive the Client after a
  // detach.
  worker->thread = std::thread([worker] { worker->run(); });
  worker_ = std::move(worker);
}

Client::~Client() {
  if (worker_) close(options_.shutdown_timeout);
}

bool Client::is_enabled() const noexcept { return worker_ != nullptr; }

std::optional<std::string> Client::capture_event(Event event) {
  if (!worker_) return std::nullopt;
  // A rate of 0.25 keeps the draws below 0.25, about a quarter of the events; 0 drops them all,
  // and 1.0 skips the draw.
  if (options_.sample_rate < 1.0 && unit_random() >= options_.sample_rate) return std::nullopt;
  if (event.event_id.empty()) event.event_id = new_event_id();
  if (event.timestamp.time_since_epoch().count() == 0) event.timestamp = std::chrono::system_clock::now();
  if (!event.release) event.release = options_.release;
  if (!event.environment) event.environment = options_.environment;
  // The excess is cut from the front: 103 breadcrumbs with a limit of 100 lose the first three.
  if (event.breadcrumbs.size() > options_.max_breadcrumbs) {
    event.breadcrumbs.erase(event.breadcrumbs.begin(),
                            event.breadcrumbs.end() - static_cast<std::ptrdiff_t>(options_.max_breadcrumbs));
  }
  for (const EventProcessor& processor : options_.event_processors) {
    if (processor) processor(event);
  }
  if (options_.before_send) {
    std::optional<Event> kept = options_.before_send(std::move(event));
    if (!kept) return std::nullopt;
    event = std::move(*kept);
  }
  // Read after the processors and the hook, which may change the id, so the caller gets the one
  // that is sent.
  std::string id = event.event_id;
  std::string envelope = event_envelope(event);
  {
    std::lock_guard lock(worker_->mutex);
    // Checked under the same lock as the push, so nothing enters the queue once close has set stop
    // and cleared it.
    if (worker_->stop) return std::nullopt;
    worker_->queue.push_back(std::move(envelope));
  }
  worker_->changed.notify_all();
  return id;
}

bool Client::close(std::chrono::milliseconds timeout) {
  if (!worker_) return true;
  std::unique_lock lock(worker_->mutex);
  if (worker_->close_outcome) return *worker_->close_outcome;
  const bool drained =
      worker_->changed.wait_for(lock, timeout, [&] { return worker_->queue.empty() && !worker_->sending; });
  worker_->stop = true;
  // After a timeout this discards the envelopes not yet started, so the thread ends after its
  // current send.
  worker_->queue.clear();
  worker_->close_outcome = drained;
  // The thread needs this mutex to see stop and return; joining with it held would deadlock.
  lock.unlock();
  worker_->changed.notify_all();
  if (drained) {
    worker_->thread.join();
  } else {
    // The thread still owns its share of the worker and ends after the send it is in.
    worker_->thread.detach();
  }
  return drained;
}

// ---- Hub ----

namespace {

struct Hub {
  std::mutex mutex;
  ClientHandle client;
  Scope scope;
};

Hub& hub() {
  // Never deleted, so the hub stays usable while other static objects are destroyed at exit.
  static auto* instance = new Hub();
  return *instance;
}

thread_local std::vector<Scope> t_scopes;

}  // namespace

ClientHandle init(ClientOptions options) {
  auto client = std::make_shared<Client>(std::move(options));
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  h.client = client;
  return client;
}

ClientHandle current_client() {
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  return h.client;
}

void unbind(const ClientHandle& client) {
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  // The comparison keeps a late unbind of an old client from removing a newer one.
  if (h.client == client) h.client.reset();
}

void configure_scope(const std::function<void(Scope&)>& configure) {
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  if (!h.client) return;
  // Runs with the hub's mutex held, so the callback must not call init, capture_message or any
  // other function that locks the hub.
  configure(h.scope);
}

void with_scope(const std::function<void(Scope&)>& configure, const std::function<void()>& body) {
  t_scopes.emplace_back();
  // The destructor pops the scope even when configure or body throws.
  struct Pop {
    ~Pop() { t_scopes.pop_back(); }
  } pop;
  // The callback must not open a nested with_scope: growing t_scopes could move the Scope it was
  // given.
  configure(t_scopes.back());
  body();
}

std::optional<std::string> capture_message(std::string_view message, Level level) {
  ClientHandle client;
  Event event;
  {
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    if (!h.client) return std::nullopt;
    // The copied handle keeps the client alive and lets the capture run after the hub's lock is
    // released, so processors may use the hub.
    client = h.client;
    h.scope.apply_to(event);
  }
  // Outermost first, so for a tag set at several levels the innermost value wins.
  for (const Scope& scope : t_scopes) scope.apply_to(event);
  event.level = level;
  event.message = std::string(message);
  return client->capture_event(std::move(event));
}

void reset_hub_for_testing() {
  Hub& h = hub();
  std::lock_guard lock(h.mutex);
  h.client.reset();
  h.scope = Scope();
}

}  // namespace crash_report

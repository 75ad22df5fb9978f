// The project's own client for the crash-report (Sentry) protocol: DSN
// parsing, a process-wide current client with a session scope and per-event
// scopes, message capture, event processors, a before-send hook and
// transports (HTTP over libcurl loaded on first use, in memory, blocking for
// tests).
//
// Threads: every free function and Client member may be called from any
// thread. Events are serialised on the capturing thread and handed to the
// client's own sending thread. The DSN is never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace crash_report {

inline constexpr std::string_view kLogTarget = "crash_report";

// scheme://public_key@host[:port]/[path/]project_id
struct Dsn {
  std::string scheme;  // "https" or "http"
  std::string public_key;
  std::string host;
  std::optional<std::uint16_t> port{};
  std::string path;  // without leading or trailing '/'; may be empty
  std::string project_id;

  // The error text never repeats the DSN.
  static std::expected<Dsn, std::string> parse(std::string_view text);
  // scheme://host[:port]/[path/]api/<project_id>/envelope/
  std::string envelope_url() const;
  // "Sentry sentry_version=7, sentry_client=..., sentry_key=<public_key>"
  std::string auth_header() const;
};

enum class Level : std::uint8_t { debug, info, warning, error, fatal };
std::string_view level_name(Level level) noexcept;

// Extra values are JSON strings or numbers.
using Value = std::variant<std::string, std::int64_t, std::uint64_t, double>;

struct Frame {
  std::optional<std::string> function{};
  std::optional<std::string> filename{};
  std::optional<std::string> abs_path{};
  std::optional<std::string> package{};  // the module file holding the frame
  std::uint64_t instruction_addr = 0;
};

struct Stacktrace {
  std::vector<Frame> frames;  // oldest call first, as the protocol orders them
};

struct Exception {
  std::string type;
  std::string value;
  std::optional<Stacktrace> stacktrace{};
};

struct Thread {
  std::uint64_t id = 0;
  std::optional<std::string> name{};
  std::optional<Stacktrace> stacktrace{};
};

// One loaded module.
struct DebugImage {
  enum class Format : std::uint8_t { elf, pe };
  Format format = Format::elf;
  std::string code_file;
  // A PE image's identity: its link time stamp (8 hex digits) and its size
  // (hex), as symbol stores key it.
  std::optional<std::string> code_id{};
  std::optional<std::string> debug_file{};
  std::uint64_t image_addr = 0;
  std::uint64_t image_size = 0;
};

struct OsContext {
  std::string name;
  std::string version;
  std::string kernel_version;
};
struct RuntimeContext {
  std::string name;
  std::string version;
};
struct DeviceContext {
  std::optional<std::string> name{};  // the computer's name
  std::string arch;
};

struct Breadcrumb {
  std::string category;
  std::string message;
  Level level = Level::info;
};

struct Event {
  std::string event_id;  // 32 lowercase hexadecimal digits
  std::chrono::system_clock::time_point timestamp;
  Level level = Level::error;
  std::optional<std::string> message{};
  std::string platform = "native";
  std::optional<std::string> release{};
  std::optional<std::string> environment{};
  std::optional<std::string> server_name{};
  std::map<std::string, std::string> tags;
  std::map<std::string, Value> extra;
  std::vector<std::string> fingerprint;
  std::vector<Breadcrumb> breadcrumbs;
  std::vector<Exception> exceptions;
  std::vector<Thread> threads;
  std::optional<Stacktrace> stacktrace{};
  std::vector<DebugImage> debug_images;
  std::optional<OsContext> os{};
  std::optional<RuntimeContext> runtime{};
  std::optional<DeviceContext> device{};
};

// The event's JSON payload (members sorted, compact).
std::string event_to_json(const Event& event);
// One envelope holding one event item.
std::string event_envelope(const Event& event);

// What is layered onto events: tags, extras and fingerprint.
class Scope {
 public:
  void set_tag(std::string key, std::string value);
  void set_extra(std::string key, Value value);
  void set_fingerprint(std::vector<std::string> fingerprint);
  // Values of this scope override those already in the event.
  void apply_to(Event& event) const;

  const std::map<std::string, std::string>& tags() const noexcept { return tags_; }
  const std::map<std::string, Value>& extras() const noexcept { return extra_; }

 private:
  std::map<std::string, std::string> tags_;
  std::map<std::string, Value> extra_;
  std::optional<std::vector<std::string>> fingerprint_{};
};

// Delivers serialised envelopes; `send` runs on the client's sending thread
// and blocks until the envelope is delivered or given up.
class Transport {
 public:
  virtual ~Transport() = default;
  // False when the envelope was not delivered.
  virtual bool send(const std::string& envelope) = 0;
};

// Posts envelopes to the DSN's envelope endpoint over HTTP(S) with libcurl,
// which is loaded (dlopen) when the first envelope is about to be sent, as
// WinHTTP is on Windows. Without the library every send fails at once, and
// the first says so in the log.
std::shared_ptr<Transport> make_http_transport(const Dsn& dsn);
// As above, with the HTTP library loaded from the first of `library_files`
// that loads, for this transport alone; for tests.
std::shared_ptr<Transport> make_http_transport(const Dsn& dsn, std::vector<std::string> library_files);

// Keeps every envelope; for tests.
class MemoryTransport final : public Transport {
 public:
  bool send(const std::string& envelope) override;
  std::vector<std::string> envelopes() const;

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

// Holds every send until released; for tests of the bounded close.
class BlockingTransport final : public Transport {
 public:
  BlockingTransport();
  bool send(const std::string& envelope) override;
  void release();
  std::size_t started() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Changes or keeps an event before it is queued; nothing drops it here.
using EventProcessor = std::function<void(Event&)>;
using BeforeSend = std::function<std::optional<Event>(Event)>;

// The four processors the product installs, in their order.
EventProcessor attach_stacktrace_processor();  // backtrace() of the capturing thread; DbgHelp names on Windows
EventProcessor debug_images_processor();       // dl_iterate_phdr; EnumProcessModules on Windows
EventProcessor contexts_processor();           // uname or RtlGetVersion: os, runtime, device (and the server name)
EventProcessor frame_postprocessor();          // drops the client's own frames

struct ClientOptions {
  std::optional<Dsn> dsn{};  // none: the client is disabled and drops every event
  std::optional<std::string> release{};
  std::string environment = "production";
  double sample_rate = 1.0;
  std::size_t max_breadcrumbs = 100;
  bool attach_stacktrace = true;
  std::chrono::milliseconds shutdown_timeout{2000};
  std::vector<EventProcessor> event_processors;
  BeforeSend before_send;
  // None: HTTP to the DSN.
  std::shared_ptr<Transport> transport;
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool is_enabled() const noexcept;
  const ClientOptions& options() const noexcept { return options_; }
  // Fills the client's defaults, runs the processors and the before-send
  // hook, then queues the event. Returns its id when queued.
  std::optional<std::string> capture_event(Event event);
  // Stops taking events and waits up to `timeout` for the queue to drain;
  // true when every queued event was handed to the transport and sent.
  // Later calls answer the first outcome at once.
  bool close(std::chrono::milliseconds timeout);

 private:
  struct Worker;
  ClientOptions options_;
  std::shared_ptr<Worker> worker_;
};

using ClientHandle = std::shared_ptr<Client>;

// Starts a client and makes it the process's current client.
ClientHandle init(ClientOptions options);
// The current client; none after the current one was unbound.
ClientHandle current_client();
// Unbinds `client` if it is the current one.
void unbind(const ClientHandle& client);

// Changes the process-wide scope that every later event inherits. Nothing
// happens when no client is bound.
void configure_scope(const std::function<void(Scope&)>& configure);
// Runs `body` with a temporary scope on the calling thread, pushed on top of
// the process-wide scope and popped afterwards.
void with_scope(const std::function<void(Scope&)>& configure, const std::function<void()>& body);
// Captures a message event through the current client and the scopes of the
// calling thread. None when no client is bound or the event was dropped.
std::optional<std::string> capture_message(std::string_view message, Level level);

// Test hook: forgets the current client and the process-wide scope.
void reset_hub_for_testing();

}  // namespace crash_report

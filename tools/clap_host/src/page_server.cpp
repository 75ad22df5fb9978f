#include "clap_host/page_server.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nettle/base64.h>
#include <nettle/sha2.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/string_body.hpp>

#include "connection_admission/admission.hpp"
#include "connection_admission/server_socket.hpp"
#include "foundation/text.hpp"
#include "page_connection.hpp"
#include "quor/embedded_ui.hpp"

namespace clap_host_tool {

extern const std::string_view kBridgeShimScript;  // quor's page protocol, then src/bridge_shim.js

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using page_server::PageConnection;
using page_server::Request;
using page_server::Response;

// Each connection's send buffer: enough for a loopback reader's pace.
constexpr int kSendBuffer = 64 * 1024;
// Connections open at once: a page loads over a handful.
constexpr std::size_t kMaxConnections = 64;
// Beyond the limit, connections are taken up for this long, and at most this
// many of them, before the excess is closed.
constexpr auto kTrimDelay = std::chrono::milliseconds(10);
constexpr std::size_t kMaxAcceptedBeforeTrim = 192;
// A page's request held up a moment (a loaded machine) is not judged with
// the silent ones before its own grace has passed.
constexpr auto kGrace = kPageConnectionGrace;
// Requests refused for naming another host are told once per this long.
constexpr auto kRefusalWindow = std::chrono::seconds(10);
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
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

// "sha256-<base64>" of `text`, as a content policy names an inline script.
std::string sha256_source(std::string_view text) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  std::string encoded(BASE64_ENCODE_RAW_LENGTH(digest.size()), '\0');
  base64_encode_raw(encoded.data(), digest.size(), digest.data());
  return "'sha256-" + encoded + "'";
}

// Whether the start tag `open` ("<script ...") has the attribute `name`.
bool has_attribute(std::string_view open, std::string_view name) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t at = ifind(open, name); at != std::string_view::npos; at = ifind(open, name, at + 1)) {
    if (at == 0 || !space(open[at - 1])) continue;
    std::size_t next = at + name.size();
    while (next < open.size() && space(open[next])) ++next;
    if (next == open.size() || open[next] == '=' || next > at + name.size()) return true;
  }
  return false;
}

// The text of every inline <script> element of `html` (one without a src).
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  for (std::size_t at = 0;;) {
    const std::size_t tag = find_tag(html.substr(at), "script");
    if (tag == std::string_view::npos) return scripts;
    const std::size_t open_end = html.find('>', at + tag);
    if (open_end == std::string_view::npos) return scripts;
    const std::size_t close = ifind(html, "</script", open_end + 1);
    if (close == std::string_view::npos) return scripts;
    if (!has_attribute(html.substr(at + tag, open_end - at - tag), "src"))
      scripts.push_back(html.substr(open_end + 1, close - open_end - 1));
    at = close + 1;
  }
}

Response text_response(const Request& request, http::status status, std::string_view body) {
  Response response(status, request.version());
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(body);
  return response;
}

}  // namespace

struct PageServer::State {
  using Connection = PageConnection;
  using Connections = PageConnection::List;

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  asio::steady_timer trim{io};
  asio::steady_timer refusal_report{io};
  bool trim_pending = false;
  bool accept_paused = false;
  std::shared_ptr<quor::EmbeddedUiArchive> archive;
  std::string index_html;
  std::string policy;  // the Content-Security-Policy every answer carries
  std::uint16_t port = 0;
  std::function<void(std::string_view)> warn;
  // Requests refused for their Host, not told yet.
  connection_admission::RefusalTally<1> refusals;
  // Every open connection, oldest first; each holds its place until it closes.
  Connections connections;
  std::thread thread;

  // An entry of the archive as served, read once: answering a request costs
  // a copy, not inflating the entry again.
  struct Entry {
    unsigned status = 0;
    std::string content_type;
    std::string body;
  };
  // The entries read so far; at most the archive's.
  std::map<std::string, Entry, std::less<>> entries;

  // The archive's entry `name`; none when there is no such entry.
  const Entry* read_entry(const std::string& name) {
    if (const auto found = entries.find(name); found != entries.end()) return &found->second;
    wevel::http::Request entry_request;
    entry_request.uri = "/" + name;
    const wevel::http::Response served = quor::serve_embedded_ui(*archive, {}, entry_request);
    if (served.status == 404) return nullptr;
    Entry entry{served.status, {}, std::string(served.body.text())};
    if (const std::string* type = served.headers.get("Content-Type")) entry.content_type = *type;
    // A failure to read it (500) is not kept: the next request tries again.
    if (served.status != 200) {
      failed_entry = std::move(entry);
      return &*failed_entry;
    }
    return &entries.emplace(name, std::move(entry)).first->second;
  }
  std::optional<Entry> failed_entry;  // the last entry that could not be read

  bool host_allowed(const Request& request) const {
    const auto host = request[http::field::host];
    const std::string suffix = fmt::format(":{}", port);
    const std::string_view value(host.data(), host.size());
    return value == "127.0.0.1" + suffix || foundation::text::equals_ignore_ascii_case(value, "localhost" + suffix);
  }

  // Every answer, refusals and errors too: the page's policy, no framing
  // by any site, no referrer.
  Response answer(const Request& request) {
    Response response = answer_request(request);
    response.set("Content-Security-Policy", policy);
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Content-Type-Options", "nosniff");
    return response;
  }

  Response answer_request(const Request& request) {
    if (!host_allowed(request)) {
      count_refusal();
      return text_response(request, http::status::forbidden, "Forbidden");
    }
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
      const Entry* entry = read_entry(*name);
      if (entry == nullptr && *name == kFaviconEntry) {
        // Browsers ask for an icon on every load; the page has none of its own.
        Response empty(http::status::no_content, request.version());
        empty.set(http::field::cache_control, "no-store");
        return empty;
      }
      if (entry == nullptr) return text_response(request, http::status::not_found, "Not Found");
      response.result(entry->status);
      if (!entry->content_type.empty()) response.set(http::field::content_type, entry->content_type);
      response.body() = entry->body;
    }
    response.set(http::field::cache_control, "no-store");
    return response;
  }

  // A refusal counts towards the window's warning, which the first refusal
  // of a window sets off.
  void count_refusal() {
    if (!refusals.count(0, std::chrono::steady_clock::now)) return;
    refusal_report.expires_after(kRefusalWindow);
    refusal_report.async_wait([this](beast::error_code error) {
      if (!error) report_refusals();
    });
  }

  void report_refusals() {
    const auto report = refusals.take(std::chrono::steady_clock::now());
    if (!report) return;
    if (warn)
      warn(
          fmt::format("clap_host: the page server refused {} requests naming a host other than 127.0.0.1:{} or "
                      "localhost:{} in {:.1f} s\n",
                      report->total, port, port, report->elapsed.count()));
  }

  void accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (error) {
        // Out of descriptors before the limit: the connections that got
        // least far make room, as they would over the limit.
        if (error.category() == beast::system_category() && connection_admission::out_of_descriptors(error.value()))
          keep_within(connection_admission::kept_when_out_of_descriptors(connections.size()));
        // Out of descriptors and the like: try again shortly rather than spin.
        accept_retry.expires_after(kAcceptRetryDelay);
        accept_retry.async_wait([this](beast::error_code wait_error) {
          if (!wait_error) accept();
        });
        return;
      }
      // No process started meanwhile takes the connection along.
      (void)connection_admission::keep_from_children(socket.native_handle());
      // A reader that does not keep up makes the answer wait at once, rather
      // than after the kernel took megabytes of answers it will never read.
      socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), error);
      auto connection = std::make_shared<Connection>(
          std::move(socket), [this](const Request& request) { return answer(request); }, connections);
      connection->enter();
      connection->read();
      schedule_trim();
      // Meanwhile at most kMaxAcceptedBeforeTrim more are taken up.
      if (connections.size() >= kMaxConnections + kMaxAcceptedBeforeTrim) {
        accept_paused = true;
        return;
      }
      accept();
    });
  }

  // Over the limit, the excess is judged a moment later, and again while
  // connections in their grace keep it over.
  void schedule_trim() {
    if (connections.size() <= kMaxConnections || trim_pending) return;
    trim_pending = true;
    trim.expires_after(kTrimDelay);
    trim.async_wait([this](beast::error_code wait_error) {
      trim_pending = false;
      if (wait_error) return;
      keep_within(kMaxConnections);
      if (accept_paused) {
        accept_paused = false;
        accept();
      }
      schedule_trim();
    });
  }

  // Beyond `most` connections, closes the connections whose peers got least
  // far (connection_admission::over_limit): first those whose answer is not being read
  // (stalled), then those that sent nothing of their current request (idle
  // ones too), then part of it, then those being answered or asking again,
  // and last those whose first request has come, unanswered yet. Among the
  // last, the newest go first: the others are answered in turn. Among the
  // rest, the one that has waited longest since it last moved goes first.
  // Whoever floods the port with connections that send nothing, dribble, or
  // never read their answers pushes out only their own, and the descriptors
  // they take stay bounded. A connection within its grace is not judged
  // yet, whatever the others did: it keeps its place until the next trim.
  void keep_within(std::size_t most) {
    using connection_admission::PeerProgress;
    const auto now = std::chrono::steady_clock::now();
    struct Ranked {
      std::shared_ptr<Connection> connection;
      PeerProgress progress;
    };
    std::vector<Ranked> ranked;
    std::size_t in_grace = 0;
    for (const auto& connection : connections) {
      if (now - connection->accepted() < kGrace) {
        ++in_grace;
      } else {
        ranked.push_back({connection, connection->progress(now)});
      }
    }
    const std::size_t limit = most > in_grace ? most - in_grace : 0;
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      if (a.progress == PeerProgress::Request && b.progress == PeerProgress::Request)
        return a.connection->last_moved() > b.connection->last_moved();
      return a.connection->last_moved() < b.connection->last_moved();
    });
    const std::vector<bool> close =
        connection_admission::over_limit(ranked, limit, [](const Ranked& entry) { return entry.progress; });
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      if (close[i]) ranked[i].connection->close();
    }
  }
};

std::expected<std::unique_ptr<PageServer>, std::string> PageServer::start(PageServerOptions options) {
  auto state = std::make_unique<State>();
  const std::string shown = options.archive.string();

  std::ifstream file(options.archive, std::ios::binary);
  if (!file) return std::unexpected(fmt::format("Cannot open the page archive {}", shown));
  // Read a block at a time: the archive is megabytes, and a byte-wise copy
  // was most of the host's start.
  std::vector<std::uint8_t> bytes;
  std::array<char, 1 << 16> block;
  while (file.read(block.data(), block.size()) || file.gcount() > 0)
    bytes.insert(bytes.end(), block.data(), block.data() + file.gcount());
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
  try {
    state->policy = content_security_policy(state->index_html, options.bridge_port);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Cannot make the page's content policy: {}", e.what()));
  }
  state->warn = std::move(options.warn);

  beast::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  state->acceptor.open(endpoint.protocol(), error);
  // No process started meanwhile (the browser, a file manager the page asks
  // for) takes the listener along and holds the port after the server ends.
  if (!error) {
    if (const std::error_code kept = connection_admission::keep_from_children(state->acceptor.native_handle()))
      error.assign(kept.value(), beast::generic_category());
  }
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
  state_->report_refusals();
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

std::string content_security_policy(std::string_view html, std::uint16_t bridge_port) {
  std::string scripts = "'self'";
  for (const std::string_view script : inline_scripts(html)) scripts += " " + sha256_source(script);
  const std::string bridge = bridge_port != 0 ? fmt::format("ws://127.0.0.1:{}", bridge_port) : "'none'";
  return fmt::format(
      "default-src 'none'; script-src {}; style-src 'self'; img-src 'self' data: blob:; font-src 'self' data:; "
      "connect-src {}; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      scripts, bridge);
}

}  // namespace clap_host_tool

#include "jelt_quor_gui/session.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "foundation/log.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "foundation/unique_fd.hpp"
#include "jelt_quor_gui/resize.hpp"
#include "quor/bootstrap.hpp"
#include "quor/embedded_ui.hpp"
#include "win32_shim/desktop.h"

namespace jelt_quor_gui::session {
namespace {

PluginError fixed(const char* text) { return PluginError::static_message(text); }

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

// ---- URL parsing (the part the probe needs) ------------------------------------------

struct ParsedUrl {
  std::string scheme;
  enum class HostKind { Domain, Ipv4, Ipv6 } host_kind = HostKind::Domain;
  std::string host;  // lower-cased domain, dotted IPv4 or the IPv6 text without brackets
  std::optional<std::uint16_t> port;
};

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::expected<ParsedUrl, std::string> parse_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::unexpected("relative URL without a base");
  ParsedUrl parsed;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::unexpected("relative URL without a base");
    }
    parsed.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!std::isalpha(static_cast<unsigned char>(parsed.scheme[0])))
    return std::unexpected("relative URL without a base");
  if (!is_special(parsed.scheme)) return parsed;
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid port number");
      port = after.substr(1);
    }
    in6_addr probe{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &probe) != 1) return std::unexpected("invalid IPv6 address");
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &probe, text, sizeof text);
    parsed.host_kind = ParsedUrl::HostKind::Ipv6;
    parsed.host = text;
  } else {
    if (const auto sep = authority.rfind(':'); sep != std::string_view::npos) {
      host = authority.substr(0, sep);
      port = authority.substr(sep + 1);
    }
    if (host.empty()) return std::unexpected("empty host");
    for (char c : host) parsed.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    in_addr v4{};
    if (inet_pton(AF_INET, parsed.host.c_str(), &v4) == 1) parsed.host_kind = ParsedUrl::HostKind::Ipv4;
  }
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::unexpected("invalid port number");
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) return std::unexpected("invalid port number");
    }
    parsed.port = static_cast<std::uint16_t>(value);
  }
  return parsed;
}

struct Candidate {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;  // "127.0.0.1:5173" or "[::1]:5173"
};

Candidate ipv4_candidate(const std::string& host, std::uint16_t port) {
  Candidate c;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&c.address);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
  c.length = sizeof(sockaddr_in);
  c.text = fmt::format("{}:{}", host, port);
  return c;
}

Candidate ipv6_candidate(const std::string& host, std::uint16_t port) {
  Candidate c;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&c.address);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
  c.length = sizeof(sockaddr_in6);
  c.text = fmt::format("[{}]:{}", host, port);
  return c;
}

// One TCP connection attempt within `limit`; closed at once when it succeeds.
std::expected<void, std::string> try_connect(const Candidate& candidate, std::chrono::nanoseconds limit) {
  const foundation::UniqueFd fd(::socket(candidate.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(std::system_category().message(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&candidate.address), candidate.length) == 0) return {};
  if (errno != EINPROGRESS) return std::unexpected(std::system_category().message(errno));
  pollfd waiting{fd.get(), POLLOUT, 0};
  const int timeout_ms =
      static_cast<int>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(limit).count()));
  const int ready = ::poll(&waiting, 1, timeout_ms);
  if (ready == 0) return std::unexpected("connection timed out");
  int error = 0;
  socklen_t size = sizeof error;
  if (ready < 0)
    error = errno;
  else
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) return std::unexpected(std::system_category().message(error));
  return {};
}

}  // namespace

// ---- Data folder -----------------------------------------------------------------------

std::string sanitize_plugin_folder_name(std::string_view plugin_id) {
  std::string out;
  for (std::size_t i = 0; i < plugin_id.size();) {
    const auto c = static_cast<unsigned char>(plugin_id[i]);
    if (std::isalnum(c) || c == '-' || c == '.') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '_';
    // One "_" per character: skip the continuation bytes of a multi-byte one.
    std::size_t length = 1;
    if (c >= 0xF0)
      length = 4;
    else if (c >= 0xE0)
      length = 3;
    else if (c >= 0xC0)
      length = 2;
    i += std::min(length, plugin_id.size() - i);
  }
  return out;
}

std::expected<std::filesystem::path, PluginError> gui_data_directory(std::string_view plugin_id) {
  const std::string folder = sanitize_plugin_folder_name(plugin_id);
  std::optional<std::filesystem::path> directory;
  const auto pieces = split_dots(plugin_id);
  if (pieces.size() >= 3) {
    std::string application;
    for (std::size_t i = 2; i < pieces.size(); ++i) {
      if (i > 2) application += '-';
      application += pieces[i];
    }
    const auto roaming = foundation::known_folder(foundation::KnownFolder::RoamingAppData);
    const auto local = foundation::known_folder(foundation::KnownFolder::LocalAppData);
    if (!application.empty() && roaming && local) {
      directory = *roaming / std::string(pieces[1]) / application / "data" / "webview" / folder;
    }
  }
  if (!directory) directory = foundation::temp_folder() / folder / "webview" / "data";
  switch (GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext())) {
    case DPI_AWARENESS_UNAWARE:
      return *directory / "dpi-unaware";
    case DPI_AWARENESS_SYSTEM_AWARE:
      return *directory / "dpi-system-aware";
    case DPI_AWARENESS_PER_MONITOR_AWARE:
      return *directory / "dpi-per-monitor-aware";
    default:
      return std::unexpected(fixed("failed to query WebView DPI awareness"));
  }
}

// ---- URL probe and fallback page -------------------------------------------------------

ProbeOutcome probe_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return {false, std::string(url), "URL parse failed: " + parsed.error()};
  if (parsed->scheme != "http" && parsed->scheme != "https") return {};
  const std::uint16_t port = parsed->port.value_or(parsed->scheme == "http" ? 80 : 443);
  std::vector<Candidate> candidates;
  std::string target;
  switch (parsed->host_kind) {
    case ParsedUrl::HostKind::Domain:
      if (parsed->host != "localhost") return {};
      candidates = {ipv4_candidate("127.0.0.1", port), ipv6_candidate("::1", port)};
      target = fmt::format("localhost:{}", port);
      break;
    case ParsedUrl::HostKind::Ipv4:
      candidates = {ipv4_candidate(parsed->host, port)};
      target = candidates[0].text;
      break;
    case ParsedUrl::HostKind::Ipv6:
      candidates = {ipv6_candidate(parsed->host, port)};
      target = candidates[0].text;
      break;
  }
  const auto start = foundation::monotonic_now();
  std::vector<std::string> failures;
  for (const auto& candidate : candidates) {
    const auto elapsed = foundation::monotonic_now() - start;
    if (elapsed >= kProbeBudget) {
      failures.push_back(candidate.text + ": probe timeout elapsed");
      break;
    }
    auto connected = try_connect(candidate, kProbeBudget - elapsed);
    if (connected) return {};
    failures.push_back(candidate.text + ": " + connected.error());
  }
  std::string error;
  for (std::size_t i = 0; i < failures.size(); ++i) error += (i ? "; " : "") + failures[i];
  return {false, target, error};
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string escape_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.substr(i, 3) == "\xE2\x80\xA8") {
      out += "\\u2028";
      i += 2;
      continue;
    }
    if (text.substr(i, 3) == "\xE2\x80\xA9") {
      out += "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '&':
        out += "\\x26";
        break;
      case '<':
        out += "\\x3C";
        break;
      case '>':
        out += "\\x3E";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fallback_page(std::string_view url, std::string_view target, std::string_view error) {
  const auto timeout = kProbeBudget.count();
  return fmt::format(R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Failed to load URL</title>
<style>
:root {{ color-scheme: dark; }}
html, body {{ margin: 0; background: #111; color: #eee; font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif; }}
body {{ min-height: 100vh; display: grid; place-items: center; }}
main {{ width: min(680px, 100vw); padding: 24px; box-sizing: border-box; }}
h1 {{ font-size: 20px; font-weight: 650; margin: 0 0 18px; }}
.rows {{ display: grid; gap: 14px; }}
.label {{ font-size: 12px; font-weight: 700; text-transform: uppercase; color: #aaa; }}
code, pre {{ font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 12px; word-break: break-all; overflow-wrap: anywhere; }}
pre {{ white-space: pre-wrap; padding: 10px; border: 1px solid #3a3a3a; background: #181818; margin: 0; }}
button {{ height: 32px; padding: 0 14px; margin-top: 20px; border: 1px solid #666; border-radius: 4px; background: #2b2b2b; color: #fff; }}
button:hover {{ background: #383838; }}
button:disabled {{ opacity: 0.65; }}
</style>
</head>
<body>
<main>
<h1>Failed to load URL</h1>
<div class="rows">
<div><div class="label">URL</div><code>{0}</code></div>
<div><div class="label">Probe target</div><code>{1}</code></div>
<div><div class="label">Timeout</div><code>{2} ms</code></div>
<div><div class="label">Error</div><pre id="error">{3}</pre></div>
</div>
<button id="retry" type="button">Retry</button>
</main>
<script>
const url = "{4}";
const timeoutMs = {2};
const retry = document.getElementById("retry");
const errorElement = document.getElementById("error");
retry.addEventListener("click", async () => {{
  retry.disabled = true;
  retry.textContent = "Retrying...";
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {{
    await fetch(url, {{ method: "GET", mode: "no-cors", cache: "no-store", signal: controller.signal }});
    window.location.replace(url);
  }} catch (error) {{
    errorElement.textContent = "Retry failed: " + (error && error.message ? error.message : String(error));
    retry.disabled = false;
    retry.textContent = "Retry";
  }} finally {{
    clearTimeout(timer);
  }}
}});
</script>
</body>
</html>
)html",
                     escape_html(url), escape_html(target), timeout, escape_html(error), escape_js_string(url));
}

// ---- Builder ---------------------------------------------------------------------------

std::expected<quor::QuorWebViewBuilder, quor::Error> with_zip_archive(quor::QuorWebViewBuilder builder,
                                                                      std::string scheme,
                                                                      std::span<const std::uint8_t> archive) {
  auto opened = quor::EmbeddedUiArchive::open(archive);
  if (!opened) return std::unexpected(opened.error());
  builder.attributes =
      std::move(builder.attributes)
          .with_custom_protocol(std::move(scheme), [archive = std::move(*opened)](std::string_view view_id,
                                                                                  const wevel::http::Request& request) {
            return quor::serve_embedded_ui(*archive, view_id, request);
          });
  return builder;
}

quor::QuorWebViewBuilder with_url(quor::QuorWebViewBuilder builder, std::string url) {
  builder.attributes = std::move(builder.attributes).with_url(std::move(url));
  builder.attributes.attributes().request_headers.reset();
  return builder;
}

quor::QuorWebViewBuilder with_html(quor::QuorWebViewBuilder builder, std::string html) {
  builder.attributes = std::move(builder.attributes).with_html(std::move(html));
  return builder;
}

std::expected<quor::WebView, quor::Error> build(quor::QuorWebViewBuilder builder, wevel::ParentWindow parent) {
  auto page_load = quor::new_page_load_state_cell();
  auto attributes = std::move(builder.attributes)
                        .with_initialization_script(quor::bootstrap_scripts(builder.command_handler != nullptr), true)
                        .with_on_page_load_handler([page_load](wevel::PageLoadEvent event, std::string_view) {
                          quor::update_page_load_state(*page_load, event);
                        });
  auto view = wevel::WevelWebView::create(std::move(attributes), parent);
  if (!view) return std::unexpected(quor::Error::webview(view.error().display()));
  auto handle = quor::WebView::create(std::move(*view), page_load);
  if (!handle) return std::unexpected(handle.error());
  if (auto routed = handle->set_keyboard_routing(std::move(builder.key_routing)); !routed) {
    return std::unexpected(routed.error());
  }
  if (builder.command_handler) builder.command_handler->set_webview(handle->downgrade());
  return std::move(*handle);
}

// ---- Session ---------------------------------------------------------------------------

QuorGuiSession::QuorGuiSession(std::unique_ptr<WebContext> context, quor::WebView view,
                               quor::SharedPageLoadState page_load, std::shared_ptr<quor::CommandHandler> handler,
                               std::uint32_t width, std::uint32_t height)
    : web_context_(std::move(context)),
      page_load_state_(std::move(page_load)),
      command_handler_(std::move(handler)),
      webview_(std::move(view)),
      requested_width_(width),
      requested_height_(height),
      applied_width_(width),
      applied_height_(height) {}

std::expected<std::unique_ptr<QuorGuiSession>, PluginError> QuorGuiSession::create(
    const QuorGuiSessionOptions& options, std::shared_ptr<quor::CommandHandler> handler) {
  JLOG_DEBUG(kLogTarget, "creating quor WebView session: plugin_id={}, width={}, height={}", options.plugin_id,
             options.width, options.height);
  auto directory = gui_data_directory(options.plugin_id);
  if (!directory) return std::unexpected(directory.error());
  // The web view's profile (cookies, storage, caches) is the user's alone:
  // the folder and the missing folders above it are made 0700.
  std::error_code ignored;
  (void)foundation::create_private_folders(*directory);
  if (!std::filesystem::is_directory(*directory, ignored)) {
    return std::unexpected(fixed("failed to create GUI data directory"));
  }
  JLOG_DEBUG(kLogTarget, "using GUI data directory: {}", directory->string());
  auto context = std::make_unique<WebContext>();
  context->directory = *directory;
  context->context.data_directory = *directory;

  std::visit(
      [](const auto& frontend) {
        using F = std::decay_t<decltype(frontend)>;
        if constexpr (std::is_same_v<F, HtmlFrontend>) {
          JLOG_DEBUG(kLogTarget, "configuring quor WebView session HTML frontend");
        } else if constexpr (std::is_same_v<F, UrlFrontend>) {
          JLOG_DEBUG(kLogTarget, "configuring quor WebView session URL frontend: url={}", frontend.url);
        } else {
          JLOG_DEBUG(kLogTarget, "configuring quor WebView session zip frontend: url={}", frontend.root_url);
        }
      },
      options.frontend);

  auto builder = quor::attach_command_handler(quor::register_channel_protocol(context->context), handler);
  auto& attributes = builder.attributes.attributes();
  attributes.bounds =
      wevel::ViewRect{wevel::LogicalPosition{0.0, 0.0}, wevel::PhysicalSize{options.width, options.height}};
  attributes.visible = true;
  attributes.devtools = options.devtools;
  attributes.creation_failure_reporter = options.creation_failure_reporter;

  if (const auto* html = std::get_if<HtmlFrontend>(&options.frontend)) {
    builder = with_html(std::move(builder), html->html);
  } else if (const auto* url = std::get_if<UrlFrontend>(&options.frontend)) {
    const auto probe = probe_url(url->url);
    if (probe.load_url) {
      builder = with_url(std::move(builder), url->url);
    } else {
      JLOG_WARN(kLogTarget, "quor WebView URL probe failed: url={}, target={}, error={}", url->url, probe.target,
                probe.error);
      builder = with_html(std::move(builder), fallback_page(url->url, probe.target, probe.error));
      // Its Retry loads the URL, which is the frontend as well.
      builder.attributes.attributes().frontend_urls.push_back(url->url);
    }
  } else {
    const auto& zip = std::get<ZipFrontend>(options.frontend);
    auto served = with_zip_archive(std::move(builder), zip.scheme, zip.archive);
    if (!served) return std::unexpected(fixed("failed to serve GUI assets"));
    builder = with_url(std::move(*served), zip.root_url);
  }

  auto view = build(std::move(builder), options.parent_window);
  if (!view) return std::unexpected(fixed("failed to build webview"));
  auto page_load = view->page_load_state();
  JLOG_DEBUG(kLogTarget, "creating quor WebView session completed");
  return std::make_unique<QuorGuiSession>(std::move(context), std::move(*view), std::move(page_load),
                                          std::move(handler), options.width, options.height);
}

QuorGuiSession::~QuorGuiSession() {
  JLOG_DEBUG(kLogTarget, "dropping quor WebView session");
  webview_.reset();
  JLOG_DEBUG(kLogTarget, "dropping quor WebView session: webview dropped");
  web_context_.reset();
  JLOG_DEBUG(kLogTarget, "dropping quor WebView session: web context dropped");
  page_load_state_.reset();
  command_handler_.reset();
}

PluginStatus QuorGuiSession::show() {
  JLOG_DEBUG(kLogTarget, "showing quor WebView session");
  if (webview_ && !webview_->downgrade().set_visible(true)) return std::unexpected(fixed("failed to show webview"));
  return {};
}

PluginStatus QuorGuiSession::hide() {
  JLOG_DEBUG(kLogTarget, "hiding quor WebView session");
  if (webview_ && !webview_->downgrade().set_visible(false)) return std::unexpected(fixed("failed to hide webview"));
  return {};
}

PluginStatus QuorGuiSession::set_size(std::uint32_t width, std::uint32_t height) {
  requested_width_ = width;
  requested_height_ = height;
  applied_width_ = width / scale_;
  applied_height_ = height / scale_;
  JLOG_DEBUG(kLogTarget,
             "setting quor WebView size: requested_width={}, requested_height={}, applied_width={}, applied_height={}",
             width, height, applied_width_, applied_height_);
  return apply_bounds();
}

PluginStatus QuorGuiSession::set_scale(double scale) {
  JLOG_DEBUG(kLogTarget, "setting quor WebView scale: scale={}", scale);
  if (!std::isfinite(scale) || !(scale > 0.0)) return {};  // callers never pass one; keep the last good scale
  scale_ = scale;
  applied_width_ = requested_width_ / scale;
  applied_height_ = requested_height_ / scale;
  return apply_bounds();
}

PluginStatus QuorGuiSession::apply_bounds() {
  if (!webview_) return {};
  const wevel::ViewRect rect{wevel::LogicalPosition{0.0, 0.0},
                             wevel::PhysicalSize{resize::saturate_round(applied_width_ * scale_),
                                                 resize::saturate_round(applied_height_ * scale_)}};
  if (!webview_->downgrade().set_bounds(rect)) return std::unexpected(fixed("failed to resize webview"));
  return {};
}

}  // namespace jelt_quor_gui::session

// Serving the plug-in's editor page to an ordinary browser: the page archive
// over loopback HTTP, with a bootstrap that carries the page's commands over
// the plug-in's GUI bridge WebSocket instead of the web view.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace clap_host_tool {

// Each connection's time from its accept to send its request before it may
// be closed to keep the server within its connection limit.
inline constexpr std::chrono::milliseconds kPageConnectionGrace{100};

struct PageServerOptions {
  std::filesystem::path archive;  // the page ZIP built with the plug-in (web-interface.zip)
  std::uint16_t port = 0;         // 0: any free loopback port
  std::uint16_t bridge_port = 0;  // the GUI bridge the page connects to; 0: none
  // Told, from the server's thread, of requests refused for naming another
  // host: once per burst, with their count. May be empty.
  std::function<void(std::string_view text)> warn = {};
};

// Serves the archive on 127.0.0.1 from a thread of its own: GET only, entries
// by name ("/" is index.html, which gets the bridge bootstrap before its own
// scripts), an empty answer (204) for /favicon.ico when the archive has no
// icon, 404 for anything else. Requests must name the server's own
// loopback host, which keeps pages of other sites from reading it. Every
// answer carries the page's content policy (its own scripts, styles, images
// and fonts, and its connection to the bridge, nothing else), forbids
// framing, and asks for no referrer.
//
// Threads: start and the destructor on any one thread; everything else runs
// on the server's thread. Owner: the caller; dropping it stops and joins.
class PageServer {
 public:
  // Fails when the archive cannot be read or opened, has no usable
  // index.html, or the port cannot be bound; the text says which.
  static std::expected<std::unique_ptr<PageServer>, std::string> start(PageServerOptions options);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const noexcept;

  struct State;

 private:
  explicit PageServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "http://127.0.0.1:<http_port>/#bridge=<bridge_port>&token=<token>": the
// token rides in the fragment, which a browser never sends to the HTTP
// server; the bootstrap reads it from location.hash.
std::string page_address(std::uint16_t http_port, std::uint16_t bridge_port, std::string_view token);

// `html` with `script` as an inline script right after the <head> start tag
// (else before the first <script>); none when neither is there.
std::expected<std::string, std::string> inject_bootstrap(std::string_view html, std::string_view script);

// The bootstrap the server injects.
std::string_view bridge_bootstrap_script() noexcept;

// The Content-Security-Policy the page `html` is served with: its own
// scripts (the inline ones by their SHA-256), styles, images and fonts, its
// connection to the bridge on `bridge_port` (0: none), and nothing else.
std::string content_security_policy(std::string_view html, std::uint16_t bridge_port);

}  // namespace clap_host_tool

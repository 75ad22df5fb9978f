// The bridge's WebSocket transport: the loopback listener, the token check,
// the handshakes (many side by side, each with its own time limit, at most
// ServerLimits::max_pending_handshakes kept from tick to tick), the framing
// of the one connected browser's messages, and the close frame a second
// browser gets.
// It knows nothing of commands: the command dispatch (browser.cpp) takes the
// connected browser's text messages from it and gives it the reply texts.
//
// Every socket is non-blocking; each call does bounded work and returns.
// Thread: the run-loop thread only. Ownership: the BrowserServer owns it;
// Asio and Beast stay behind this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "orlenby_gui_bridge/transport.hpp"

namespace orlenby_gui_bridge::browser::detail {

// What one read step of the connected browser found.
struct Incoming {
  enum class Kind {
    Text,     // a whole text message, in `text`
    Binary,   // a whole binary message (the bridge ignores those)
    Nothing,  // no whole message yet
    Ended,    // the connection ended; WebSocketTransport::ending() says why
  };
  Kind kind = Kind::Nothing;
  std::string text;
};

// Why the connected browser's connection ended.
struct Ending {
  std::string reason;
  // The browser closed it (a close frame), rather than an error.
  bool closed_by_peer = false;
  // The browser's socket ended or was reset without a close frame, as on a
  // reload: not a failure either.
  bool peer_went_away = false;
};

class WebSocketTransport {
 public:
  // Binds 127.0.0.1 on a port the system picks and makes the token. Fails on
  // a socket error or when no random bytes can be had for the token.
  static std::expected<std::unique_ptr<WebSocketTransport>, std::error_code> listen(const ServerLimits& limits,
                                                                                    const RandomSource& random);
  // Closes every socket (the connected browser's without a close frame) and
  // lets the aborted handlers finish.
  ~WebSocketTransport();
  WebSocketTransport(const WebSocketTransport&) = delete;
  WebSocketTransport& operator=(const WebSocketTransport&) = delete;

  std::uint16_t port() const;
  // ws://127.0.0.1:<port>/?token=<token>. Never log it.
  const std::string& url() const;

  // ---- the handshakes ----
  // Takes up what waits in the listen queue, drops handshakes past their
  // limit and advances the rest. A completed handshake becomes the connected
  // browser when there is none, else it is rejected (close code 4001).
  void step_handshakes();
  // Writes what is left of the rejected connections' close frames; drops
  // those done or past their limit.
  void flush_rejected();

  // ---- the connected browser ----
  bool has_client() const;
  // Starts a read when none is in flight and runs the ready handlers once.
  Incoming read();
  // Whether `size` more bytes fit the write buffer now. An empty buffer
  // takes any message, so one larger than the limit cannot wedge the
  // connection.
  bool fits(std::size_t size) const;
  // Takes a text message into the write buffer; writes at once when the
  // buffer holds more than ServerLimits::write_buffer.
  void send(std::string text);
  // Writes what the socket takes of the write buffer.
  void flush();
  // Set once the connection failed or the browser closed it.
  std::optional<Ending> ending() const;
  // Closes the connected browser's socket and forgets it.
  void drop_client();

  // Observations for tests and benchmarks.
  std::size_t pending_handshakes() const;
  // The system's handles of every socket it holds, the listener first.
  std::vector<std::uintptr_t> socket_handles() const;
  std::size_t rejected_count() const;
  std::size_t write_buffer_bytes() const;

  struct Impl;

 private:
  explicit WebSocketTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlenby_gui_bridge::browser::detail

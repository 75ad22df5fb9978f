// A raw WebSocket client for the bridge's tests: it writes exactly the bytes
// a test asks for (masked or not, oversized frames, bad handshakes) and reads
// without blocking, so the test thread can tick the server in between. Its
// socket is Asio's, so the same client runs on every system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bridge_test {

struct Frame {
  std::uint8_t opcode = 0;
  bool fin = true;
  std::string payload;
};

class WsClient {
 public:
  explicit WsClient(std::uint16_t port, int receive_buffer = 0);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  void send_raw(std::string_view bytes);
  // A valid upgrade request for `target`, as a program sends it (Host
  // 127.0.0.1 with the port, no Origin).
  void send_upgrade(std::string_view target);
  // An upgrade request for `target` with the header fields `fields`
  // ("Name: value\r\n" each) in place of Host.
  void send_upgrade(std::string_view target, std::string_view fields);
  // One frame with FIN; masked unless told otherwise.
  void send_frame(std::uint8_t opcode, std::string_view payload, bool masked = true, bool fin = true);
  void send_text(std::string_view text) { send_frame(0x1, text); }
  // A frame header announcing `length` bytes, without the payload.
  void send_frame_header(std::uint8_t opcode, std::uint64_t length, bool masked = true);

  // Closes the socket with a reset (RST) instead of an orderly end.
  void reset();

  // Reads what has arrived (never blocks); false once the peer closed.
  bool pump();
  // The HTTP response head and what followed it, once "\r\n\r\n" arrived.
  std::optional<std::string> take_http_response();
  // The next whole frame; the bridge's heartbeats are passed over unless
  // skip_heartbeats is false.
  std::optional<Frame> take_frame();
  bool skip_heartbeats = true;
  // Everything received so far and not taken.
  const std::string& received() const { return buffer_; }
  bool peer_closed() const { return closed_; }

 private:
  std::optional<Frame> take_any_frame();
  struct Socket;
  std::unique_ptr<Socket> socket_;
  std::uint16_t port_ = 0;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace bridge_test

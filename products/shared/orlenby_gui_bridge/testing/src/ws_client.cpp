/*
 * Plays the browser's side of a WebSocket connection over a loopback TCP socket, so that a test
 * can send correct, malformed or unfinished bytes. Everything sent ends in send_raw, which waits
 * for room. Reading has two steps: pump moves what has arrived into buffer_, and the take_ methods
 * cut complete pieces off its front. The HTTP response has to be taken before the first frame,
 * because both come through that one buffer and a frame taken too early would be parsed out of the
 * response's text.
 */
#include "orlenby_gui_bridge_testing/ws_client.hpp"

#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "orlenby_gui_bridge/transport.hpp"

namespace bridge_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The socket is built on `io` and has to be destroyed before it, so the order of these two members
// matters.
struct WsClient::Socket {
  asio::io_context io{1};
  tcp::socket socket{io};
};

WsClient::WsClient(std::uint16_t port, int receive_buffer) : socket_(std::make_unique<Socket>()), port_(port) {
  tcp::socket& socket = socket_->socket;
  boost::system::error_code ec;
  socket.open(tcp::v4(), ec);
  if (ec) throw std::runtime_error("socket: " + ec.message());
  // Set before connecting, because TCP settles the window it can offer while the connection opens.
  // Zero or less keeps the system's own size.
  if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
  socket.set_option(tcp::no_delay(true), ec);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) throw std::runtime_error("connect: " + ec.message());
  // Reads never wait; writes do (send_raw writes everything it is given).
  socket.non_blocking(true, ec);
}

WsClient::~WsClient() = default;

// Ends the connection abruptly: with a linger time of 0, close discards unsent data and sends a
// TCP reset instead of an orderly end of stream. Setting closed_ keeps pump away from the closed
// socket.
void WsClient::reset() {
  tcp::socket& socket = socket_->socket;
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
  closed_ = true;
}

// The wait for room has no time limit, so where a test polls the server on this same thread, the
// bytes have to fit in the sockets' buffers.
void WsClient::send_raw(std::string_view bytes) {
  tcp::socket& socket = socket_->socket;
  boost::system::error_code ec;
  while (!bytes.empty() && socket.is_open()) {
    const std::size_t n = socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(n);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // The server reads slower than the test writes: wait until it has room.
      socket.wait(tcp::socket::wait_write, ec);
      if (!ec) continue;
    }
    if (ec) return;  // the server closed; the test sees it when reading
  }
}

void WsClient::send_upgrade(std::string_view target) {
  send_upgrade(target, "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n");
}

// `fields` holds whole header lines, each with its own line end, because the fixed ones follow
// directly. The key is constant, so the server's answer to it can be compared with a literal.
void WsClient::send_upgrade(std::string_view target, std::string_view fields) {
  std::string request = "GET ";
  request += target;
  request += " HTTP/1.1\r\n";
  request += fields;
  request +=
      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  send_raw(request);
}

namespace {
// Writes the length in the shortest of the three forms: 5 fits the second byte, 300 becomes 126
// then 01 2C, and 70000 becomes 127 then eight bytes, highest first.
std::string header(std::uint8_t opcode, std::uint64_t length, bool masked, bool fin) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (length < 126) {
    out.push_back(static_cast<char>(mask_bit | static_cast<char>(length)));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  // Has to equal kMask in send_frame, or the server would unmask the payload to different bytes.
  if (masked) out.append("\x11\x22\x33\x44", 4);
  return out;
}
}  // namespace

void WsClient::send_frame(std::uint8_t opcode, std::string_view payload, bool masked, bool fin) {
  std::string frame = header(opcode, payload.size(), masked, fin);
  const std::size_t start = frame.size();
  frame.append(payload);
  if (masked) {
    static constexpr unsigned char kMask[4] = {0x11, 0x22, 0x33, 0x44};
    for (std::size_t i = 0; i < payload.size(); ++i)
      frame[start + i] = static_cast<char>(frame[start + i] ^ kMask[i % 4]);
  }
  send_raw(frame);
}

// Announces a payload without sending it, so a test can see the length alone being judged.
void WsClient::send_frame_header(std::uint8_t opcode, std::uint64_t length, bool masked) {
  send_raw(header(opcode, length, masked, true));
}

// Reads until nothing more is waiting. A false return means the connection ended, but bytes that
// came before the end stay in buffer_ for the take_ methods.
bool WsClient::pump() {
  tcp::socket& socket = socket_->socket;
  char chunk[65536];
  while (!closed_) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    buffer_.append(chunk, n);
    if (!ec) continue;
    if (ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::interrupted)
      closed_ = true;
    break;
  }
  return !closed_;
}

std::optional<std::string> WsClient::take_http_response() {
  const auto end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  std::string head = buffer_.substr(0, end + 4);
  buffer_.erase(0, end + 4);
  return head;
}

std::optional<Frame> WsClient::take_frame() {
  auto frame = take_any_frame();
  while (skip_heartbeats && frame && frame->opcode == 0x1 &&
         frame->payload == orlenby_gui_bridge::browser::kHeartbeatText)
    frame = take_any_frame();
  return frame;
}

// An incomplete frame leaves the buffer untouched, so the call can be repeated after the next
// pump. The mask bit is cut from the length but no masking key is skipped: frames are expected
// unmasked, as servers send them.
std::optional<Frame> WsClient::take_any_frame() {
  if (buffer_.size() < 2) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(buffer_[0]);
  const auto b1 = static_cast<std::uint8_t>(buffer_[1]);
  std::size_t offset = 2;
  std::uint64_t length = b1 & 0x7F;
  if (length == 126) {
    if (buffer_.size() < 4) return std::nullopt;
    length = (static_cast<std::uint8_t>(buffer_[2]) << 8) | static_cast<std::uint8_t>(buffer_[3]);
    offset = 4;
  } else if (length == 127) {
    if (buffer_.size() < 10) return std::nullopt;
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<std::uint8_t>(buffer_[2 + i]);
    offset = 10;
  }
  if (buffer_.size() < offset + length) return std::nullopt;
  Frame frame{static_cast<std::uint8_t>(b0 & 0x0F), (b0 & 0x80) != 0, buffer_.substr(offset, length)};
  buffer_.erase(0, offset + length);
  return frame;
}

}  // namespace bridge_test

// A TCP stream for the WebSocket layer that rewrites the one HTTP response
// the layer writes while accepting: the layer always adds a "Server" header,
// and the bridge answers with the minimal 101 (Upgrade, Connection,
// Sec-WebSocket-Accept and nothing else). After that response every byte
// passes through unchanged.
//
// Thread: the run-loop thread (the io_context is polled only there).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace orlenby_gui_bridge::browser::detail {

class HandshakeStream {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;

  explicit HandshakeStream(socket_type socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  socket_type& socket() noexcept { return socket_; }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return socket_.async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    if (!rewriting_) return socket_.async_write_some(buffers, std::forward<WriteHandler>(handler));
    return boost::asio::async_initiate<WriteHandler, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& buffers) { this->gather(buffers, std::move(handler)); },
        handler, buffers);
  }

 private:
  template <class ConstBufferSequence, class Handler>
  void gather(const ConstBufferSequence& buffers, Handler handler) {
    const std::size_t size = boost::asio::buffer_size(buffers);
    const std::size_t old = gathered_.size();
    gathered_.resize(old + size);
    boost::asio::buffer_copy(boost::asio::buffer(gathered_.data() + old, size), buffers);
    const auto header_end = gathered_.find("\r\n\r\n");
    if (header_end == std::string::npos) {
      // Taken into the gathered response; written once it is complete.
      boost::asio::post(socket_.get_executor(),
                        boost::beast::bind_front_handler(std::move(handler), boost::system::error_code{}, size));
      return;
    }
    rewriting_ = false;
    auto text = std::make_shared<std::string>(strip_server_field(std::move(gathered_), header_end));
    gathered_.clear();
    boost::asio::async_write(
        socket_, boost::asio::buffer(*text),
        [text, size, handler = std::move(handler)](boost::system::error_code ec, std::size_t) mutable {
          std::move(handler)(ec, ec ? std::size_t{0} : size);
        });
  }

  // Drops "Server:" lines of the header (up to `header_end`).
  static std::string strip_server_field(std::string text, std::size_t header_end) {
    std::string out;
    out.reserve(text.size());
    std::size_t line = 0;
    while (line < header_end + 2) {
      const std::size_t next = text.find("\r\n", line) + 2;
      const std::string_view current(text.data() + line, next - line);
      const bool is_server = starts_with_field(current, "server:");
      if (!is_server) out.append(current);
      line = next;
    }
    out.append(text, line, std::string::npos);
    return out;
  }

  static bool starts_with_field(std::string_view line, std::string_view lower_name) {
    if (line.size() < lower_name.size()) return false;
    for (std::size_t i = 0; i < lower_name.size(); ++i) {
      const char c = line[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower_name[i]) return false;
    }
    return true;
  }

  socket_type socket_;
  bool rewriting_ = true;
  std::string gathered_;
};

// Closing the stream on a time-out of the WebSocket layer.
inline void beast_close_socket(HandshakeStream& stream) {
  boost::system::error_code ignored;
  stream.socket().close(ignored);
}

// The WebSocket layer's teardown of the underlying TCP stream.
inline void teardown(boost::beast::role_type, HandshakeStream& stream, boost::system::error_code& ec) {
  stream.socket().close(ec);
}

// The bridge never waits for the browser's side of a closing handshake: the
// TCP connection is closed at once.
template <class TeardownHandler>
void async_teardown(boost::beast::role_type, HandshakeStream& stream, TeardownHandler&& handler) {
  boost::system::error_code ec;
  stream.socket().close(ec);
  boost::asio::post(stream.get_executor(),
                    boost::beast::bind_front_handler(std::forward<TeardownHandler>(handler), ec));
}

}  // namespace orlenby_gui_bridge::browser::detail
